// Reads an earlier run's image results (images.json, as bench/export_inputs.py writes it for N
// products) the way export and report read them, and only checks the same text's syntax with
// the JSON parser, the floor of any reading with it. Prints the best of five rounds of each.
//
//   build/results_bench <images.json>
#include <chrono>
#include <cstdio>
#include <string>

#include "model/model.h"
#include "store/store.h"
#include "util/files.h"

namespace {

template <typename Read>
double BestOf(int rounds, Read read) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    read();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: results_bench <images.json>\n");
    return 2;
  }
  const std::string path = argv[1];
  size_t records = 0;
  double read = BestOf(5, [&] { records = marbek::store::ReadRecords<marbek::model::ImageInfo>(path, nullptr).size(); });
  const std::string text = marbek::util::ReadFile(path);
  bool valid = false;
  double syntax = BestOf(5, [&] { valid = marbek::store::Json::accept(text); });
  double mb = static_cast<double>(text.size()) / 1e6;
  std::printf("%zu image results, %.1f MB: read into records in %.3f s; the syntax check alone %.3f s (%.0f MB/s)%s\n",
              records, mb, read, syntax, mb / syntax, valid ? "" : " (not valid JSON)");
  return 0;
}
