#include <fmt/format.h>

#include <ostream>

#include "output/cells.h"
#include "output/output.h"
#include "util/text.h"

namespace marbek::output {

std::string_view FitCellText(std::string_view text) {
  if (text.size() <= kMaxCellChars) return text;  // no character takes fewer bytes than UTF-16 units
  size_t units = 0;
  for (size_t i = 0, len = 0; i < text.size(); i += len) {
    char32_t r = util::DecodeRune(text, i, &len);
    // A character beyond the basic plane takes two UTF-16 units (a surrogate pair); it is kept
    // whole or not at all.
    units += r >= 0x10000 ? 2 : 1;
    if (units > kMaxCellChars) return text.substr(0, i);
  }
  return text;
}

void PutText(const RowTarget& t, std::string_view col, std::string_view text) {
  std::string_view fitted = FitCellText(text);
  if (fitted.size() < text.size()) {
    t.out << fmt::format("  warning: ASIN {}: text for column {} is longer than {} characters, cut to fit the cell\n",
                         t.asin, col, kMaxCellChars);
  }
  try {
    t.wb.SetText(t.sheet, xlsx::CellName(col, t.row), fitted);
  } catch (const std::exception&) {
  }
}

void PutInt(const RowTarget& t, std::string_view col, int64_t value) {
  try {
    t.wb.SetInt(t.sheet, xlsx::CellName(col, t.row), value);
  } catch (const std::exception&) {
  }
}

}  // namespace marbek::output
