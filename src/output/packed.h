#pragma once
// Workbooks filled and packed apart from their saving, so that several can be made at once.

#include <exception>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "model/model.h"
#include "output/output.h"

namespace marbek::output {

// A workbook filled and packed in memory, to be saved when its turn comes: export packs its
// workbooks on two threads and saves them in order.
struct PackedWorkbook {
  std::string dir;
  std::string path;
  std::string context;  // of a failure to save: "saving xlsx"
  std::string bytes;
  std::exception_ptr failure;  // packing failed
  std::string filled_lines;    // what filling had to say, printed before saving
  std::string saved_lines;     // printed once saved

  // Creates the directory ("creating output dir: ..."), prints the filling lines, writes the
  // file ("<context>: ...") and prints the saved lines.
  void Save(std::ostream& out) const;
};

using PackJob = std::function<void(PackedWorkbook*)>;

// The product list as WriteExcelList writes it, and one workbook per family with products
// as WriteMassUploadExcel writes them, in the order they are saved. `rows`, when given, holds
// one entry per product and receives the row each product is written to.
PackJob ExcelListJob(const std::vector<model::Product>& products, const std::string& dir);
std::vector<PackJob> MassUploadJobs(const std::vector<model::Product>& products, const std::string& dir,
                                    const std::string& config_dir = ".", std::vector<WorkbookRow>* rows = nullptr);

// Runs the jobs on this thread and one more; an exception of a job becomes its workbook's
// failure. The products the jobs read must not change meanwhile.
std::vector<PackedWorkbook> PackOnTwoThreads(const std::vector<PackJob>& jobs);

}  // namespace marbek::output
