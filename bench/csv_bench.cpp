// Reads a generated 100,000-row product CSV and prints rows per second and peak memory.
#include <sys/resource.h>
#include <unistd.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>

#include "input/csv_reader.h"
#include "util/files.h"

int main(int argc, char** argv) {
  // Keep freed memory in the process so that later rounds measure the reader, not the kernel.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  std::string csv = "asin,amazon_price_jpy,weight_g,shopee_product_name,shopee_category,shopee_category_id\n";
  for (int i = 0; i < rows; ++i) {
    csv += "B0" + std::to_string(10000000 + i) + "," + std::to_string(500 + i % 9000) + "," +
           std::to_string(50 + i % 3000) + ",\"Organic Green Tea Powder " + std::to_string(i) +
           "g, Value Pack\",美容・健康," + std::to_string(100600 + i % 300) + "\n";
  }
  std::string path = marbek::util::TempDir() + "/marbek-csv-bench-" + std::to_string(getpid()) + ".csv";
  marbek::util::WriteFile(path, csv);

  // The records returned are large, so a read's cost depends on how fast the machine hands
  // out fresh memory pages; the first round pays that, later rounds reuse freed memory.
  const int rounds = 5;
  double first = 0, rest = 0;
  for (int r = 0; r < rounds; ++r) {
    std::ostringstream err;
    auto start = std::chrono::steady_clock::now();
    size_t n = marbek::input::ReadCSV(path, "https://www.amazon.co.jp", err).size();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (n != static_cast<size_t>(rows)) return 1;
    (r == 0 ? first : rest) += s;
  }
  unlink(path.c_str());

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("csv: %d rows (%.1f MB file): first read %.0f rows/s, later reads %.0f rows/s, peak memory %.1f MB\n",
              rows, csv.size() / 1e6, rows / first, rows * (rounds - 1) / rest, usage.ru_maxrss / 1024.0);
  return 0;
}
