#pragma once
// Cell writing shared by the two workbook writers.

#include <iosfwd>
#include <string_view>

#include "xlsx/xlsx.h"

namespace marbek::output {

// Where a product's cells go: the sheet and the row, and the ASIN that warnings name.
struct RowTarget {
  xlsx::Workbook& wb;
  std::string_view sheet;
  int row;
  std::string_view asin;
  std::ostream& out;
};

// Writes text into column `col` of the row. A text longer than a cell can hold is cut to fit
// and a warning names the ASIN and the column. A failed write is passed over: the workbook is
// saved without that cell.
void PutText(const RowTarget& t, std::string_view col, std::string_view text);
void PutInt(const RowTarget& t, std::string_view col, int64_t value);

}  // namespace marbek::output
