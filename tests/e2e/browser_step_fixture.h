#pragma once
// Shared set-up of the end-to-end runs of the browser steps: a working directory with a
// configuration, a product CSV and the environment the real Chromium needs here.

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/cli_runner.h"
#include "util/files.h"

namespace marbek::testing {

struct StepRun {
  TempDir dir;

  // config.yaml with the given extra lines; output goes to "out".
  void Config(const std::string& extra) const {
    dir.Write("config.yaml", "output_dir: out\nrequest_interval_ms: 10\n" + extra);
  }

  void Products(const std::vector<std::string>& asins) const {
    std::string csv = "asin,amazon_price_jpy,weight_g,shopee_product_name,category\n";
    for (size_t i = 0; i < asins.size(); ++i) {
      csv += asins[i] + "," + std::to_string(1000 * (i + 1)) + "," + std::to_string(100 * (i + 1)) + ",Item " +
             std::to_string(i + 1) + ",Food\n";
    }
    dir.Write("products.csv", csv);
  }

  // `more` follows the command's arguments; `signal_when` and `signal` as in CliOptions.
  CliResult Run(const std::string& command, std::map<std::string, std::string> env = {},
                const std::vector<std::string>& more = {},
                std::function<bool(const std::string&)> signal_when = nullptr, int signal = 2) const {
    env.emplace("CHROMIUM_NO_SANDBOX", "1");  // the tests run as root
    env.emplace("TMPDIR", dir.path());        // browser profiles land here
    env.emplace("XDG_CACHE_HOME", dir.Path("cache"));
    std::vector<std::string> args = {command, "--input", "products.csv"};
    args.insert(args.end(), more.begin(), more.end());
    CliOptions options{dir.path(), env, {"R2_ACCESS_KEY_ID", "R2_SECRET_ACCESS_KEY", "R2_ACCOUNT_ID", "R2_BUCKET"}};
    options.signal_when = std::move(signal_when);
    options.signal = signal;
    return RunCli(args, options);
  }

  // The newest run directory relative to the working directory ("out/<stamp>").
  std::string RunDir() const {
    std::string newest;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path("out"))) {
      newest = std::max(newest, e.path().filename().string());
    }
    return "out/" + newest;
  }

  nlohmann::ordered_json Intermediate(const std::string& name) const {
    return nlohmann::ordered_json::parse(util::ReadFile(dir.Path(RunDir() + "/intermediate/" + name + ".json")));
  }
};

// The lines of a text, each without its line feed.
std::vector<std::string> Lines(const std::string& text);

// What follows the banner and its empty line.
std::string AfterBanner(const std::string& out);

}  // namespace marbek::testing
