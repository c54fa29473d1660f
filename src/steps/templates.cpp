// `marbek templates`: which Shopee template export fills for each family and whether its
// columns fit; with --install, puts templates downloaded from Shopee where export finds them.

#include <chrono>
#include <ctime>
#include <optional>
#include <ostream>

#include "assets/templates.h"
#include "output/output.h"
#include "output/templates.h"
#include "steps/results.h"
#include "steps/steps.h"
#include "util/error.h"
#include "util/files.h"
#include "util/platform.h"
#include "util/text.h"
#include "xlsx/zip.h"

namespace marbek::steps {

namespace {

// The folder of the config file: installed templates go under data/template in it, and the search
// for templates starts from it too.
std::string configDir(const Context& ctx) { return util::DirName(ctx.opts.config); }

// The order of the tests matters. Without keys in row 1 there is nothing to compare, and an empty
// `at` means the key was not located. A column documented at D but located at F gives "moved to
// F"; one in its place under a different key text shows that text after "ok".
std::string verdict(const output::ColumnCheck& c, bool has_keys) {
  if (!has_keys) return "unchecked";
  if (c.at.empty()) return "missing: not written";
  if (c.at != c.column.letter) return fmt::format("moved to {}", c.at);
  return c.found == c.column.key ? "ok" : fmt::format("ok (\"{}\")", c.found);
}

// One line per column: the documented letter, the heading, the expected key, and what row 1 says.
void printColumns(const output::TemplateCheck& check, bool has_keys, std::ostream& out) {
  for (const auto& c : check.columns) {
    out << fmt::format("  {:<4} {:<29} {:<40} {}\n", c.column.letter, c.column.heading, c.column.key,
                       verdict(c, has_keys));
  }
}

// The unit the Weight column is written in, and the products left in the template.
void printLayout(const output::TemplateLayout& layout, std::ostream& out) {
  out << (layout.weight_in_grams
              ? "  weight written in grams (the template's Weight column asks for grams)\n"
              : "  weight written in kilograms (the template's Weight column does not ask for grams)\n");
  // The weight line is printed for each template, the warning only when product rows were left in
  // the file.
  if (layout.product_rows == 0) return;
  out << fmt::format(
      "  warning: the file holds {} product row{} below its heading (row {} on): export leaves them out\n",
      layout.product_rows, layout.product_rows == 1 ? "" : "s", layout.first_product_row);
}

// How many leaf categories of the seller's market the template lists, and where: the IDs a
// category_map can take.
void printCategories(xlsx::Workbook& wb, std::ostream& out) {
  std::vector<std::string> sheets;
  // Fills `sheets` with the names of the sheets the list came from. A template without a list
  // prints nothing, which also keeps front() below from an empty vector.
  std::vector<output::ListedCategory> leaves = output::ReadCategoryList(wb, &sheets);
  if (leaves.empty()) return;
  out << fmt::format("  {} leaf categories listed (sheet{} {}), e.g. {}-{}\n", util::WithThousands(leaves.size()),
                     sheets.size() == 1 ? "" : "s", fmt::join(sheets, ", "), leaves.front().id, leaves.front().path);
}

// Lists one family's template and its columns; returns its problems.
std::vector<std::string> listFamily(std::string_view family, const std::string& config_dir, std::ostream& out,
                                    std::vector<std::string>* stand_ins) {
  std::string path = output::findTemplatePath(std::string(family), config_dir);
  // The path is returned whether or not a file is there, so its existence decides between the
  // seller's file and the built-in one.
  bool builtin = !util::Exists(path);
  if (builtin) stand_ins->emplace_back(family);
  std::string label = builtin ? "built-in stand-in" : util::ShownPath(path);
  out << fmt::format("{}: {}\n", family,
                     builtin ? fmt::format("built-in stand-in (no file at {})", util::ShownPath(path)) : label);
  std::vector<std::string> problems;
  try {
    xlsx::Workbook wb = assets::OpenTemplateWorkbook(path, std::string(family) + ".xlsx");
    output::KeyRow row = output::KeyRow::Read(wb);
    output::TemplateCheck check = output::CheckTemplate(family, row);
    printColumns(check, row.HasKeys(), out);
    printLayout(output::ReadLayout(wb, family, row), out);

    for (const auto& p : check.problems) problems.push_back(fmt::format("{} ({}): {}", family, label, p));
  } catch (const std::exception& e) {
    // Shown under the family and also returned as a problem, so one unreadable template does not
    // stop the listing of the others but still makes the command fail.
    out << fmt::format("  cannot be used: {}\n", e.what());
    problems.push_back(fmt::format("{} ({}): cannot be used: {}", family, label, e.what()));
  }
  return problems;
}

void listTemplates(Context& ctx) {
  std::vector<std::string> problems, stand_ins;
  for (std::string_view family : output::kTemplateFamilies) {
    for (auto& p : listFamily(family, configDir(ctx), *ctx.out, &stand_ins)) problems.push_back(std::move(p));
  }
  // The category table export checks IDs against, when Shopee's own templates give one.
  TemplateCategories categories = ReadTemplateCategories(ctx);
  if (!categories.names.empty()) {
    *ctx.out << fmt::format("\nCategories: {} leaf categories listed in {}\n",
                            util::WithThousands(categories.names.size()), fmt::join(categories.files, ", "));
  }
  if (problems.empty()) {
    *ctx.out << "\nEvery template fits: export writes each value under its key.\n";
    // The stand-ins carry Shopee's keys but not its current lists: no real upload from them.
    if (!stand_ins.empty()) {
      *ctx.out << fmt::format(
          "{} {} our built-in stand-in{}, not Shopee's own: before a real upload, download the templates from Seller "
          "Centre (Mass Upload) and install them with `marbek templates --install FILE.xlsx`\n",
          fmt::join(stand_ins, ", "), stand_ins.size() == 1 ? "is" : "are", stand_ins.size() == 1 ? "" : "s");
    }
    return;
  }
  *ctx.out << fmt::format("\n{} problem{}:\n", problems.size(), problems.size() == 1 ? "" : "s");
  for (const auto& p : problems) *ctx.out << "  " << p << "\n";
  ctx.status = 1;
}

// The family from the file's content, or from --family when the content does not settle it.
std::string familyOf(xlsx::Workbook& wb, const output::KeyRow& row, const std::string& named) {
  // The content has the last word. A file recognised as beauty but named basic is refused, an
  // unrecognised one is taken as named, and with neither there is no family to install it under.
  std::optional<std::string> found = output::DetectFamily(wb, row);
  if (!named.empty()) {
    if (found && *found != named) throw Error(fmt::format("its content makes it a {} template, not {}", *found, named));
    return named;
  }
  if (!found)
    throw Error("its content does not tell its family: name it with --family basic, beauty or food_beverages");
  return *found;
}

xlsx::Workbook openForInstall(const std::string& bytes) {
  try {
    xlsx::Workbook wb = xlsx::Workbook::OpenBytes(bytes);
    if (!wb.HasSheet("Template")) throw Error("no sheet \"Template\"");
    // Opened here although nothing is read yet, so that a sheet that cannot be opened is refused
    // with the same wrapped message as a file that is no workbook.
    wb.OpenSheet("Template");
    return wb;
  } catch (const std::exception& e) {
    throw Wrap("not a Shopee mass-upload template", e);
  }
}

// Copies the file over data/template/<family>.xlsx, keeping the file there as a dated .bak.
void installOne(Context& ctx, const std::string& file) {
  // Read once and used both for the checks and for the copy, so what gets installed is exactly
  // what was checked. The size cap applies to the backup read below as well.
  std::string bytes = util::ReadFile(file, xlsx::kMaxPackageBytes);
  xlsx::Workbook wb = openForInstall(bytes);
  output::KeyRow row = output::KeyRow::Read(wb);
  // Comes before the layout check, which matches columns by these keys. It is also why
  // printColumns can be told further down that keys are present.
  if (!row.HasKeys())
    throw Error("not a Shopee mass-upload template: row 1 of its Template sheet holds no machine keys");
  if (auto other_market = output::OtherMarketProblem(row)) throw Error(*other_market);
  std::string family = familyOf(wb, row, ctx.opts.family);
  output::TemplateCheck check = output::CheckTemplate(family, row);
  // The last of the refusals. Up to here nothing on disk has changed, so a refused file leaves the
  // installed template as it was.
  if (!check.problems.empty())
    throw Error(fmt::format("does not fit the {} layout: {}", family, fmt::join(check.problems, "; ")));

  std::string dest = util::JoinPath(configDir(ctx), "data", "template", family + ".xlsx");
  util::MakeDirs(util::DirName(dest));
  // Empty when nothing is installed yet; the copy below and the closing message both use that to
  // skip the backup.
  std::string backup = util::Exists(dest) ? DatedBackupPath(ctx, dest) : "";
  // Must be done before the write to dest. If the backup fails, the exception leaves the present
  // template in place.
  if (!backup.empty()) util::WriteFile(backup, util::ReadFile(dest, xlsx::kMaxPackageBytes));
  util::WriteFile(dest, bytes);
  *ctx.out << fmt::format("Installed {} as the {} template: {}{}\n", util::ShownPath(file), family,
                          util::ShownPath(dest),
                          backup.empty() ? "" : fmt::format(" (previous file kept as {})", util::ShownPath(backup)));
  printColumns(check, true, *ctx.out);
  printLayout(output::ReadLayout(wb, family, row), *ctx.out);
  printCategories(wb, *ctx.out);
  // Asks the same search that listing uses. If another file is found ahead of dest, the install
  // has succeeded but would have no effect, hence the warning.
  std::string used = output::findTemplatePath(family, configDir(ctx));
  if (used != dest) {
    *ctx.out << fmt::format("  warning: export takes {} first; remove it to use this template\n",
                            util::ShownPath(used));
  }
}

void installTemplates(Context& ctx) {
  // Each file stands alone: a refused one is reported and sets the status to 1, and the rest are
  // still tried. A family given with --family applies to all of them, and of two files for the
  // same family the later one ends up installed.
  for (const auto& file : ctx.opts.install) {
    try {
      installOne(ctx, file);
    } catch (const std::exception& e) {
      *ctx.err << fmt::format("refused {}: {}\n", util::ShownPath(file), e.what());
      ctx.status = 1;
    }
  }
}

}  // namespace

void runTemplates(Context& ctx) {
  if (!ctx.opts.family.empty()) {
    try {
      // Called only for its exception; the result is not used. Rethrowing it as a usage error
      // marks a mistyped name as a mistake on the command line.
      output::TemplateColumnsOf(ctx.opts.family);  // throws for a name that is no family
    } catch (const std::exception& e) {
      throw Error(e.what(), Error::Kind::kUsage);
    }
    // Listing covers all families, so a family without a file to install is refused and not
    // silently ignored.
    if (ctx.opts.install.empty()) throw Error("--family goes with --install", Error::Kind::kUsage);
  }
  if (ctx.opts.install.empty()) {
    listTemplates(ctx);
  } else {
    installTemplates(ctx);
  }
}

}  // namespace marbek::steps
