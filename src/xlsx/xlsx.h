#pragma once
// The workbook layer: an XLSX package held in memory, edited surgically. Only the parts that
// an edit touches (a worksheet, the workbook part on a rename, the styles part) are written
// anew on save; every other part of the package is written back byte for byte.
//
// Text cells are stored as inline strings, never as formulas, so a title that begins with "="
// stays text. A carriage return is written as the reference "&#13;", which every XML reader
// keeps; characters that XML 1.0 cannot hold at all are written the way Excel writes them
// ("_x0001_").

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace marbek::xlsx {

class Workbook {
 public:
  // Throws marbek::Error when the file cannot be read or holds no workbook: not a zip, a
  // package larger than kMaxPackageBytes unpacked, an entry name that leads outside the
  // package, or a listed sheet without its part.
  static Workbook Open(const std::string& path);
  static Workbook OpenBytes(std::string_view bytes);
  // A new workbook with one empty sheet, "Sheet1".
  static Workbook New();

  Workbook(Workbook&&) noexcept;
  Workbook& operator=(Workbook&&) noexcept;
  ~Workbook();

  // Sheet names in workbook order.
  std::vector<std::string> SheetNames() const;
  bool HasSheet(std::string_view name) const;
  // Opens the sheet for editing now, rather than at the first cell written, so that a damaged
  // sheet shows before any work is done. Throws Error when the sheet does not exist or its part
  // does not parse as a worksheet.
  void OpenSheet(std::string_view name);
  void RenameSheet(std::string_view from, std::string_view to);

  // Cell setters take an address such as "AZ7". They throw Error for an unknown sheet or a
  // bad address.
  void SetText(std::string_view sheet, std::string_view cell, std::string_view text);
  void SetInt(std::string_view sheet, std::string_view cell, int64_t value);
  void SetStyle(std::string_view sheet, std::string_view cell, int style);

  // The texts of one row, index 0 being column A, up to the row's last cell; empty when the
  // row does not exist. Shared and inline strings give their text, other cells the value as
  // stored. Throws Error as OpenSheet does.
  std::vector<std::string> RowTexts(std::string_view sheet, int row);
  // The texts of one column ("A") in every row that the sheet holds, in row order; empty
  // where a row has no such cell.
  std::vector<std::string> ColumnTexts(std::string_view sheet, std::string_view column);

  // The numbers of the rows that the sheet holds, in order.
  std::vector<int> RowNumbers(std::string_view sheet);
  // Removes the rows from `row` to the end of the sheet with their cells; the sheet's
  // <dimension> then ends before them. Throws Error as OpenSheet does, or for a row number out
  // of range.
  void DropRowsFrom(std::string_view sheet, int row);

  // Registers a cell style whose only setting is a bold font; returns its style index.
  int AddBoldStyle();

  // Width, in character units, of columns first..last (letters, inclusive).
  void SetColumnWidth(std::string_view sheet, std::string_view first, std::string_view last, double width);

  std::string SaveBytes();
  // Writes the package to `path`, replacing a file of that name.
  void Save(const std::string& path);

 private:
  struct Impl;
  explicit Workbook(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Column letters to number ("A" is 1, "AZ" 52); 0 for anything that is not 1 to 3 letters
// within XFD.
int ColumnNumber(std::string_view letters);
std::string ColumnLetters(int number);
// "AZ" and 7 give "AZ7".
std::string CellName(std::string_view column, int row);

// Text as a cell holds it: C0 controls other than tab, line feed and carriage return, U+FFFE and U+FFFF become
// "_xHHHH_", a literal "_xHHHH_" gets its underscore escaped ("_x005F_"), and bytes that are
// not UTF-8 become U+FFFD.
std::string EscapeCellText(std::string_view text);
// The reverse: "_xHHHH_" back to its character.
std::string UnescapeCellText(std::string_view text);

}  // namespace marbek::xlsx
