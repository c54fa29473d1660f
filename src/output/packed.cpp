/*
 * Fills and packs the export's workbooks in memory on two threads, then saves them one by one in
 * job order. Jobs write only into their own PackedWorkbook and the shared row list, so the output
 * stream is left to the calling thread. A packing error waits inside its workbook until Save
 * rethrows it.
 */
#include <atomic>
#include <ostream>
#include <thread>

#include "output/output.h"
#include "output/packed.h"
#include "util/error.h"
#include "util/files.h"

namespace marbek::output {

void PackedWorkbook::Save(std::ostream& out) const {
  try {
    util::MakeDirs(dir);
  } catch (const std::exception& e) {
    throw Wrap("creating output dir", e);
  }
  out << filled_lines;
  try {
    if (failure) std::rethrow_exception(failure);
    util::WriteFile(path, bytes);
  } catch (const std::exception& e) {
    throw Wrap(context, e);
  }
  out << saved_lines;
}

std::vector<PackedWorkbook> PackOnTwoThreads(const std::vector<PackJob>& jobs) {
  std::vector<PackedWorkbook> books(jobs.size());
  // Both threads claim indexes from this counter, so no book is written twice; with three jobs
  // they get 0, 1 and 2, then 3 and 4 end the loops.
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
      try {
        jobs[i](&books[i]);
      } catch (...) {
        books[i].failure = std::current_exception();
      }
    }
  };
  std::thread other(work);
  work();
  other.join();
  return books;
}

std::vector<WorkbookRow> WriteExportWorkbooks(const std::vector<model::Product>& products, const std::string& dir,
                                              std::ostream& out, const std::string& config_dir) {
  // Sized before the jobs exist, because they fill it through a pointer.
  std::vector<WorkbookRow> rows(products.size());
  std::vector<PackJob> jobs = {ExcelListJob(products, dir)};
  for (auto& job : MassUploadJobs(products, dir, config_dir, &rows)) jobs.push_back(std::move(job));
  std::vector<PackedWorkbook> books = PackOnTwoThreads(jobs);
  try {
    books.front().Save(out);
  } catch (const std::exception& e) {
    throw Wrap("writing Excel", e);
  }
  try {
    for (size_t i = 1; i < books.size(); ++i) books[i].Save(out);
  } catch (const std::exception& e) {
    throw Wrap("writing Mass Upload Excel", e);
  }
  return rows;
}

}  // namespace marbek::output
