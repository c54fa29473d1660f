#include <fmt/format.h>

#include <ostream>

#include "input/csv_reader.h"
#include "steps/steps.h"
#include "store/kinds.h"
#include "title/title.h"
#include "util/error.h"

namespace marbek::steps {

namespace {

// Each title is encoded as soon as it is made, so that no list of products or results is held
// beside the names.
std::string MakeTitles(const input::ProductNames& products, const config::Config& cfg, std::ostream& out) {
  title::Generator generator(cfg.TitlePrefix, products.size(), out);
  store::ListEncoder titles;
  // A title is never longer than its name and the prefix, so the list takes about this much
  // unless many characters need escapes.
  size_t bytes = 0;
  for (size_t i = 0; i < products.size(); ++i) bytes += products.asin(i).size() + products.name(i).size() + 64;
  titles.Reserve(bytes + products.size() * cfg.TitlePrefix.size());
  model::TitleResult result;
  for (size_t i = 0; i < products.size(); ++i) {
    result.ASIN = products.asin(i);
    result.GeneratedTitle = generator.Next(products.asin(i), products.name(i));
    result.Made = model::TitleInputs{std::string(products.name(i)), cfg.TitlePrefix, title::kRulesVersion};
    titles.Add(model::ToJson(result));
  }
  return titles.Finish();
}

}  // namespace

void runTitle(Context& ctx) {
  RequireInput(ctx);
  input::ProductNames products = input::ReadProductNames(ctx.opts.input, *ctx.err);
  *ctx.out << fmt::format("Generating titles for {} products...\n", products.size());
  std::string titles = MakeTitles(products, ctx.cfg, *ctx.out);
  try {
    store::SaveEncoded(ctx.run_dir, store::kTitles.name, titles);
  } catch (const std::exception& e) {
    throw Wrap("saving intermediate data", e);
  }
  *ctx.out << fmt::format("\nDone! Generated {} titles\n", products.size());
}

}  // namespace marbek::steps
