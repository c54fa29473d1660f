// init: the starter kit of a working folder, so that a first run has what it needs.

#include <ostream>

#include <fmt/format.h>

#include "assets/embedded.h"
#include "steps/steps.h"
#include "util/error.h"
#include "util/files.h"

namespace marbek::steps {

namespace {

// Copies files embedded in the program into a chosen folder, then prints what to do next. runInit
// makes the directories first and then passes each table row to Place, which writes a file only
// where nothing exists yet. A second run therefore fills gaps and leaves edited files alone, and a
// run stopped by an error can simply be repeated.
struct KitFile {
  const char* built_in;  // the embedded file
  const char* name;      // where it goes in the folder
};

// The first path must be one that FindEmbedded knows, or Place throws. The second is relative to
// the target folder: with folder "shop", the fee file lands in shop/data/fees.yaml.
constexpr KitFile kKit[] = {
    {"assets/starter/config.yaml", "config.yaml"},   {"assets/starter/env.example", ".env.example"},
    {"examples/data/fees.yaml", "data/fees.yaml"},   {"examples/data/category_all.json", "data/category_all.json"},
    {"assets/starter/research.csv", "research.csv"},
};

// "created <name>", or "kept your <name>" for a file the folder already has.
void Place(const std::string& folder, const KitFile& file, std::ostream& out) {
  std::string path = util::JoinPath(folder, file.name);
  if (util::Exists(path)) {
    out << fmt::format("  kept your {}\n", util::ShownPath(file.name));
    return;
  }
  std::optional<std::string_view> bytes = assets::FindEmbedded(file.built_in);
  // Reached only when the folder lacks the file, so a bad table row goes unnoticed where the file
  // already exists.
  if (!bytes) throw Error(fmt::format("{} is missing from this build", file.built_in));
  util::WriteFile(path, *bytes);
  out << fmt::format("  created {}\n", util::ShownPath(file.name));
}

}  // namespace

void runInit(Context& ctx) {
  std::string folder = ctx.opts.folder.empty() ? "." : ctx.opts.folder;
  // A plain text comparison: "./" or the full path of the current folder counts as elsewhere,
  // which changes only the wording printed.
  bool here = folder == ".";
  std::ostream& out = *ctx.out;
  out << (here ? std::string("Setting up this folder\n") : fmt::format("Setting up {}\n", util::ShownPath(folder)));
  try {
    // Must come before the loop, since two kit files go into data/.
    util::MakeDirs(util::JoinPath(folder, "data", "template"));
  } catch (const std::exception& e) {
    throw Wrap("creating the folder", e);
  }
  for (const KitFile& file : kKit) Place(folder, file, out);
  out << fmt::format("  {}: put Shopee's mass-upload templates here with `marbek templates --install FILE.xlsx`\n",
                     util::ShownPath("data/template/"));
  // The file names here are typed by hand, so a rename in kKit has to be repeated in this text.
  out << "\nNext steps:\n"
         "  1. Open config.yaml: set price_calc_url and jan_lookup_url if you use those sites (left empty,\n"
         "     prices come from data/fees.yaml and the JAN step is skipped), and map your category names.\n"
         "  2. Check every figure in data/fees.yaml against Shopee's current fees for your shop.\n"
         "  3. "
      << (here ? std::string("Put your research CSV in this folder in place of the sample research.csv")
               : fmt::format("Put your research CSV in {} in place of the sample research.csv, go there",
                             util::ShownPath(folder)))
      << " and run: marbek run -i research.csv\n"
         "     Its columns: asin, amazon_price_jpy, shopee_product_name (required); weight_g, shopee_category_id,\n"
         "     shopee_category, title_jp (optional).\n";
}

}  // namespace marbek::steps
