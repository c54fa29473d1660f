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

#include "input/csv.h"
#include "util/encoding.h"
#include "util/error.h"
#include "util/files.h"
#include "util/text.h"

namespace marbek::input {

namespace {

// Header names lower-cased and trimmed to positions; a later duplicate wins.
std::map<std::string, size_t> ColumnTable(const Record& header) {
  std::map<std::string, size_t> cols;
  for (size_t i = 0; i < header.size(); ++i) cols[util::AsciiLower(util::TrimSpace(header[i]))] = i;
  return cols;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The file's text as UTF-8: without the byte-order mark that Excel's "CSV UTF-8" puts first,
// and converted when it is Shift_JIS, as Japanese Excel's plain "CSV" saves it. A file with the
// mark says it is UTF-8, so a fault in it is not taken for Shift_JIS.
std::string DecodeText(std::string data, const std::string& path, std::ostream& err) {
  size_t mark = util::StartsWith(data, kByteOrderMark) ? kByteOrderMark.size() : 0;
  data.erase(0, mark);
  size_t bad = util::FindInvalidUTF8(data);
  if (bad == std::string::npos) return data;
  if (auto text = mark == 0 ? util::DecodeCP932(data) : std::nullopt) {
    err << fmt::format("reading {} as Shift_JIS\n", path) << std::flush;
    return std::move(*text);
  }
  auto line = std::count(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(bad), '\n') + 1;
  throw Error(fmt::format("line {} (byte offset {}): neither UTF-8 nor Shift_JIS text", line, bad + mark));
}

// Excel writes ';' between columns where ',' is the decimal mark; the header then reads as one
// column holding every name.
void CheckSeparator(const Record& header, std::initializer_list<const char*> required) {
  if (header.size() != 1 || header[0].find(';') == std::string::npos) return;
  std::set<std::string> names;
  std::string_view text = header[0];
  for (size_t start = 0;;) {
    size_t cut = text.find(';', start);
    names.insert(util::AsciiLower(util::TrimSpace(text.substr(start, cut - start))));
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  for (const char* name : required) {
    if (names.count(name) == 0) return;
  }
  throw Error("the file uses ';' between columns; save it with ',' between columns");
}

// "duplicate ASIN B000000001 on lines 2, 5" for each ASIN on more than one row, in the order of
// their first lines. `rows` holds ASIN and line in file order.
std::vector<std::string> DuplicateASINs(std::vector<std::pair<std::string_view, size_t>> rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<size_t, std::string>> found;
  for (size_t i = 0, j; i < rows.size(); i = j) {
    std::string lines = std::to_string(rows[i].second);
    for (j = i + 1; j < rows.size() && rows[j].first == rows[i].first; ++j) lines += ", " + std::to_string(rows[j].second);
    if (j - i > 1) found.emplace_back(rows[i].second, fmt::format("duplicate ASIN {} on lines {}", rows[i].first, lines));
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> texts;
  for (auto& f : found) texts.push_back(std::move(f.second));
  return texts;
}

// The research CSV's records, header first.
std::vector<Record> ReadResearchRecords(const std::string& path, std::ostream& err) {
  std::string data;
  try {
    data = util::ReadFile(path);
  } catch (const std::exception& e) {
    throw Wrap("opening input CSV", e);
  }
  std::vector<Record> records;
  try {
    data = DecodeText(std::move(data), path, err);
    ForEachCSVRecord(data, [&](const Record& rec, size_t index) {
      if (index == 0) CheckSeparator(rec, {"shopee_product_name", "asin", "amazon_price_jpy"});
      records.push_back(rec);
    });
  } catch (const std::exception& e) {
    throw Wrap("reading input CSV", e);
  }
  if (records.size() < 2) throw Error("CSV must have a header row and at least one data row");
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
  std::string_view asin, name, category;
  int64_t price = 0, weight = 0, category_id = 0;
};

constexpr size_t kNoColumn = static_cast<size_t>(-1);

// Positions of the product CSV's columns, resolved once from the header.
struct ProductColumns {
  size_t asin = kNoColumn, price = kNoColumn, weight = kNoColumn, name = kNoColumn;
  size_t category = kNoColumn, category_id = kNoColumn;
  std::string missing;  // the first required column that is absent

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
    const std::pair<const char*, size_t> required[] = {
        {"asin", asin}, {"amazon_price_jpy", price}, {"weight_g", weight}, {"shopee_product_name", name}};
    for (const auto& [col, pos] : required) {
      if (pos == kNoColumn) {
        missing = col;
        break;
      }
    }
  }
};

std::string_view Field(const Record& rec, size_t pos) {
  return pos == kNoColumn ? std::string_view() : util::TrimSpace(rec[pos]);
}

// Validates one data row; returns a warning text, or fills `out` and returns empty text.
std::string ReadRow(const ProductColumns& c, const Record& rec, size_t line, ProductRow* out) {
  std::string_view asin = Field(rec, c.asin);
  if (asin.empty()) return fmt::format("line {}: empty ASIN", line);
  // The ASIN becomes part of file paths, addresses and object keys.
  for (char ch : asin) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) return fmt::format("line {}: invalid ASIN '{}'", line, asin);
  }
  std::string_view price = Field(rec, c.price);
  auto price_v = util::ParseInt(price);
  if (!price_v) return fmt::format("line {}: invalid amazon_price_jpy '{}'", line, price);
  std::string_view weight = Field(rec, c.weight);
  auto weight_v = util::ParseInt(weight);
  if (!weight_v) return fmt::format("line {}: invalid weight_g '{}'", line, weight);
  std::string_view name = Field(rec, c.name);
  if (name.empty()) return fmt::format("line {}: empty shopee_product_name", line);

  out->asin = asin;
  out->price = *price_v;
  out->weight = *weight_v;
  out->name = name;
  out->category = Field(rec, c.category);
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
  for (const auto& w : warnings) text += fmt::format("  - {}\n", w);
  err << text << std::flush;
}

// Reads and checks the product CSV: calls `on_row` with each valid row in file order, then
// prints the warnings. `asin_of(i)` gives back the ASIN of the i-th row passed on, for the
// duplicate check at the end.
void ReadProductRows(const std::string& path, std::ostream& err, const std::function<void(const ProductRow&)>& on_row,
                     const std::function<std::string_view(size_t)>& asin_of) {
  std::string data;
  try {
    data = util::ReadFile(path);
  } catch (const std::exception& e) {
    throw Wrap("opening CSV", e);
  }
  // Rows are checked as they are parsed; a fault anywhere in the file still fails the whole
  // read before any column or row is judged.
  std::optional<ProductColumns> cols;
  std::vector<size_t> lines;  // the line of each product, for the duplicate check
  std::vector<std::string> warnings;
  size_t count = 0;
  try {
    data = DecodeText(std::move(data), path, err);
    ProductRow row;
    ForEachCSVRecord(data, [&](const Record& rec, size_t index) {
      count = index + 1;
      if (index == 0) {
        CheckSeparator(rec, {"asin", "amazon_price_jpy", "weight_g", "shopee_product_name"});
        cols.emplace(rec);
        return;
      }
      if (!cols->missing.empty()) return;
      std::string warning = ReadRow(*cols, rec, index + 1, &row);
      if (!warning.empty()) {
        warnings.push_back(std::move(warning));
        return;
      }
      on_row(row);
      lines.push_back(index + 1);
    });
  } catch (const std::exception& e) {
    throw Wrap("reading CSV", e);
  }
  if (count < 2) throw Error("CSV must have a header row and at least one data row");
  if (!cols->missing.empty()) throw Error(fmt::format("missing required column: {}", cols->missing));
  // The same product twice is listed twice; the rows are still read, as the seller may mean it.
  std::vector<std::pair<std::string_view, size_t>> rows;
  rows.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) rows.emplace_back(asin_of(i), lines[i]);
  for (auto& w : DuplicateASINs(std::move(rows))) warnings.push_back(std::move(w));
  PrintWarnings(warnings, err);
  if (lines.empty()) throw Error("no valid products found in CSV");
}

}  // namespace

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

