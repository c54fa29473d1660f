#include <algorithm>
#include <array>
#include <map>
#include <ostream>
#include <sstream>

#include <fmt/ranges.h>

#include "assets/templates.h"
#include "output/cells.h"
#include "output/output.h"
#include "output/packed.h"
#include "output/templates.h"
#include "util/error.h"
#include "util/files.h"
#include "util/text.h"

namespace marbek::output {

namespace {

constexpr std::string_view kSheet = "Template";
constexpr size_t kMaxSubImages = 8;

struct IDRange {
  int64_t first;
  int64_t last;
};

constexpr IDRange kFoodBeverageCategoryIDs[] = {
    {100629, 100629}, {100645, 100654}, {100656, 100657}, {100780, 100838},
    {100847, 100848}, {100850, 100850}, {100856, 100858},
};

constexpr IDRange kBeautyCategoryIDs[] = {
    {100630, 100630},
    {100658, 100666},
    {100865, 100905},
    {102002, 102013},
};

template <size_t N>
bool inRanges(const IDRange (&ranges)[N], int64_t id) {
  return std::any_of(std::begin(ranges), std::end(ranges),
                     [&](const IDRange& r) { return id >= r.first && id <= r.last; });
}

bool isFoodBeverages(int64_t id) { return inRanges(kFoodBeverageCategoryIDs, id); }
bool isBeauty(int64_t id) { return inRanges(kBeautyCategoryIDs, id); }

std::string outputFileName(const std::string& family) {
  return family == "basic" ? "mass_upload.xlsx" : "mass_upload_" + family + ".xlsx";
}

// Only used when no template can be opened; Shopee still finds its columns by these names.
void writeTemplateHeaders(xlsx::Workbook& wb) {
  static constexpr std::pair<const char*, const char*> kHeaders[] = {
      {"A1", ""},
      {"A2", "basic"},
      {"B3", "Product Name"},
      {"C3", "Product Description"},
      {"P3", "Price"},
      {"Q3", "Stock"},
      {"R3", "SKU"},
      {"U3", "Cover image"},
      {"AD3", "Weight"},
      {"AH3", "Doorstep Delivery (Overseas)"},
      {"AZ3", "Region of Origin"},
  };
  for (const auto& [cell, text] : kHeaders) wb.SetText(kSheet, cell, text);
}

xlsx::Workbook minimalWorkbook() {
  xlsx::Workbook wb = xlsx::Workbook::New();
  wb.RenameSheet("Sheet1", std::string(kSheet));
  writeTemplateHeaders(wb);
  return wb;
}

// A family's workbook to fill, and where its columns are.
struct FamilyTemplate {
  xlsx::Workbook wb;
  std::string path;      // the file on disk looked for first
  bool builtin = false;  // the built-in stand-in, no file on disk
  KeyRow keys;
  TemplateLayout layout;
};

// The family's template, or the minimal workbook with a warning when it cannot be used. A
// workbook whose "Template" sheet is missing or damaged counts as unusable: the cell writes
// would all fail and the file would be saved without a single product.
FamilyTemplate openTemplate(const std::string& family, const std::string& config_dir, std::ostream& out) {
  std::string path = findTemplatePath(family, config_dir);
  bool builtin = !util::Exists(path);
  try {
    xlsx::Workbook wb = assets::OpenTemplateWorkbook(path, family + ".xlsx");
    wb.OpenSheet(kSheet);
    KeyRow keys = KeyRow::Read(wb);
    // A template copied in by hand from another market's Seller Centre, refused as --install
    // refuses it: Shopee would reject every row of it.
    if (std::optional<std::string> other = OtherMarketProblem(keys)) {
      out << fmt::format("  warning: template {}: {}\n", util::ShownPath(path), *other);
    } else {
      TemplateLayout layout = ReadLayout(wb, family, keys);
      return FamilyTemplate{std::move(wb), path, builtin, std::move(keys), layout};
    }
  } catch (const std::exception&) {
  }
  out << fmt::format("  warning: template not available ({}), creating minimal file\n", util::ShownPath(path));
  return FamilyTemplate{minimalWorkbook(), path, false, KeyRow({}), TemplateLayout{}};
}

// Products left in the template (an earlier export installed as a template) would go to
// Shopee again beside the new ones, so they are taken out.
void dropLeftProducts(FamilyTemplate& tpl, std::ostream& out) {
  const TemplateLayout& layout = tpl.layout;
  if (layout.product_rows == 0) return;
  tpl.wb.DropRowsFrom(kSheet, layout.first_product_row);
  out << fmt::format(
      "  warning: template {} holds {} product row{} below its heading (row {} on): left out of the upload\n",
      util::ShownPath(tpl.path), layout.product_rows, layout.product_rows == 1 ? "" : "s", layout.first_product_row);
}

// One line naming the columns that the template lacks: their values are written nowhere,
// rather than under another heading.
void warnMissingColumns(const FamilyTemplate& tpl, const ColumnPlan& plan, std::ostream& out) {
  if (plan.missing().empty()) return;
  std::string names;
  for (const auto& c : plan.missing()) names += fmt::format("{}{} ({})", names.empty() ? "" : ", ", c.heading, c.key);
  out << fmt::format("  warning: template {} has no column for {}: not written\n", util::ShownPath(tpl.path), names);
}

// Kilograms with two decimals, or whole grams where the template asks for grams; no weight
// (0 or less) stays empty: a made-up weight would pass Shopee's check and misprice shipping.
std::string formatWeight(int64_t grams, bool in_grams) {
  if (grams <= 0) return "";
  if (in_grams) return std::to_string(grams);
  return fmt::format("{:.2f}", static_cast<double>(grams) / 1000);
}

// A product's cells, each in the column that the plan gives its key; a key without a
// column is not written.
class ProductRow {
 public:
  ProductRow(const RowTarget& t, const ColumnPlan& plan) : t_(t), plan_(plan) {}
  void Text(std::string_view key_name, std::string_view text) const {
    if (const std::string& col = plan_.LetterOf(key_name); !col.empty()) PutText(t_, col, text);
  }
  void Int(std::string_view key_name, int64_t value) const {
    if (const std::string& col = plan_.LetterOf(key_name); !col.empty()) PutInt(t_, col, value);
  }

