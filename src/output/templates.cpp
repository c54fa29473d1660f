/*
 * Decides where export writes in a mass-upload template, by matching the keys of row 1 against the
 * documented columns of a family. KeyRow indexes that row once, and the checks, ColumnPlan,
 * ReadLayout and DetectFamily all look keys up through it. ReadLayout builds a ColumnPlan first,
 * since the price and weight letters tell it where the headings end and which unit they ask for.
 * ReadCategoryList stands apart and collects category IDs from the listing sheets.
 */
#include "output/templates.h"

#include <re2/re2.h>

#include <set>

#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "output/output.h"
#include "util/error.h"
#include "util/text.h"

namespace marbek::output {

namespace {

constexpr std::string_view kSheet = "Template";
constexpr std::string_view kCategoryListSheet = "HiddenCatProps";

// Columns A to AI are the same in every family; only the category key's flag differs.
std::vector<TemplateColumn> commonColumns(std::string_view category_key) {
  std::vector<TemplateColumn> columns = {
      {std::string(category_key), "A", "Category"},
      {"ps_product_name|1|0", "B", "Product Name"},
      {"ps_product_description|1|0", "C", "Product Description"},
      {"ps_sku_parent_short|0|0", "I", "Parent SKU"},
      {"ps_price|1|1", "P", "Price"},
      {"ps_stock|0|1", "Q", "Stock"},
      {"ps_sku_short|0|0", "R", "SKU"},
      {"ps_item_cover_image|0|3", "U", "Cover image"},
  };
  for (int i = 1; i <= 8; ++i) {
    // Image 1 lands in V (column 22) and image 8 in AC (column 29), just before the weight in AD.
    columns.push_back({fmt::format("ps_item_image_{}|0|3", i), xlsx::ColumnLetters(xlsx::ColumnNumber("V") + i - 1),
                       fmt::format("Item Image {}", i)});
  }
  columns.push_back({"ps_weight|1|1", "AD", "Weight"});
  columns.push_back({std::string(kChannelKey), "AH", "Doorstep Delivery (Overseas)"});
  return columns;
}

std::vector<TemplateColumn> advancedColumns(const char* region, const char* ingredient) {
  std::vector<TemplateColumn> columns = commonColumns("ps_category|1|0");
  columns.push_back({std::string(kRegionOfOriginKey), region, "Region of Origin"});
  columns.push_back({std::string(kIngredientKey), ingredient, "Ingredient"});
  return columns;
}

// The name of a key as columns are matched: without flags, '.' written as '_'.
std::string keyID(std::string_view key) {
  // Both spellings of a key meet here: "channel_id.18045|0|0" and the bare "channel_id_18045" give
  // the same ID.
  std::string id(KeyName(key));
  std::replace(id.begin(), id.end(), '.', '_');
  return id;
}

bool isKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// "ps_price|1|1"; or, without a bar as the 2023 templates write them, a name such as
// "ps_price" or "channel_id_8003" that no heading text looks like.
bool isMachineKey(std::string_view text) {
  size_t bar = text.find('|');
  if (bar != std::string_view::npos) return bar > 0;
  // The underscore is what tells a bare key from a one-word heading: "Price" has only key
  // characters but is rejected.
  return !text.empty() && std::all_of(text.begin(), text.end(), isKeyChar) && text.find('_') != std::string_view::npos;
}

// The text at a column letter of a row's texts; empty past the row's end.
std::string textAt(const std::vector<std::string>& texts, std::string_view letter) {
  // A negative column number becomes huge in this cast and fails the upper bound, so one
  // comparison pair covers both ends of the row.
  size_t col = static_cast<size_t>(xlsx::ColumnNumber(letter));
  return col >= 1 && col <= texts.size() ? texts[col - 1] : "";
}

bool isBlank(const std::vector<std::string>& texts) {
  return std::all_of(texts.begin(), texts.end(), [](const std::string& t) { return util::TrimSpace(t).empty(); });
}

// The whole trimmed text must parse: "12.5" is a number, while "12.5 SGD" and an empty cell are
// not. This keeps a heading that merely starts with a digit from passing as a price.
bool isNumber(std::string_view text) {
  text = util::TrimSpace(text);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// The row after the heading block; see TemplateLayout.
int firstProductRow(xlsx::Workbook& wb, const std::string& price_letter) {
  // Row 1 is skipped because it holds the keys. With headings down to row 6 and row 7 blank, the
  // result is 7; a price left in row 7 gives 7 as well.
  for (int row = 2;; ++row) {
    std::vector<std::string> texts = wb.RowTexts(kSheet, row);
    if (isBlank(texts) || isNumber(textAt(texts, price_letter))) return row;
  }
}

int rowsWithTextFrom(xlsx::Workbook& wb, int first) {
  int n = 0;
  // Adds 1 for each row that passes both tests, so blank rows between products are not counted.
  for (int row : wb.RowNumbers(kSheet)) n += row >= first && !isBlank(wb.RowTexts(kSheet, row));
  return n;
}

// The heading block's texts of one column, rows 2 to `end` (exclusive), as one text.
std::string headingOf(xlsx::Workbook& wb, const std::string& letter, int end) {
  std::string text;
  // The line break keeps the last word of one row from joining the first of the next, which would
  // hide a unit from the word search. A column without a letter gives an empty text, which names
  // no unit.
  for (int row = 2; row < end && !letter.empty(); ++row) text += textAt(wb.RowTexts(kSheet, row), letter) + "\n";
  return text;
}

// The words of ASCII letters in a lower-case text.
std::vector<std::string_view> asciiWords(std::string_view text) {
  std::vector<std::string_view> words;
  for (size_t i = 0; i < text.size();) {
    // A byte that is not a letter leaves `end` at `i` and is stepped over, so digits, brackets and
    // the bytes of Japanese characters all separate words: "weight(kg)" gives "weight" and "kg".
    size_t end = i;
    while (end < text.size() && text[end] >= 'a' && text[end] <= 'z') ++end;
    if (end > i) words.push_back(text.substr(i, end - i));
    i = end + 1;
  }
  return words;
}

std::string letterOf(std::string_view family, std::string_view key) {
  for (const auto& c : TemplateColumnsOf(family)) {
    // Compares the full key, flags included, unlike KeyRow::Find; callers pass the same constants
    // that built the columns.
    if (c.key == key) return c.letter;
  }
  return "";
}

// The family whose attribute keys stand at its documented letters.
std::optional<std::string> familyByAttributeKeys(const KeyRow& row) {
  for (std::string_view family : {"beauty", "food_beverages"}) {
    // Both keys must match. Find gives an empty letter for an absent key, which never equals a
    // documented one, so a template lacking either key falls through.
    if (row.Find(kRegionOfOriginKey) == letterOf(family, kRegionOfOriginKey) &&
        row.Find(kIngredientKey) == letterOf(family, kIngredientKey)) {
      return std::string(family);
    }
  }
  return std::nullopt;
}

// The advanced family of a category ID; nothing for any other ID.
std::optional<std::string> advancedFamilyOf(std::string_view id_text) {
  std::optional<int64_t> id = util::ParseInt(id_text);
  if (!id || *id <= 0) return std::nullopt;
  std::string family = templateFamilyOf(*id);
  // A basic category counts as no evidence, like an unreadable ID; DetectFamily settles basic by
  // its own test.
  return family == "basic" ? std::nullopt : std::optional<std::string>(family);
}

// The family of every category listed ("100658-Beauty/Skincare/Toner"), when they agree.
std::optional<std::string> familyByCategoryList(xlsx::Workbook& wb) {
  if (!wb.HasSheet(kCategoryListSheet)) return std::nullopt;
  std::optional<std::string> found;
  for (const std::string& text : wb.ColumnTexts(kCategoryListSheet, "A")) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    std::optional<std::string> family = advancedFamilyOf(std::string_view(text).substr(0, digits));
    if (!family) continue;
    // One contradiction discards the answer, however many entries agreed before it. Basic entries
    // were skipped above and cannot contradict.
    if (found && *found != *family) return std::nullopt;
    found = family;
  }
  return found;
}

}  // namespace

const std::vector<TemplateColumn>& TemplateColumnsOf(std::string_view family) {
  // Built on the first call and kept for the program's life, so the returned references stay
  // valid.
  static const std::map<std::string, std::vector<TemplateColumn>, std::less<>> layouts = {
      {"basic", commonColumns("ps_category|0|0")},
      {"beauty", advancedColumns("AW", "CO")},
      {"food_beverages", advancedColumns("AZ", "BV")},
  };
  auto it = layouts.find(family);
  if (it == layouts.end()) throw Error(fmt::format("unknown template family \"{}\" (basic, beauty or food_beverages)", family));
  return it->second;
}

std::string_view KeyName(std::string_view key) { return key.substr(0, key.find('|')); }

KeyRow::KeyRow(std::vector<std::string> texts) : texts_(std::move(texts)) {
  for (size_t i = 0; i < texts_.size(); ++i) {
    // emplace ignores a name already present, which is how the first of several equal keys wins.
    // Column numbers start at 1, hence the added one.
    if (isMachineKey(texts_[i])) first_.emplace(keyID(texts_[i]), static_cast<int>(i) + 1);
  }
}

KeyRow KeyRow::Read(xlsx::Workbook& wb) { return KeyRow(wb.RowTexts(kSheet, 1)); }

bool KeyRow::HasKeys() const { return !first_.empty(); }

std::string KeyRow::At(std::string_view letter) const { return textAt(texts_, letter); }

std::string KeyRow::Find(std::string_view key) const {
  auto it = first_.find(keyID(key));
  return it == first_.end() ? "" : xlsx::ColumnLetters(it->second);
}

std::vector<std::string> KeyRow::Channels() const {
  static constexpr std::string_view kPrefix = "channel_id_";
  std::vector<std::string> channels;
  // Walks the texts rather than `first_`, whose map is sorted by name and would lose the column
  // order.
  for (const std::string& text : texts_) {
    std::string id = keyID(text);
    if (isMachineKey(text) && util::StartsWith(id, kPrefix)) channels.push_back(id.substr(kPrefix.size()));
  }
  return channels;
}

TemplateCheck CheckTemplate(std::string_view family, const KeyRow& row) {
  TemplateCheck check;
  // Filled before the test for keys, so a caller can still see what stands at each documented
  // letter when row 1 has none.
  for (const auto& c : TemplateColumnsOf(family)) check.columns.push_back({c, row.At(c.letter), row.Find(c.key)});
  if (!row.HasKeys()) {
    check.problems.push_back("row 1 holds no machine keys, so no column can be checked");
    return check;
  }
  std::optional<std::string> other_market = OtherMarketProblem(row);
  for (const auto& c : check.columns) {
    if (!c.at.empty()) continue;
    // The market message replaces the plain missing-key line for the channel column, so the same
    // gap is not reported twice.
    if (other_market && c.column.key == kChannelKey) {
      check.problems.push_back(*other_market);
    } else {
      check.problems.push_back(fmt::format("no column has the key {} ({})", c.column.key, c.column.heading));
    }
  }
  return check;
}

std::optional<std::string> OtherMarketProblem(const KeyRow& row) {
  std::vector<std::string> channels = row.Channels();
  // A template that names only channel 8003 gets the message; one that names 8003 and 18045 does
  // not.
  if (channels.empty() || !row.Find(kChannelKey).empty()) return std::nullopt;
  return fmt::format("this template's shipping channel{} {}: it comes from another market's Seller Centre; "
                     "download the template of your Singapore shop",
                     channels.size() == 1 ? " is" : "s are", fmt::join(channels, ", "));
}

ColumnPlan::ColumnPlan(std::string_view family, const KeyRow& row) {
  for (const auto& c : TemplateColumnsOf(family)) {
    // Once row 1 has keys, a missing one is not replaced by its documented letter, because a
    // different column may stand there and would receive the value.
    std::string letter = row.HasKeys() ? row.Find(c.key) : c.letter;
    if (letter.empty()) missing_.push_back(c);
    letters_.emplace(keyID(c.key), letter);
  }
  // Stored even when empty, and kept out of `missing_`, so a template without this column raises
  // no complaint.
  letters_.emplace(keyID(kGTINKey), row.Find(kGTINKey));
}

const std::string& ColumnPlan::LetterOf(std::string_view key_name) const {
  // Gives unknown names an empty string that outlives the call, as the result is a reference.
  static const std::string kNone;
  auto it = letters_.find(keyID(key_name));
  return it == letters_.end() ? kNone : it->second;
}

TemplateLayout ReadLayout(xlsx::Workbook& wb, std::string_view family, const KeyRow& row) {
  ColumnPlan plan(family, row);
  TemplateLayout layout;
  // Must come before the next two steps: the product count starts at this row and the weight
  // heading stops before it.
  if (row.HasKeys()) layout.first_product_row = firstProductRow(wb, plan.LetterOf("ps_price"));
  layout.product_rows = rowsWithTextFrom(wb, layout.first_product_row);
  layout.weight_in_grams = AsksForGrams(headingOf(wb, plan.LetterOf("ps_weight"), layout.first_product_row));
  return layout;
}

bool AsksForGrams(std::string_view heading) {
  std::string text = util::AsciiLower(heading);
  // Tested first because this word contains the one for grams, which the next line would otherwise
  // find.
  if (util::Contains(text, "キログラム")) return false;
  bool grams = util::Contains(text, "グラム") || util::Contains(text, "(g)") || util::Contains(text, "（g）");
  for (std::string_view word : asciiWords(text)) {
    // Kilograms win wherever they appear: "gram" sets the flag, but a later "kg" still returns
    // false. A lone "g" counts only in brackets, through the test above.
    if (word == "kg" || word == "kgs" || word == "kilogram" || word == "kilograms") return false;
    grams = grams || word == "gram" || word == "grams" || word == "gr";
  }
  return grams;
}

// Goes from the strongest evidence to the weakest, and the first answer wins.
std::optional<std::string> DetectFamily(xlsx::Workbook& wb, const KeyRow& row) {
  if (auto family = familyByAttributeKeys(row)) return family;
  std::vector<std::string> identity = wb.RowTexts(kSheet, 2);
  // Guarantees that A2 and C2 can be indexed when row 2 is short or empty.
  identity.resize(std::max<size_t>(identity.size(), 3));
  if (auto family = advancedFamilyOf(identity[2])) return family;
  if (auto family = familyByCategoryList(wb)) return family;
  bool attributes = !row.Find(kRegionOfOriginKey).empty() || !row.Find(kIngredientKey).empty();
  // Keys are required because a row without them also lacks the attribute keys and would pass for
  // basic. Attribute keys at unfamiliar letters leave the family undecided.
  if (row.HasKeys() && !attributes && identity[0] != "advanced") return "basic";
  return std::nullopt;
}

std::vector<ListedCategory> ReadCategoryList(xlsx::Workbook& wb, std::vector<std::string>* sheets) {
  // Needs five to nine digits, a dash and some visible text, so "100825-Teh" is taken and
  // "100825-" is not.
  static const RE2 kEntry(R"((\d{5,9})-(.*\S.*))");
  std::vector<ListedCategory> found;
  std::set<int64_t> seen;
  for (const std::string& sheet : wb.SheetNames()) {
    std::string lower = util::AsciiLower(sheet);
    bool lists = sheet == kCategoryListSheet || util::Contains(lower, "dts") || util::Contains(lower, "pre-order");
    if (!lists) continue;
    size_t before = found.size();
    for (const char* column : {"A", "B", "C"}) {
      for (const std::string& text : wb.ColumnTexts(sheet, column)) {
        int64_t id = 0;
        std::string path;
        // An ID is recorded only after the pattern matches, and a repeated ID keeps the path met
        // first, in sheet order and then column A to C.
        if (!RE2::FullMatch(util::TrimSpace(text), kEntry, &id, &path) || !seen.insert(id).second) continue;
        found.push_back({id, std::string(util::TrimSpace(path))});
      }
    }
    // Appends to `sheets`, which must not be null. A sheet that only repeats known IDs added
    // nothing and is left out.
    if (found.size() > before) sheets->push_back(sheet);
  }
  return found;
}

}  // namespace marbek::output
