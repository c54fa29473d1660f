#pragma once
// The product CSV reader and the research CSV conversion.

#include <iosfwd>
#include <string>
#include <vector>

#include "config/config.h"
#include "model/model.h"

namespace marbek::input {

// Reads and validates the product CSV (UTF-8, with or without a byte-order mark, or Shift_JIS).
// Bad rows and duplicated ASINs become warnings printed to `err`; throws Error when the file
// cannot be used at all.
std::vector<model::Product> ReadCSV(const std::string& path, const std::string& amazon_base_url,
                                    std::ostream& err);

struct ConvertResult {
  int converted = 0;
  int skipped = 0;
};

// Converts a research CSV into a product CSV at `output_path`. Notices (a Shift_JIS file,
// duplicated ASINs) go to `err`.
ConvertResult ConvertResearchCSV(const std::string& input_path, const std::string& output_path,
                                 const config::Config& cfg, std::ostream& err);

}  // namespace marbek::input