 private:
  const RowTarget& t_;
  const ColumnPlan& plan_;
};

void writeProduct(const ProductRow& row, const model::Product& p, const TemplateLayout& layout) {
  if (p.ShopeeCategoryID > 0) row.Int("ps_category", p.ShopeeCategoryID);
  row.Text("ps_product_name", p.GeneratedTitle);
  row.Text("ps_product_description", DescriptionCell(p));
  row.Text(KeyName(kRegionOfOriginKey), "Japan");
  if (std::string sku = formatParentSKU(p); !sku.empty()) row.Text("ps_sku_parent_short", sku);
  if (std::string ingredients = resolveIngredients(p); !ingredients.empty())
    row.Text(KeyName(kIngredientKey), ingredients);
  // A product without a price has an empty cell, never 0.00: Shopee refuses the row rather than sell at 0.
  if (p.ShopeePriceSGD > 0) row.Text("ps_price", fmt::format("{:.2f}", p.ShopeePriceSGD));
  row.Text("ps_stock", std::to_string(ListedStock(p)));
  row.Text("ps_sku_short", p.ASIN);
  if (std::string weight = formatWeight(p.WeightG, layout.weight_in_grams); !weight.empty())
    row.Text("ps_weight", weight);
  if (IsEAN(p.JANCode)) row.Text(kGTINKey, p.JANCode);
  row.Text("channel_id.18045", "On");
  if (!p.CoverImageURL.empty()) row.Text("ps_item_cover_image", p.CoverImageURL);
  static constexpr std::array<std::string_view, kMaxSubImages> kImageKeys = {
      "ps_item_image_1", "ps_item_image_2", "ps_item_image_3", "ps_item_image_4",
      "ps_item_image_5", "ps_item_image_6", "ps_item_image_7", "ps_item_image_8"};
  for (size_t i = 0; i < p.SubImageURLs.size() && i < kMaxSubImages; ++i) row.Text(kImageKeys[i], p.SubImageURLs[i]);
}

// One line naming the products whose JAN code Shopee would refuse as a GTIN, when the
// template has the GTIN column: their codes stay in the description only. Past a few products
// the line gives their number and the first of them.
void warnInvalidGTINs(const std::string& path, const ColumnPlan& plan,
                      const std::vector<const model::Product*>& products, std::ostream& out) {
  if (plan.LetterOf(kGTINKey).empty()) return;
  constexpr size_t kNamed = 3;
  std::vector<std::string_view> asins;
  size_t invalid = 0;
  for (const model::Product* p : products) {
    if (p->JANCode.empty() || IsEAN(p->JANCode)) continue;
    if (++invalid <= kNamed) asins.push_back(p->ASIN);
  }
  if (invalid == 0) return;
  std::string which =
      invalid <= kNamed ? fmt::format("{}", fmt::join(asins, ", "))
                        : fmt::format("{} products ({}, \u2026)", util::WithThousands(invalid), fmt::join(asins, ", "));
  out << fmt::format("  warning: {}: JAN code is not a valid EAN-13 or EAN-8 for {}: left out of the GTIN column\n",
                     util::ShownPath(path), which);
}

// Fills the family's workbook and packs it into `book`.
// Each product's row goes to rows[its index from `first`] when `rows` is given.
void packMassUploadFile(const std::string& family, const std::vector<const model::Product*>& products,
                        const std::string& dir, const std::string& config_dir, PackedWorkbook* book,
                        const model::Product* first, std::vector<WorkbookRow>* rows) {
  book->dir = dir;
  book->path = util::JoinPath(dir, outputFileName(family));
  book->context = "saving mass upload xlsx";
  std::ostringstream log;
  FamilyTemplate tpl = openTemplate(family, config_dir, log);
  ColumnPlan plan(family, tpl.keys);  // once per workbook: every row has the same columns
  warnMissingColumns(tpl, plan, log);
  dropLeftProducts(tpl, log);
  int row = tpl.layout.first_product_row;
  for (const model::Product* p : products) {
    if (rows != nullptr) (*rows)[p - first] = WorkbookRow{outputFileName(family), row};
    writeProduct(ProductRow(RowTarget{tpl.wb, kSheet, row++, p->ASIN, log}, plan), *p, tpl.layout);
  }
  warnInvalidGTINs(book->path, plan, products, log);
  book->filled_lines = log.str();
  book->saved_lines = fmt::format("  Mass upload Excel saved: {} ({} products, template: {})\n",
                                  util::ShownPath(book->path), products.size(), family);
  if (tpl.builtin) {
    book->saved_lines += fmt::format(
        "  note: built-in {0} template used; for uploads put Shopee's current template at "
        "data/template/{0}.xlsx (marbek templates --install)\n",
        family);
  }
  book->bytes = tpl.wb.SaveBytes();
}

// Trimmed text after the first `marker`, up to the first blank line.
std::string sectionAfter(std::string_view text, size_t marker_end) {
  std::string_view rest = util::TrimSpace(text.substr(marker_end));
  size_t blank = rest.find("\n\n");
  return std::string(blank == std::string_view::npos ? rest : util::TrimSpace(rest.substr(0, blank)));
}

}  // namespace

std::string templateFamilyOf(int64_t category_id) {
  if (isFoodBeverages(category_id)) return "food_beverages";
  if (isBeauty(category_id)) return "beauty";
  return "basic";
}

std::string findTemplatePath(const std::string& family, const std::string& config_dir) {
  std::string name = family + ".xlsx";
  std::string candidates[] = {
      util::JoinPath(config_dir, "data", "template", name),
      util::JoinPath("data/template", name),
      util::JoinPath("../data/template", name),
  };
  for (const auto& path : candidates) {
    if (util::Exists(path)) return path;
  }
  return util::JoinPath("data/template", name);
}

std::string DescriptionCell(const model::Product& p) {
  std::string text = p.Description.empty() ? p.GeneratedTitle : p.Description;
  if (!p.JANCode.empty()) text += "\n\nJAN: " + p.JANCode;
  return text;
}

int64_t ListedStock(const model::Product& p) { return p.PageRead && !p.InStock ? 0 : 50; }

std::string formatParentSKU(const model::Product& p) {
  if (p.AmazonPriceJPY <= 0) return p.ASIN.empty() ? "" : "ASIN:" + p.ASIN;
  return fmt::format("ASIN:{} ¥{}", p.ASIN, p.AmazonPriceJPY);
}

std::string resolveIngredients(const model::Product& p) {
  std::string_view own = util::TrimSpace(p.Ingredients);
  if (!own.empty()) return std::string(own);
  std::string description = util::ReplaceAll(p.Description, "\r\n", "\n");
  for (std::string_view marker : {"\nIngredients\n", "\nIngredient\n", "\n原材料\n", "\n成分\n"}) {
    size_t at = description.find(marker);
    if (at != std::string::npos) return sectionAfter(description, at + marker.size());
  }
  return "";
}

bool IsEAN(std::string_view code) {
  if (code.size() != 13 && code.size() != 8) return false;
  if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  int sum = 0;
  for (size_t i = 0; i + 1 < code.size(); ++i) {
    int weight = (code.size() - 1 - i) % 2 == 1 ? 3 : 1;  // 3 for the digit next to the check digit
    sum += (code[i] - '0') * weight;
  }
  return (10 - sum % 10) % 10 == code.back() - '0';
}

std::vector<PackJob> MassUploadJobs(const std::vector<model::Product>& products, const std::string& dir,
                                    const std::string& config_dir, std::vector<WorkbookRow>* rows) {
  std::map<std::string, std::vector<const model::Product*>> by_family;
  for (const auto& p : products) by_family[templateFamilyOf(p.ShopeeCategoryID)].push_back(&p);
  std::vector<PackJob> jobs;
  for (std::string_view family : kTemplateFamilies) {
    auto it = by_family.find(std::string(family));
    if (it == by_family.end()) continue;
    jobs.push_back(
        [family = it->first, members = std::move(it->second), dir, config_dir, first = products.data(),
         rows](PackedWorkbook* book) { packMassUploadFile(family, members, dir, config_dir, book, first, rows); });
  }
  return jobs;
}

void WriteMassUploadExcel(const std::vector<model::Product>& products, const std::string& dir, std::ostream& out,
                          const std::string& config_dir) {
  try {
    util::MakeDirs(dir);
  } catch (const std::exception& e) {
    throw Wrap("creating output dir", e);
  }
  for (const PackJob& job : MassUploadJobs(products, dir, config_dir)) {
    PackedWorkbook book;
    try {
      job(&book);
    } catch (...) {
      book.failure = std::current_exception();
    }
    book.Save(out);
  }
}

}  // namespace marbek::output