ConvertResult ConvertResearchCSV(const std::string& input_path, const std::string& output_path, const config::Config& cfg,
                                 std::ostream& err) {
  std::vector<Record> records = ReadResearchRecords(input_path, err);
  auto cols = ColumnTable(records[0]);
  for (const char* required : {"shopee_product_name", "asin", "amazon_price_jpy"}) {
    if (cols.count(required) == 0) throw Error(fmt::format("missing required column: {}", required));
  }
  ConvertResult result;
  std::vector<std::pair<std::string_view, size_t>> rows;  // ASIN and line of each converted row
  std::string out = FormatCSVRecord({"asin", "amazon_price_jpy", "weight_g", "shopee_product_name", "category"});
  for (size_t i = 1; i < records.size(); ++i) {
    Row row(cols, records[i]);
    std::string asin = row.Get("asin");
    if (asin.empty()) {
      ++result.skipped;
      continue;
    }
    std::string category;
    std::string id = row.Has("shopee_category_id") ? row.Get("shopee_category_id") : "";
    if (!id.empty() && id != "0") {
      category = id;
    } else if (row.Has("shopee_category")) {
      category = cfg.ReverseLookupCategory(row.Get("shopee_category"));
    }
    out += FormatCSVRecord({asin, row.Get("amazon_price_jpy"), "0", row.Get("shopee_product_name"), category});
    rows.emplace_back(util::TrimSpace(records[i][cols.at("asin")]), i + 1);
    ++result.converted;
  }
  if (result.converted == 0) throw Error("no valid products found in research CSV");
  for (const auto& w : DuplicateASINs(std::move(rows))) err << "  warning: " << w << "\n";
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
