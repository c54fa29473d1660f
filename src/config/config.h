#pragma once
// The configuration record: built-in defaults, the YAML file, `.env` and the environment,
// and the Shopee category tables that sit beside the configuration file.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace marbek::config {

// How a step gives a page time to show what it reads: the fixed settle times, or polling the
// page until it shows it (never longer than the fixed time).
enum class PageWait { kFixed, kSmart };

struct Config {
  int64_t TargetProfitRate = 20;
  std::string ShippingType = "rebate";
  std::string PriceCalcURL;  // no public default: the price step asks for it
  int64_t DomesticShipping = 0;
  std::string FrameImagePath = "./asset/frame.png";
  int64_t MaxSubImages = 5;
  std::string TitlePrefix;
  bool UseLLM = false;
  int64_t RequestIntervalMS = 1500;
  int64_t MaxRetries = 3;
  std::string UserAgent =
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/120.0.0.0 Safari/537.36";
  std::string OutputDir = "./output";
  // Category text to ID, in file order (the order of keys matters to nobody but is kept).
  std::vector<std::pair<std::string, int64_t>> CategoryMap;
  bool HasCategoryMap = false;
  std::optional<std::map<int64_t, std::string>> CategoryNames;
  std::optional<std::set<int64_t>> LeafCategoryIDs;

  // Where the outside services are. Tests point them at 127.0.0.1.
  std::string AmazonBaseURL = "https://www.amazon.co.jp";
  std::string JANLookupURL;  // no public default: the jan step asks for it
  std::string ExchangeRateAPIURL = "https://open.er-api.com";
  std::string ChromiumPath;  // empty: CHROMIUM_PATH, then the usual places
  // `image_hosts`: the hosts product images are downloaded from, over https ("*.example.com"
  // for any host below example.com). A page names its image addresses, so nothing else is
  // fetched: not an address inside the seller's network, not one that publishes a file.
  std::vector<std::string> ImageHosts = {"*.media-amazon.com", "*.ssl-images-amazon.com"};

  // Long runs: `page_wait` (fixed or smart) and whether `run` overlaps the three sites.
  PageWait PageWaitMode = PageWait::kFixed;
  bool ParallelSites = false;
  // `sync` writes no price that moves by more than this percentage unless the seller accepts it.
  int64_t SyncMaxChangePercent = 30;

  // Odd pages kept in evidence/ of a run: at most this many products, and this many
  // megabytes in all.
  int64_t EvidenceMaxProducts = 20;
  int64_t EvidenceMaxMB = 50;
  // How long `doctor` waits for each site or service to answer, in seconds (1 to 25): the
  // checks of the sites run at once, so that the whole check ends within a minute.
  int64_t DoctorWaitSeconds = 15;

  // Only from the environment, never from the file.
  std::string R2AccessKeyID;
  std::string R2SecretAccessKey;
  std::string R2AccountID;
  std::string R2Bucket;
  std::string R2PublicURL;
  std::string R2Endpoint;  // R2_ENDPOINT: another S3-compatible store; empty: the account's R2
  // The R2 names whose value came from `.env` rather than the environment.
  std::set<std::string> R2FromDotEnv;

  bool R2Enabled() const;

  // True when a category file was found: without one no ID can be checked.
  bool HasCategoryTable() const { return LeafCategoryIDs.has_value(); }
  bool IsLeafCategory(int64_t id) const;
  std::string LookupCategoryName(int64_t id) const;
  int64_t LookupCategoryID(const std::string& text) const;
  std::string ReverseLookupCategory(const std::string& text) const;

  // Copies the R2 variables of the environment into the R2 fields.
  void loadEnv();
  // Loads the first category file that reads and parses below `dir`.
  void loadCategoryNames(const std::string& dir);
};

Config DefaultConfig();

// What loading noticed besides the values, for the start-up step to tell the seller.
struct LoadReport {
  bool file_read = false;  // false: the file does not exist and the defaults hold
  bool frame_set = false;  // the file gives frame_image_path
  // Settings that are probably mistakes, e.g.
  // "unknown setting 'target_proft_rate' (did you mean target_profit_rate?)".
  std::vector<std::string> warnings;
};

// The whole loading: defaults, `.env`, the YAML file at `path`, environment, category tables.
// Throws Error("reading config: ...") or Error("parsing config: ...").
Config Load(const std::string& path, LoadReport* report = nullptr);

// Loads the R2 settings (R2_* names) of a dotenv file's NAME=value lines into the environment
// without overriding what is set, and returns the other names, which it leaves alone: a file
// in the working folder must not point the update service or the browser elsewhere. A missing
// or unreadable file is passed over. `loaded` gets the names the file set.
std::vector<std::string> LoadDotEnv(const std::string& path, std::set<std::string>* loaded = nullptr);

// True when the text holds a character from U+3000 to U+9FFF.
bool IsJapanese(const std::string& text);

}  // namespace marbek::config
