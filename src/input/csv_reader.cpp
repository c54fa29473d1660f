#include "input/csv_reader.h"

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <unordered_set>

#include <fmt/ranges.h>
#include <re2/re2.h>

#include "input/csv.h"
#include "price/inputs.h"
#include "scrape/scrape.h"
#include "util/encoding.h"
#include "util/error.h"
#include "util/files.h"
#include "util/suggest.h"
#include "util/text.h"

namespace marbek::input {

namespace {

// A product list of a million rows is far below this; /dev/zero or a wrong file is not.
constexpr uint64_t kMaxCSVBytes = uint64_t{256} << 20;

// Header names lower-cased and trimmed to positions; a later duplicate wins.
std::map<std::string, size_t> ColumnTable(const Record& header) {
  std::map<std::string, size_t> cols;
  for (size_t i = 0; i < header.size(); ++i) cols[util::AsciiLower(util::TrimSpace(header[i]))] = i;
  return cols;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The text of a file and what stands between its columns.
struct Decoded {
  std::string text;
  char separator = ',';
};

// UTF-16 after its byte-order mark, as UTF-8.
std::string DecodeUTF16(std::string_view data, bool big_endian) {
  auto unit = [&](size_t i) {
    auto hi = static_cast<unsigned char>(data[big_endian ? i : i + 1]);
    auto lo = static_cast<unsigned char>(data[big_endian ? i + 1 : i]);
    return static_cast<char32_t>(hi << 8 | lo);
  };
  auto broken = [](size_t at) { return Error(fmt::format("byte offset {}: broken UTF-16 text", at + 2)); };
  if (data.size() % 2 != 0) throw broken(data.size() - 1);
  std::string out;
  out.reserve(data.size() * 3 / 2);
  for (size_t i = 0; i < data.size(); i += 2) {
    char32_t c = unit(i);
    if (c >= 0xDC00 && c <= 0xDFFF) throw broken(i);
    if (c >= 0xD800 && c <= 0xDBFF) {
      char32_t low = i + 2 < data.size() ? unit(i + 2) : 0;
      if (low < 0xDC00 || low > 0xDFFF) throw broken(i);
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    util::AppendRune(&out, c);
  }
  return out;
}

// The file's text as UTF-8: without the byte-order mark that Excel's "CSV UTF-8" puts first,
// and converted when it is Shift_JIS, as Japanese Excel's plain "CSV" saves it, or UTF-16 with
// tabs between the columns, as its "Unicode text" saves it. A file with the UTF-8 mark says it
// is UTF-8, so a fault in it is not taken for Shift_JIS.
Decoded DecodeText(std::string data, const std::string& path, std::ostream& err) {
  // A workbook given where its CSV belongs: say what it is and how to make the CSV.
  if (util::StartsWith(data, "PK\x03\x04") || util::StartsWith(data, "\xD0\xCF\x11\xE0")) {
    throw Error(
        fmt::format("{} is an Excel workbook, not a CSV: open it in Excel and save it with Save As as "
                    "\"CSV UTF-8 (Comma delimited) (*.csv)\"",
                    path));
  }
  bool le = util::StartsWith(data, "\xFF\xFE"), be = util::StartsWith(data, "\xFE\xFF");
  if (le || be) {
    std::string text = DecodeUTF16(std::string_view(data).substr(2), be);
    // Excel's "Unicode text" has tabs between columns; other programs write UTF-16 with commas.
    std::string_view first_line = std::string_view(text).substr(0, text.find('\n'));
    if (first_line.find('\t') == std::string_view::npos) {
      err << fmt::format("reading {} as UTF-16 text\n", util::ShownPath(path)) << std::flush;
      return {std::move(text)};
    }
    err << fmt::format("reading {} as Unicode text (UTF-16, tabs between columns)\n", util::ShownPath(path))
        << std::flush;
    return {std::move(text), '\t'};
  }
  size_t mark = util::StartsWith(data, kByteOrderMark) ? kByteOrderMark.size() : 0;
  data.erase(0, mark);
  size_t bad = util::FindInvalidUTF8(data);
  if (bad == std::string::npos) return {std::move(data)};
  if (auto text = mark == 0 ? util::DecodeCP932(data) : std::nullopt) {
    err << fmt::format("reading {} as Shift_JIS\n", util::ShownPath(path)) << std::flush;
    return {std::move(*text)};
  }
  auto line = std::count(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(bad), '\n') + 1;
  throw Error(fmt::format("line {} (byte offset {}): neither UTF-8 nor Shift_JIS text", line, bad + mark));
}

// Excel writes ';' between columns where ',' is the decimal mark, and tabs in its "Text" and
// other tab-separated forms; the header then reads as one column holding every name.
void CheckSeparator(const Record& header, std::initializer_list<const char*> required) {
  if (header.size() != 1) return;
  for (char sep : {';', '\t'}) {
    if (header[0].find(sep) == std::string::npos) continue;
    std::set<std::string> names;
    std::string_view text = header[0];
    for (size_t start = 0;;) {
      size_t cut = text.find(sep, start);
      names.insert(util::AsciiLower(util::TrimSpace(text.substr(start, cut - start))));
      if (cut == std::string_view::npos) break;
      start = cut + 1;
    }
    bool all = std::all_of(required.begin(), required.end(), [&](const char* name) { return names.count(name) > 0; });
    if (!all) continue;
    if (sep == ';') throw Error("the file uses ';' between columns; save it with ',' between columns");
    throw Error("the file uses tabs between columns; save it as CSV UTF-8 (comma-separated)");
  }
}

// A header name that is no column of ours but one keystroke or two from one is most likely
// that column mistyped: its values would be lost without a word. Names far from every column
// stay silent, as research files carry many columns of their own.
void WarnMistypedColumns(const Record& header, const std::vector<std::string>& known, const std::string& path,
                         std::ostream& err) {
  std::string text;
  for (const auto& name : header) {
    std::string col = util::AsciiLower(util::TrimSpace(name));
    if (col.empty() || std::find(known.begin(), known.end(), col) != known.end()) continue;
    std::string near = util::ClosestMatch(col, known);
    if (!near.empty()) {
      text += fmt::format("  warning: {}: unknown column '{}' (did you mean {}?)\n", util::ShownPath(path),
                          util::Printable(col), near);
    }
  }
  err << text << std::flush;
}

// "missing required column: asin", each column the header lacks at once, each with the
// header nearest to it that is none of our columns: "missing required columns: asin (did you
// mean asn?), weight_g". Empty when none is missing.
std::string MissingColumns(const std::vector<std::string>& required, const std::map<std::string, size_t>& cols,
                           const Record& header, const std::vector<std::string>& known) {
  std::vector<std::string> others;
  for (const auto& name : header) {
    std::string col = util::AsciiLower(util::TrimSpace(name));
    if (std::find(known.begin(), known.end(), col) == known.end()) others.push_back(col);
  }
  std::vector<std::string> missing;
  for (const auto& column : required) {
    if (cols.count(column) > 0) continue;
    std::string near = util::ClosestMatch(column, others);
    missing.push_back(near.empty() ? column : fmt::format("{} (did you mean {}?)", column, near));
  }
  if (missing.empty()) return "";
  return fmt::format("missing required column{}: {}", missing.size() == 1 ? "" : "s", fmt::join(missing, ", "));
}

// "  note: p.csv: numbers written as ..." once per file, after the rows are read.
void NoteRewrittenNumbers(const std::string& path, size_t rows, std::ostream& err) {
  if (rows == 0) return;
  err << fmt::format(
             "  note: {}: numbers written as 1,280, ¥1,280 or in full-width digits read as plain numbers "
             "({} row{})\n",
             util::ShownPath(path), rows, rows == 1 ? "" : "s")
      << std::flush;
}

// "duplicate ASIN B000000001 on lines 2, 5" for each ASIN on more than one row, in the order of
// their first lines, with ": only line 2 is used" when `first_used`. `rows` holds ASIN and line.
std::vector<std::string> DuplicateASINs(std::vector<std::pair<std::string_view, size_t>> rows,
                                        bool first_used = false) {
  std::sort(rows.begin(), rows.end());
  std::vector<std::pair<size_t, std::string>> found;
  for (size_t i = 0, j; i < rows.size(); i = j) {
    std::string lines = std::to_string(rows[i].second);
    for (j = i + 1; j < rows.size() && rows[j].first == rows[i].first; ++j)
      lines += ", " + std::to_string(rows[j].second);
    if (j - i > 1)
      found.emplace_back(rows[i].second,
                         fmt::format("duplicate ASIN {} on lines {}{}", rows[i].first, lines,
                                     first_used ? fmt::format(": only line {} is used", rows[i].second) : ""));
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> texts;
  for (auto& f : found) texts.push_back(std::move(f.second));
  return texts;
}

// "CSV must have a header row and at least one data row", naming the file.
std::string NoRowsError(const std::string& path, size_t records) {
  return fmt::format("CSV must have a header row and at least one data row ({} {})", util::ShownPath(path),
                     records == 0 ? "is empty" : "has only its header");
}

const std::vector<std::string>& ResearchColumns() {
  static const std::vector<std::string> columns = {
      "asin",     "amazon_price_jpy", "shopee_product_name", "shopee_category_id", "shopee_category",
      "weight_g", "title_jp"};
  return columns;
}

// The research CSV's records, header first.
std::vector<Record> ReadResearchRecords(const std::string& path, std::ostream& err) {
  std::string data;
  try {
    data = util::ReadFile(path, kMaxCSVBytes);
  } catch (const std::exception& e) {
    throw Wrap("opening input CSV", e);
  }
  std::vector<Record> records;
  try {
    Decoded text = DecodeText(std::move(data), path, err);
    ForEachCSVRecord(
        text.text,
        [&](const Record& rec, size_t index) {
          if (index == 0) CheckSeparator(rec, {"shopee_product_name", "asin", "amazon_price_jpy"});
          records.push_back(rec);
        },
        text.separator);
  } catch (const std::exception& e) {
    throw Wrap("reading input CSV", e);
  }
  if (records.size() < 2) throw Error(NoRowsError(path, records.size()));
  return records;
}

class Row {
 public:
  Row(const std::map<std::string, size_t>& cols, const Record& rec) : cols_(cols), rec_(rec) {}
  bool Has(const std::string& col) const { return cols_.count(col) > 0; }
  std::string Get(const std::string& col) const {
    auto it = cols_.find(col);
    return it == cols_.end() ? "" : std::string(util::TrimSpace(rec_[it->second]));
  }

 private:
  const std::map<std::string, size_t>& cols_;
  const Record& rec_;
};

// One valid row of the product CSV, its fields trimmed; the texts view the row being read.
struct ProductRow {
  std::string_view asin, name, category, japanese_name;
  int64_t price = 0, weight = 0, category_id = 0;
  bool rewritten = false;  // a number was written as a spreadsheet shows it
};

constexpr size_t kNoColumn = static_cast<size_t>(-1);

const std::vector<std::string>& ProductColumnNames() {
  static const std::vector<std::string> columns = {"asin",
                                                   "amazon_price_jpy",
                                                   "weight_g",
                                                   "shopee_product_name",
                                                   "shopee_category",
                                                   "category",
                                                   "shopee_category_id",
                                                   "category_id",
                                                   "title_jp"};
  return columns;
}

// Positions of the product CSV's columns, resolved once from the header.
struct ProductColumns {
  size_t asin = kNoColumn, price = kNoColumn, weight = kNoColumn, name = kNoColumn;
  size_t category = kNoColumn, category_id = kNoColumn, japanese_name = kNoColumn;
  std::string missing;  // the error naming every required column that is absent

  explicit ProductColumns(const Record& header) {
    auto cols = ColumnTable(header);
    auto at = [&](const char* col) {
      auto it = cols.find(col);
      return it == cols.end() ? kNoColumn : it->second;
    };
    asin = at("asin");
    price = at("amazon_price_jpy");
    weight = at("weight_g");
    name = at("shopee_product_name");
    category = at("shopee_category") != kNoColumn ? at("shopee_category") : at("category");
    category_id = at("shopee_category_id") != kNoColumn ? at("shopee_category_id") : at("category_id");
    japanese_name = at("title_jp");
    missing = MissingColumns({"asin", "amazon_price_jpy", "weight_g", "shopee_product_name"}, cols, header,
                             ProductColumnNames());
  }
};

std::string_view Field(const Record& rec, size_t pos) {
  return pos == kNoColumn ? std::string_view() : util::TrimSpace(rec[pos]);
}

// CON, NUL, COM1 … name devices on Windows in any folder, so they can name no image folder; a
// run folder made on Linux must open on Windows too, so they are refused everywhere.
bool ReservedOnWindows(std::string_view asin) {
  std::string upper(asin);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  bool numbered = upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0);
  return numbered && upper[3] >= '0' && upper[3] <= '9';
}

// Validates one data row; returns a warning text, or fills `out` and returns empty text.
std::string ReadRow(const ProductColumns& c, const Record& rec, size_t line, ProductRow* out) {
  std::string_view asin = Field(rec, c.asin);
  if (asin.empty()) return fmt::format("line {}: empty ASIN", line);
  // The ASIN becomes part of file paths, addresses and object keys.
  for (char ch : asin) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) return fmt::format("line {}: invalid ASIN '{}'", line, asin);
  }
  if (ReservedOnWindows(asin)) {
    return fmt::format("line {}: invalid ASIN '{}' (Windows keeps the name for a device)", line, asin);
  }
  bool price_rewritten = false, weight_rewritten = false;
  std::string_view price = Field(rec, c.price);
  auto price_v = ParseAmount(price, true, &price_rewritten);
  // A cost of 0 is a missing cost: priced, it would list the product for Shopee's fees alone.
  if (price.empty()) return fmt::format("line {}: {} has no amazon_price_jpy: left out", line, asin);
  if (!price_v) return fmt::format("line {}: invalid amazon_price_jpy '{}'", line, price);
  if (*price_v <= 0)
    return fmt::format("line {}: {} has amazon_price_jpy {}, no cost to price from: left out", line, asin, *price_v);
  std::string_view weight = Field(rec, c.weight);
  auto weight_v = ParseAmount(weight, false, &weight_rewritten);
  if (!weight_v) return fmt::format("line {}: invalid weight_g '{}'", line, weight);
  std::string_view name = Field(rec, c.name);
  if (name.empty()) return fmt::format("line {}: empty shopee_product_name", line);

  out->asin = asin;
  out->price = *price_v;
  out->weight = *weight_v;
  out->rewritten = price_rewritten || weight_rewritten;
  out->name = name;
  out->category = Field(rec, c.category);
  out->japanese_name = Field(rec, c.japanese_name);
  out->category_id = 0;
  if (c.category_id != kNoColumn) out->category_id = util::ParseInt(Field(rec, c.category_id)).value_or(0);
  return "";
}

void FillProduct(const ProductRow& row, const std::string& base_url, model::Product* out) {
  out->ASIN = row.asin;
  out->AmazonPriceJPY = row.price;
  out->WeightG = row.weight;
  out->ShopeeProductName = row.name;
  out->Category = row.category;
  out->ShopeeCategoryID = row.category_id;
  out->JapaneseName = row.japanese_name;
  out->AmazonURL.reserve(base_url.size() + 4 + row.asin.size());
  out->AmazonURL.append(base_url).append("/dp/").append(row.asin);
}

// A list of a hundred thousand products takes tens of megabytes; asking for huge pages lets
// the kernel hand them out 2 MB at a time instead of 4 KB.
void AdviseHugePages([[maybe_unused]] void* start, [[maybe_unused]] size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kHuge = 2u << 20;
  uintptr_t begin = (reinterpret_cast<uintptr_t>(start) + kHuge - 1) & ~(kHuge - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

// The list grows by doubling with the rows actually read (never by a guess from the file's
// size, which a file of blank lines inflates), with the advice given before the records move.
model::Product& AppendProduct(std::vector<model::Product>* products) {
  if (products->size() == products->capacity()) {
    std::vector<model::Product> bigger;
    bigger.reserve(std::max<size_t>(1024, products->capacity() * 2));
    AdviseHugePages(bigger.data(), bigger.capacity() * sizeof(model::Product));
    std::move(products->begin(), products->end(), std::back_inserter(bigger));
    products->swap(bigger);
  }
  return products->emplace_back();
}

void PrintWarnings(const std::vector<std::string>& warnings, std::ostream& err) {
  if (warnings.empty()) return;
  std::string text = fmt::format("CSV validation warnings ({} issues):\n", warnings.size());
  for (const auto& w : warnings) text += fmt::format("  - {}\n", util::Printable(w));
  err << text << std::flush;
}

// Reads and checks the product CSV: calls `on_row` with each valid row in file order, then
// prints the warnings. `asin_of(i)` gives back the ASIN of the i-th row passed on, for the
// duplicate check at the end.
void ReadProductRows(const std::string& path, std::ostream& err, const std::function<void(const ProductRow&)>& on_row,
                     const std::function<std::string_view(size_t)>& asin_of) {
  std::string data;
  try {
    data = util::ReadFile(path, kMaxCSVBytes);
  } catch (const std::exception& e) {
    throw Wrap("opening CSV", e);
  }
  // Rows are checked as they are parsed; a fault anywhere in the file still fails the whole
  // read before any column or row is judged.
  std::optional<ProductColumns> cols;
  std::optional<Record> header;
  std::vector<size_t> lines;  // the line of each product, for the duplicate check
  std::unordered_set<std::string> seen;
  std::vector<std::pair<std::string, size_t>> refused;  // the later rows of an ASIN, with their lines
  std::vector<std::string> warnings;
  size_t count = 0, rewritten = 0, lowered = 0;
  std::string upper;  // the ASIN of the row in hand, in upper case
  try {
    Decoded text = DecodeText(std::move(data), path, err);
    ProductRow row;
    ForEachCSVRecord(
        text.text,
        [&](const Record& rec, size_t index) {
          count = index + 1;
          if (index == 0) {
            CheckSeparator(rec, {"asin", "amazon_price_jpy", "weight_g", "shopee_product_name"});
            cols.emplace(rec);
            header = rec;
            return;
          }
          if (!cols->missing.empty()) return;
          std::string warning = ReadRow(*cols, rec, index + 1, &row);
          if (!warning.empty()) {
            warnings.push_back(std::move(warning));
            return;
          }
          if (row.rewritten) ++rewritten;
          // Windows names b0abc and B0ABC the same image folder: one product, as on Amazon.
          if (std::any_of(row.asin.begin(), row.asin.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
            upper.assign(row.asin);
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            row.asin = upper;
            ++lowered;
          }
          // One row per product: the results are kept by ASIN, so a later row's price or title
          // would be written on the first row too.
          if (!seen.emplace(row.asin).second) {
            refused.emplace_back(std::string(row.asin), index + 1);
            return;
          }
          on_row(row);
          lines.push_back(index + 1);
        },
        text.separator);
  } catch (const std::exception& e) {
    throw Wrap("reading CSV", e);
  }
  if (count < 2) throw Error(NoRowsError(path, count));
  WarnMistypedColumns(*header, ProductColumnNames(), path, err);
  if (!cols->missing.empty()) throw Error(cols->missing);
  NoteRewrittenNumbers(path, rewritten, err);
  if (lowered > 0) {
    err << fmt::format("  note: {}: ASINs read in upper case, as Amazon writes them ({} row{})\n",
                       util::ShownPath(path), lowered, lowered == 1 ? "" : "s");
  }
  std::vector<std::pair<std::string_view, size_t>> rows;
  std::set<std::string_view> twice;
  for (const auto& [asin, line] : refused) rows.emplace_back(asin, line), twice.insert(asin);
  for (size_t i = 0; i < lines.size() && !twice.empty(); ++i) {
    if (twice.count(asin_of(i)) > 0) rows.emplace_back(asin_of(i), lines[i]);
  }
  for (auto& w : DuplicateASINs(std::move(rows), true)) warnings.push_back(std::move(w));
  PrintWarnings(warnings, err);
  if (lines.empty()) throw Error("no valid products found in CSV");
}

// The text convert writes for a number of the research CSV: the plain number when a
// spreadsheet wrote it with separators, a yen sign or full-width digits, else the text as it
// stands (the product CSV reader then names a bad one with its line).
std::string PlainPrice(const std::string& text, bool* rewritten) {
  bool changed = false;
  auto v = ParseAmount(text, true, &changed);
  if (!v || !changed) return text;
  *rewritten = true;
  return std::to_string(*v);
}

// The research CSV's weight in whole grams, read as a product page's weight is ("1.2kg", "120 g",
// "1,5", "120.5"; a number without a unit is grams), or nothing when the cell states no weight.
std::optional<int64_t> CellWeight(const std::string& text) {
  bool changed = false;
  if (auto v = ParseAmount(text, false, &changed)) return v;
  if (int64_t grams = scrape::parseWeightToGrams(text); grams > 0) return grams;
  static const RE2 kBareNumber(R"(\d+(?:[.,]\d+)?)");
  std::string narrow = util::NarrowWidth(text);
  if (RE2::FullMatch(util::TrimSpace(narrow), kBareNumber)) {
    if (int64_t grams = scrape::parseWeightToGrams(narrow + " g"); grams > 0) return grams;
  }
  return std::nullopt;
}

// The weight convert writes: whole grams, or 0 for none (the product page gives it later). A
// cell that holds something but no weight is added to `unreadable`, never read as 0 silently.
std::string PlainWeight(const std::string& text, size_t line, bool* rewritten, std::vector<std::string>* unreadable) {
  if (text.empty()) return "0";
  std::optional<int64_t> grams = CellWeight(text);
  if (!grams) {
    unreadable->push_back(fmt::format("line {} '{}'", line, text));
    return "0";
  }
  if (*grams <= 0) return "0";
  bool as_spreadsheet = false;  // "1,280" or full-width digits, which the note names
  if (ParseAmount(text, false, &as_spreadsheet) && as_spreadsheet) *rewritten = true;
  return std::to_string(*grams);
}

// A product CSV (as convert writes it: a category column, no Shopee category columns) given
// where a research CSV belongs keeps its categories.
bool IsProductCSV(const std::map<std::string, size_t>& cols) {
  return cols.count("category") > 0 && cols.count("shopee_category") == 0 && cols.count("shopee_category_id") == 0;
}

}  // namespace

std::optional<int64_t> ParseAmount(std::string_view text, bool yen, bool* rewritten) {
  *rewritten = false;
  if (auto v = util::ParseInt(text)) return v;
  // Full-width digits, commas and signs as ASCII; the full-width yen sign lies outside those forms.
  std::string narrow = util::NarrowWidth(text);
  std::string_view s = util::TrimSpace(narrow);
  std::string digits;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    digits += s.front();
    s.remove_prefix(1);
  }
  if (yen) {
    for (std::string_view sign : {"\u00A5", "\uFFE5", "\\"}) {
      if (util::StartsWith(s, sign)) {
        s.remove_prefix(sign.size());
        break;
      }
    }
  }
  // Groups of three digits after the first group of one to three, or digits alone.
  size_t group = 0;
  bool separated = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == ',') {
      if (group == 0 || (separated && group != 3) || group > 3) return std::nullopt;
      separated = true;
      group = 0;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    digits += c;
    ++group;
  }
  if (group == 0 || (separated && group != 3)) return std::nullopt;
  auto v = util::ParseInt(digits);
  if (v) *rewritten = true;
  return v;
}

std::vector<model::Product> ReadCSV(const std::string& path, const std::string& amazon_base_url, std::ostream& err) {
  std::string base = amazon_base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::vector<model::Product> products;
  ReadProductRows(
      path, err, [&](const ProductRow& row) { FillProduct(row, base, &AppendProduct(&products)); },
      [&](size_t i) { return std::string_view(products[i].ASIN); });
  return products;
}

void ProductNames::Add(std::string_view asin, std::string_view name) {
  constexpr size_t kBlock = 1 << 20;
  size_t need = asin.size() + name.size();
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < need) {
    blocks_.emplace_back().reserve(std::max(kBlock, need));
  }
  std::string& block = blocks_.back();
  size_t at = block.size();
  block.append(asin).append(name);
  std::string_view text(block);
  parts_.push_back(text.substr(at, asin.size()));
  parts_.push_back(text.substr(at + asin.size(), name.size()));
}

ProductNames ReadProductNames(const std::string& path, std::ostream& err) {
  ProductNames names;
  ReadProductRows(
      path, err, [&](const ProductRow& row) { names.Add(row.asin, row.name); },
      [&](size_t i) { return names.asin(i); });
  return names;
}

ConvertResult ConvertResearchCSV(const std::string& input_path, const std::string& output_path,
                                 const config::Config& cfg, std::ostream& err) {
  std::vector<Record> records = ReadResearchRecords(input_path, err);
  auto cols = ColumnTable(records[0]);
  WarnMistypedColumns(records[0], ResearchColumns(), input_path, err);
  std::string missing =
      MissingColumns({"shopee_product_name", "asin", "amazon_price_jpy"}, cols, records[0], ResearchColumns());
  if (!missing.empty()) throw Error(missing);
  bool japanese = cols.count("title_jp") > 0;
  bool product_csv = IsProductCSV(cols);
  if (product_csv) {
    err << fmt::format(
        "  note: {} is a product CSV (it has a category column, no shopee_category): its categories "
        "kept as they are\n",
        util::ShownPath(input_path));
  }
  ConvertResult result;
  std::vector<std::string> unreadable_weights;
  size_t rewritten = 0;
  std::vector<std::pair<std::string_view, size_t>> rows;  // ASIN and line of each converted row
  Record header = {"asin", "amazon_price_jpy", "weight_g", "shopee_product_name", "category"};
  if (japanese) header.push_back("title_jp");
  // With the byte-order mark Japanese Excel opens the file as UTF-8 rather than garbling it.
  std::string out = "\xEF\xBB\xBF" + FormatCSVRecord(header);
  for (size_t i = 1; i < records.size(); ++i) {
    Row row(cols, records[i]);
    std::string asin = row.Get("asin");
    if (asin.empty()) {
      ++result.skipped;
      continue;
    }
    std::string category;
    std::string id = row.Has("shopee_category_id") ? row.Get("shopee_category_id") : "";
    if (product_csv) {
      category = row.Get("category");
    } else if (!id.empty() && id != "0") {
      category = id;
    } else if (row.Has("shopee_category")) {
      category = cfg.ReverseLookupCategory(row.Get("shopee_category"));
    }
    bool changed = false;
    Record fields = {asin, PlainPrice(row.Get("amazon_price_jpy"), &changed),
                     PlainWeight(row.Get("weight_g"), i + 1, &changed, &unreadable_weights),
                     row.Get("shopee_product_name"), category};
    if (japanese) fields.push_back(row.Get("title_jp"));
    out += FormatCSVRecord(fields);
    if (changed) ++rewritten;
    rows.emplace_back(util::TrimSpace(records[i][cols.at("asin")]), i + 1);
    ++result.converted;
  }
  if (result.converted == 0) throw Error("no valid products found in research CSV");
  NoteRewrittenNumbers(input_path, rewritten, err);
  if (!unreadable_weights.empty()) {
    err << fmt::format("  warning: {}: {} weight{} that {} no weight, left for the product page to give: {}\n",
                       util::ShownPath(input_path), unreadable_weights.size(),
                       unreadable_weights.size() == 1 ? "" : "s", unreadable_weights.size() == 1 ? "is" : "are",
                       util::Printable(price::ListOf(unreadable_weights)));
  }
  for (const auto& w : DuplicateASINs(std::move(rows))) err << "  warning: " << util::Printable(w) << "\n";
  std::optional<util::AtomicFile> file;
  try {
    file.emplace(output_path);
  } catch (const std::exception& e) {
    throw Wrap("creating output CSV", e);
  }
  try {
    file->Write(out);
    file->Commit();
  } catch (const std::exception& e) {
    throw Wrap("writing output CSV", e);
  }
  return result;
}

}  // namespace marbek::input
