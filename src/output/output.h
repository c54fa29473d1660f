#pragma once
// The workbooks of the export step: the Japanese product list and the Shopee mass-upload
// workbooks, one per template family.

#include <cstdint>
#include <exception>
#include <functional>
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

// A workbook filled and packed in memory, to be saved when its turn comes: export packs its
// workbooks on two threads and saves them in order.
struct PackedWorkbook {
  std::string dir;
  std::string path;
  std::string context;       // of a failure to save: "saving xlsx"
  std::string bytes;
  std::exception_ptr failure;  // packing failed
  std::string filled_lines;  // what filling had to say, printed before saving
  std::string saved_lines;   // printed once saved

  // Creates the directory ("creating output dir: ..."), prints the filling lines, writes the
  // file ("<context>: ...") and prints the saved lines.
  void Save(std::ostream& out) const;
};

using PackJob = std::function<void(PackedWorkbook*)>;

// The product list as WriteExcelList writes it, and one workbook per family with products
// as WriteMassUploadExcel writes them, in the order they are saved.
PackJob ExcelListJob(const std::vector<model::Product>& products, const std::string& dir);
std::vector<PackJob> MassUploadJobs(const std::vector<model::Product>& products, const std::string& dir,
                                    const std::string& config_dir = ".");

// Runs the jobs on this thread and one more; an exception of a job becomes its workbook's
// failure. The products the jobs read must not change meanwhile.
std::vector<PackedWorkbook> PackOnTwoThreads(const std::vector<PackJob>& jobs);

// The template family of a Shopee category ID: "food_beverages", "beauty" or "basic".
std::string templateKindOf(int64_t category_id);

// The template file on disk to prefer for a family (it may not exist): data/template/<kind>.xlsx
// in the source tree the program was built from, beside the configuration, in the working
// directory, in its parent; data/template/<kind>.xlsx when none exists.
std::string findTemplatePath(const std::string& kind, const std::string& config_dir = ".");

std::string formatParentSKU(const model::Product& p);
std::string resolveIngredients(const model::Product& p);

// Excel refuses a workbook whose cell holds more than 32,767 characters (UTF-16 units).
constexpr size_t kMaxCellChars = 32767;

// The longest prefix of `text` that a cell can hold, never ending inside a character.
std::string_view FitCellText(std::string_view text);

}  // namespace marbek::output
