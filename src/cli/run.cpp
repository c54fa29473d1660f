#include <ostream>

#include "cli/cli.h"
#include "util/error.h"
#include "util/files.h"

namespace marbek::cli {

namespace {

// Runs one step whose failure only warns: "warning: <step> step failed: <cause>".
void Tolerant(Context& ctx, const char* step, void (*handler)(Context&)) {
  try {
    handler(ctx);
  } catch (const std::exception& e) {
    *ctx.out << fmt::format("warning: {} step failed: {}\n", step, e.what());
  }
}

}  // namespace

void runAll(Context& ctx) {
  std::ostream& out = *ctx.out;
  out << "=== Step 1/6: CSV変換 (convert) ===\n";
  try {
    runConvert(ctx);
    // `run` has no --output flag, so the conversion always writes here.
    ctx.opts.input = util::JoinPath(ctx.cfg.OutputDir, "intermediate", "products.csv");
  } catch (const std::exception& e) {
    out << fmt::format("warning: convert step failed: {} (assuming already converted)\n", e.what());
  }
  out << "\n=== Step 2/6: 画像ダウンロード + フレーム合成 ===\n";
  Tolerant(ctx, "images", runImages);
  out << "\n=== Step 3/6: JANコード取得 ===\n";
  Tolerant(ctx, "jan", runJAN);
  out << "\n=== Step 4/6: 価格計算 ===\n";
  Tolerant(ctx, "price", runPrice);
  out << "\n=== Step 5/6: タイトル生成 ===\n";
  Tolerant(ctx, "title", runTitle);
  out << "\n=== Step 6/6: ファイル出力 ===\n";
  try {
    runExport(ctx);
  } catch (const std::exception& e) {
    throw Wrap("export step failed", e);
  }
  out << "\n=== 全ステップ完了 ===\n";
}

}  // namespace marbek::cli
