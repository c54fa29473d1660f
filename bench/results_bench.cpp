// Reads an earlier run's image results (images.json, as bench/export_inputs.py writes it for N
// products) the way export and report read them (simdjson straight into records), and only
// parses the same text with simdjson and checks its syntax with nlohmann/json, the floors of a
// reading with either. Prints the best of five rounds of each.
//
//   build/results_bench <images.json>
#include <chrono>
#include <cstdio>
#include <string>

#include <simdjson.h>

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
  double read =
      BestOf(5, [&] { records = marbek::store::ReadRecords<marbek::model::ImageInfo>(path, nullptr).size(); });
  const std::string text = marbek::util::ReadFile(path);
  bool valid = false;
  double syntax = BestOf(5, [&] { valid = marbek::store::Json::accept(text); });
  simdjson::dom::parser parser;
  double parse = BestOf(5, [&] { valid = valid && parser.parse(text).error() == simdjson::SUCCESS; });
  double mb = static_cast<double>(text.size()) / 1e6;
  std::printf(
      "%zu image results, %.1f MB: read into records in %.3f s; simdjson's parse alone %.3f s; nlohmann/json's "
      "syntax check alone %.3f s (%.0f MB/s)%s\n",
      records, mb, read, parse, syntax, mb / syntax, valid ? "" : " (not valid JSON)");
  return 0;
}
