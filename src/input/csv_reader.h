#pragma once
// The product CSV reader and the research CSV conversion.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "model/model.h"

namespace marbek::input {

// A whole number as spreadsheets write it: "1280", with thousands separators ("1,280"), in
// full-width digits ("１２８０") and, for an amount of yen, after a yen sign ("¥1,280", "￥1,280",
// or "\1,280", which is how a yen sign of a Shift_JIS file reads). `*rewritten` tells whether
// the text was anything but a plain decimal integer. Other text ("1.5", "12,80") gives nothing.
std::optional<int64_t> ParseAmount(std::string_view text, bool yen, bool* rewritten);

// Reads and validates the product CSV (UTF-8, with or without a byte-order mark, Shift_JIS, or
// Excel's tab-separated "Unicode text"). Bad rows, duplicated ASINs and columns whose names look
// mistyped become warnings printed to `err`, as does a note when numbers were written as
// spreadsheets show them; throws Error when the file cannot be used at all. The optional column
// `title_jp` gives the product's Japanese name until its product page gives one.
std::vector<model::Product> ReadCSV(const std::string& path, const std::string& amazon_base_url,
                                    std::ostream& err);

// The ASIN and product name of each product of the CSV, in file order, kept in large blocks of
// text: a hundred thousand of them take a few megabytes, where full product records take tens.
class ProductNames {
 public:
  ProductNames() = default;
  ProductNames(ProductNames&&) = default;
  ProductNames& operator=(ProductNames&&) = default;
  ProductNames(const ProductNames&) = delete;  // the views point into the blocks
  ProductNames& operator=(const ProductNames&) = delete;

  void Add(std::string_view asin, std::string_view name);
  size_t size() const { return parts_.size() / 2; }
  std::string_view asin(size_t i) const { return parts_[2 * i]; }
  std::string_view name(size_t i) const { return parts_[2 * i + 1]; }

 private:
  // Filled up to their capacity, never beyond, so their text stays where it is.
  std::vector<std::string> blocks_;
  std::vector<std::string_view> parts_;  // each ASIN and each name, in blocks_
};

// Reads the product CSV exactly as ReadCSV does (the same checks, warnings and errors) but
// keeps only what the title step needs.
ProductNames ReadProductNames(const std::string& path, std::ostream& err);

struct ConvertResult {
  int converted = 0;
  int skipped = 0;
};

// Converts a research CSV into a product CSV at `output_path`, keeping each row's weight above 0
// and, when the research CSV has the column, its Japanese title (`title_jp`). Notices (a
// Shift_JIS file, duplicated ASINs, mistyped column names, rewritten numbers) go to `err`.
ConvertResult ConvertResearchCSV(const std::string& input_path, const std::string& output_path,
                                 const config::Config& cfg, std::ostream& err);

}  // namespace marbek::input
