#pragma once
// The workbooks of the export step: the Japanese product list and the Shopee mass-upload
// workbooks, one per template family.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"

namespace marbek::output {

// Writes <dir>/product_list.xlsx and prints "  Excel list saved: <path>". Throws
// "creating output dir: ..." or "saving xlsx: ...".
void WriteExcelList(const std::vector<model::Product>& products, const std::string& dir, std::ostream& out);

// Writes one mass-upload workbook per family that has products, each value in the column whose
// row-1 key is its key. Throws "creating output dir: ..." or "saving mass upload xlsx: ...";
// workbooks saved before a failure stay. `config_dir` is the directory of the configuration
// file, beside which `marbek templates --install` puts templates.
void WriteMassUploadExcel(const std::vector<model::Product>& products, const std::string& dir, std::ostream& out,
                          const std::string& config_dir = ".");

// Where a product went: the mass-upload workbook's file name and the sheet row (from 1).
struct WorkbookRow {
  std::string workbook;
  int row = 0;
};

// The export's workbooks: the product list, then one mass-upload workbook per family, filled
// and packed on two threads, saved in that order. Throws "writing Excel: ..." when the list
// cannot be written (no mass-upload workbook is saved then) and "writing Mass Upload Excel: ..."
// when a mass-upload workbook cannot (those saved before it stay). Returns each product's row,
// in the order of `products`.
std::vector<WorkbookRow> WriteExportWorkbooks(const std::vector<model::Product>& products, const std::string& dir,
                                              std::ostream& out, const std::string& config_dir = ".");

// The template family of a Shopee category ID: "food_beverages", "beauty" or "basic".
std::string templateFamilyOf(int64_t category_id);

// The template file on disk to prefer for a family (it may not exist): data/template/<family>.xlsx
// beside the configuration, in the working directory, in its parent; data/template/<family>.xlsx
// when none exists.
std::string findTemplatePath(const std::string& family, const std::string& config_dir = ".");

// The stock a product is listed with: 0 when its page showed it out of stock, so that Shopee
// takes no orders the seller cannot fill; otherwise 50. A product whose page was never read
// (no images result) keeps 50: its stock is unknown, and listing it as sold out would hide
// every product of a run that skipped the images step.
int64_t ListedStock(const model::Product& p);

// The description cell: the description (the title when there is none), and the JAN code on a
// line of its own after a blank line.
std::string DescriptionCell(const model::Product& p);

std::string formatParentSKU(const model::Product& p);
std::string resolveIngredients(const model::Product& p);

// True for a valid EAN-13 or EAN-8 (a JAN code is one): digits only, 13 or 8 of them, the last
// the check digit of the others. Shopee's GTIN column takes nothing else.
bool IsEAN(std::string_view code);

// Excel refuses a workbook whose cell holds more than 32,767 characters (UTF-16 units).
constexpr size_t kMaxCellChars = 32767;

// The longest prefix of `text` that a cell can hold, never ending inside a character.
std::string_view FitCellText(std::string_view text);

}  // namespace marbek::output
