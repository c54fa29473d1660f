#include <algorithm>
#include <array>
#include <map>
#include <ostream>

#include "assets/templates.h"
#include "output/cells.h"
#include "output/output.h"
#include "util/error.h"
#include "util/files.h"
#include "util/text.h"

namespace marbek::output {

namespace {

constexpr std::string_view kSheet = "Template";
constexpr int kFirstProductRow = 7;  // rows 1 to 6 are Shopee's header block
constexpr size_t kMaxSubImages = 8;
constexpr std::array<const char*, kMaxSubImages> kSubImageColumns = {"V", "W", "X", "Y", "Z", "AA", "AB", "AC"};

// Columns that sit at different letters in the families' templates; empty when a family has
// no such column.
struct templateColumns {
  std::string regionOfOrigin;
  std::string ingredient;
};

const templateColumns& columnsOf(const std::string& kind) {
  static const std::map<std::string, templateColumns> templateColumnsByKind = {
      {"basic", {"AZ", ""}},
      {"food_beverages", {"AZ", "BV"}},
      {"beauty", {"AW", "CO"}},
  };
  return templateColumnsByKind.at(kind);
}

struct IDRange {
  int64_t first;
  int64_t last;
};

constexpr IDRange kFoodBeverageCategoryIDs[] = {
    {100629, 100629}, {100645, 100654}, {100656, 100657}, {100780, 100838},
    {100847, 100848}, {100850, 100850}, {100856, 100858},
};

constexpr IDRange kBeautyCategoryIDs[] = {
    {100630, 100630}, {100658, 100666}, {100865, 100905}, {102002, 102013},
};

template <size_t N>
bool inRanges(const IDRange (&ranges)[N], int64_t id) {
  return std::any_of(std::begin(ranges), std::end(ranges), [&](const IDRange& r) { return id >= r.first && id <= r.last; });
}

bool isFoodBeverages(int64_t id) { return inRanges(kFoodBeverageCategoryIDs, id); }
bool isBeauty(int64_t id) { return inRanges(kBeautyCategoryIDs, id); }

std::string outputFileName(const std::string& kind) {
  return kind == "basic" ? "mass_upload.xlsx" : "mass_upload_" + kind + ".xlsx";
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

// The family's template, or the minimal workbook with a warning when it cannot be used. A
// workbook whose "Template" sheet is missing or damaged counts as unusable: the cell writes
// would all fail and the file would be saved without a single product.
xlsx::Workbook openTemplate(const std::string& kind, std::ostream& out) {
  std::string path = findTemplatePath(kind);
  try {
    xlsx::Workbook wb = assets::OpenTemplateWorkbook(path, kind + ".xlsx");
    wb.OpenSheet(kSheet);
    return wb;
  } catch (const std::exception&) {
  }
  out << fmt::format("  warning: template not available ({}), creating minimal file\n", path);
  return minimalWorkbook();
}

std::string formatWeightKg(int64_t grams) {
  double kg = static_cast<double>(grams) / 1000;
  return fmt::format("{:.2f}", kg <= 0 ? 0.01 : kg);
}

std::string descriptionCell(const model::Product& p) {
  std::string text = p.Description.empty() ? p.GeneratedTitle : p.Description;
  if (!p.JANCode.empty()) text += "\n\nJAN: " + p.JANCode;
  return text;
}

void writeProduct(const RowTarget& t, const std::string& kind, const model::Product& p) {
  const templateColumns& cols = columnsOf(kind);
  if (p.ShopeeCategoryID > 0) PutInt(t, "A", p.ShopeeCategoryID);
  PutText(t, "B", p.GeneratedTitle);
  PutText(t, "C", descriptionCell(p));
  if (!cols.regionOfOrigin.empty()) PutText(t, cols.regionOfOrigin, "Japan");
  if (std::string sku = formatParentSKU(p); !sku.empty()) PutText(t, "I", sku);
  if (!cols.ingredient.empty()) {
    if (std::string ingredients = resolveIngredients(p); !ingredients.empty()) PutText(t, cols.ingredient, ingredients);
  }
  PutText(t, "P", fmt::format("{:.2f}", p.ShopeePriceSGD));
  PutText(t, "Q", "50");
  PutText(t, "R", p.ASIN);
  PutText(t, "AD", formatWeightKg(p.WeightG));
  PutText(t, "AH", "On");
  if (!p.CoverImageURL.empty()) PutText(t, "U", p.CoverImageURL);
  for (size_t i = 0; i < p.SubImageURLs.size() && i < kMaxSubImages; ++i) {
    PutText(t, kSubImageColumns[i], p.SubImageURLs[i]);
  }
}

void writeMassUploadFile(const std::string& kind, const std::vector<const model::Product*>& products,
                         const std::string& dir, std::ostream& out) {
  xlsx::Workbook wb = openTemplate(kind, out);
  int row = kFirstProductRow;
  for (const model::Product* p : products) {
    writeProduct(RowTarget{wb, kSheet, row++, p->ASIN, out}, kind, *p);
  }
  std::string path = util::JoinPath(dir, outputFileName(kind));
  try {
    wb.Save(path);
  } catch (const std::exception& e) {
    throw Wrap("saving mass upload xlsx", e);
  }
  out << fmt::format("  Mass upload Excel saved: {} ({} products, template: {})\n", path, products.size(), kind);
}

// Trimmed text after the first `marker`, up to the first blank line.
std::string sectionAfter(std::string_view text, size_t marker_end) {
  std::string_view rest = util::TrimSpace(text.substr(marker_end));
  size_t blank = rest.find("\n\n");
  return std::string(blank == std::string_view::npos ? rest : util::TrimSpace(rest.substr(0, blank)));
}

}  // namespace

std::string templateKindOf(int64_t category_id) {
  if (isFoodBeverages(category_id)) return "food_beverages";
  if (isBeauty(category_id)) return "beauty";
  return "basic";
}

std::string findTemplatePath(const std::string& kind) {
  std::string name = kind + ".xlsx";
  std::string candidates[] = {
#ifdef MARBEK_SOURCE_DIR
      util::JoinPath(MARBEK_SOURCE_DIR, "data", "template", name),
#endif
      util::JoinPath("data/template", name),
      util::JoinPath("../data/template", name),
  };
  for (const auto& path : candidates) {
    if (util::Exists(path)) return path;
  }
  return util::JoinPath("data/template", name);
}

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

void WriteMassUploadExcel(const std::vector<model::Product>& products, const std::string& dir, std::ostream& out) {
  try {
    util::MakeDirs(dir);
  } catch (const std::exception& e) {
    throw Wrap("creating output dir", e);
  }
  std::map<std::string, std::vector<const model::Product*>> families;
  for (const auto& p : products) families[templateKindOf(p.ShopeeCategoryID)].push_back(&p);
  for (const char* kind : {"basic", "beauty", "food_beverages"}) {
    auto it = families.find(kind);
    if (it != families.end()) writeMassUploadFile(kind, it->second, dir, out);
  }
}

}  // namespace marbek::output
