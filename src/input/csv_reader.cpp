#include "input/csv_reader.h"

#include <map>
#include <ostream>

#include "input/csv.h"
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

std::vector<Record> ReadRecords(const std::string& path, const char* open_ctx, const char* read_ctx) {
  std::string data;
  try {
    data = util::ReadFile(path);
  } catch (const std::exception& e) {
    throw Wrap(open_ctx, e);
  }
  std::vector<Record> records;
  try {
    records = ParseCSV(data);
  } catch (const std::exception& e) {
    throw Wrap(read_ctx, e);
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

// Validates one data row; returns a warning text, or fills `out` and returns empty text.
std::string ReadRow(const Row& row, int line, const std::string& base_url, model::Product* out) {
  std::string asin = row.Get("asin");
  if (asin.empty()) return fmt::format("line {}: empty ASIN", line);
  // The ASIN becomes part of file paths, addresses and object keys.
  for (char c : asin) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return fmt::format("line {}: invalid ASIN '{}'", line, asin);
  }
  std::string price = row.Get("amazon_price_jpy");
  auto price_v = util::ParseInt(price);
  if (!price_v) return fmt::format("line {}: invalid amazon_price_jpy '{}'", line, price);
  std::string weight = row.Get("weight_g");
  auto weight_v = util::ParseInt(weight);
  if (!weight_v) return fmt::format("line {}: invalid weight_g '{}'", line, weight);
  std::string name = row.Get("shopee_product_name");
  if (name.empty()) return fmt::format("line {}: empty shopee_product_name", line);

  out->ASIN = asin;
  out->AmazonPriceJPY = *price_v;
  out->WeightG = *weight_v;
  out->ShopeeProductName = name;
  if (row.Has("shopee_category")) {
    out->Category = row.Get("shopee_category");
  } else if (row.Has("category")) {
    out->Category = row.Get("category");
  }
  const char* id_col = row.Has("shopee_category_id") ? "shopee_category_id" : row.Has("category_id") ? "category_id" : nullptr;
  if (id_col != nullptr) out->ShopeeCategoryID = util::ParseInt(row.Get(id_col)).value_or(0);
  out->AmazonURL = base_url + "/dp/" + asin;
  return "";
}

}  // namespace

std::vector<model::Product> ReadCSV(const std::string& path, const std::string& amazon_base_url, std::ostream& err) {
  std::vector<Record> records = ReadRecords(path, "opening CSV", "reading CSV");
  auto cols = ColumnTable(records[0]);
  for (const char* required : {"asin", "amazon_price_jpy", "weight_g", "shopee_product_name"}) {
    if (cols.count(required) == 0) throw Error(fmt::format("missing required column: {}", required));
  }
  std::string base = amazon_base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();

  std::vector<model::Product> products;
  std::vector<std::string> warnings;
  for (size_t i = 1; i < records.size(); ++i) {
    model::Product p;
    std::string warning = ReadRow(Row(cols, records[i]), static_cast<int>(i + 1), base, &p);
    if (warning.empty()) {
      products.push_back(std::move(p));
    } else {
      warnings.push_back(std::move(warning));
    }
  }
  if (!warnings.empty()) {
    std::string text = fmt::format("CSV validation warnings ({} issues):\n", warnings.size());
    for (const auto& w : warnings) text += fmt::format("  - {}\n", w);
    err << text << std::flush;
  }
  if (products.empty()) throw Error("no valid products found in CSV");
  return products;
}

ConvertResult ConvertResearchCSV(const std::string& input_path, const std::string& output_path, const config::Config& cfg) {
  std::vector<Record> records = ReadRecords(input_path, "opening input CSV", "reading input CSV");
  auto cols = ColumnTable(records[0]);
  for (const char* required : {"shopee_product_name", "asin", "amazon_price_jpy"}) {
    if (cols.count(required) == 0) throw Error(fmt::format("missing required column: {}", required));
  }
  ConvertResult result;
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
    ++result.converted;
  }
  if (result.converted == 0) throw Error("no valid products found in research CSV");
  try {
    util::WriteFile(output_path, out);
  } catch (const std::exception& e) {
    throw Wrap("creating output CSV", e);
  }
  return result;
}

}  // namespace marbek::input
