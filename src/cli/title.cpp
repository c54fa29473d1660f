/*
 * Reads the input CSV into products, has titles generated for them and saves the results as
 * "titles" under the output folder. RequireInput runs before the file is read, and a failed save
 * is rethrown naming its stage.
 */
#include <fmt/format.h>

#include <ostream>

#include "cli/cli.h"
#include "input/csv_reader.h"
#include "store/store.h"
#include "title/title.h"
#include "util/error.h"

namespace marbek::cli {

void runTitle(Context& ctx) {
  RequireInput(ctx);
  std::vector<model::Product> products = input::ReadCSV(ctx.opts.input, ctx.cfg.AmazonBaseURL, *ctx.err);
  *ctx.out << fmt::format("Generating titles for {} products...\n", products.size());
  std::vector<model::TitleResult> results = title::Generate(products, ctx.cfg, *ctx.out);
  try {
    store::Save(ctx.cfg.OutputDir, "titles", model::ListToJson(results));
  } catch (const std::exception& e) {
    throw Wrap("saving intermediate data", e);
  }
  *ctx.out << fmt::format("\nDone! Generated {} titles\n", results.size());
}

}  // namespace marbek::cli
