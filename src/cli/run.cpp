#include <ostream>
#include <vector>

#include "cli/cli.h"
#include "cli/results.h"
#include "util/error.h"
#include "util/files.h"

namespace marbek::cli {

namespace {

// A step that failed within `run`, and why.
struct Failure {
  const char* step;
  std::string cause;
};

// Scripts tell "finished, but a step failed" from success and from an error (status 1).
constexpr int kStepsFailed = 3;

// Runs one step whose failure only warns: "warning: <step> step failed: <cause>".
void Tolerant(Context& ctx, const char* step, void (*handler)(Context&), std::vector<Failure>* failures) {
  try {
    handler(ctx);
  } catch (const Error& e) {
    if (e.kind() == Error::Kind::kInterrupted) throw;  // Ctrl-C: no further step
    *ctx.out << fmt::format("warning: {} step failed: {}\n", step, e.what());
    failures->push_back({step, e.what()});
  } catch (const std::exception& e) {
    *ctx.out << fmt::format("warning: {} step failed: {}\n", step, e.what());
    failures->push_back({step, e.what()});
  }
}

// Without a calculator page, a fee file lets the local engine price instead: a new seller
// gets prices out of the box.
void runPriceStep(Context& ctx) {
  std::string fees = FeesPath(ctx.opts);
  if (!ctx.cfg.PriceCalcURL.empty() || !util::Exists(fees)) {
    runPrice(ctx);
    return;
  }
  *ctx.out << fmt::format("price_calc_url is not set: pricing with the local engine and {}\n", fees);
  runPriceLocal(ctx);
}

// One line per failed step and per kind of result that some products lack; nothing when
// every step worked and every product has all of them.
void printSummary(const std::vector<Failure>& failures, const std::vector<model::Product>& products,
                  std::ostream& out) {
  size_t unframed = 0, unpriced = 0, without_jan = 0;
  for (const auto& p : products) {
    unframed += p.FramedImagePath.empty() ? 1 : 0;
    unpriced += p.ShopeePriceSGD > 0 ? 0 : 1;
    without_jan += p.JANCode.empty() ? 1 : 0;
  }
  if (failures.empty() && unframed + unpriced + without_jan == 0) return;
  out << "\nSummary:\n";
  for (const auto& f : failures) out << fmt::format("  {} step failed: {}\n", f.step, f.cause);
  const size_t n = products.size();
  if (unframed > 0) out << fmt::format("  no framed image: {} of {} products\n", unframed, n);
  if (unpriced > 0) out << fmt::format("  no price: {} of {} products\n", unpriced, n);
  if (without_jan > 0) out << fmt::format("  no JAN code: {} of {} products\n", without_jan, n);
}

}  // namespace

void runAll(Context& ctx) {
  std::ostream& out = *ctx.out;
  std::vector<Failure> failures;
  out << "=== Step 1/6: CSV変換 (convert) ===\n";
  try {
    runConvert(ctx);
    // `run` has no --output flag, so the conversion always writes here.
    ctx.opts.input = util::JoinPath(ctx.cfg.OutputDir, "intermediate", "products.csv");
  } catch (const std::exception& e) {
    out << fmt::format("warning: convert step failed: {} (assuming already converted)\n", e.what());
    failures.push_back({"convert", e.what()});
  }
  out << "\n=== Step 2/6: 画像ダウンロード + フレーム合成 ===\n";
  Tolerant(ctx, "images", runImages, &failures);
  out << "\n=== Step 3/6: JANコード取得 ===\n";
  Tolerant(ctx, "jan", runJAN, &failures);
  out << "\n=== Step 4/6: 価格計算 ===\n";
  Tolerant(ctx, "price", runPriceStep, &failures);
  out << "\n=== Step 5/6: タイトル生成 ===\n";
  Tolerant(ctx, "title", runTitle, &failures);
  out << "\n=== Step 6/6: ファイル出力 ===\n";
  std::vector<model::Product> products;
  try {
    products = ExportProducts(ctx);
  } catch (const std::exception& e) {
    throw Wrap("export step failed", e);
  }
  out << "\n=== 全ステップ完了 ===\n";
  printSummary(failures, products, out);
  if (!failures.empty()) ctx.status = kStepsFailed;
}

}  // namespace marbek::cli
