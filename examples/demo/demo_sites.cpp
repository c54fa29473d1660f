// The demo sites of `make example`, so that the example needs no internet: product pages in
// the layout of Amazon Japan's (examples/demo/product.html) with generated photos, a JAN lookup page, a price calculator
// page and an exchange-rate answer, all on 127.0.0.1, plus the S3 test server when it is
// installed. It writes config.yaml and .env pointing marbek at them into the working
// directory, then serves until it gets SIGTERM or SIGINT.
//
// usage: marbek_demo <examples/demo directory> <working directory>
//        marbek_demo --soak ...   (the soak benchmark's sites, see SoakMain below)

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "image/test_images.h"
#include "storage/s3rver.h"
#include "support/http_server.h"
#include "util/files.h"
#include "util/text.h"

namespace {

using marbek::testing::HttpRequest;
using marbek::testing::HttpResponse;
using marbek::util::JoinPath;
using marbek::util::ReplaceAll;

constexpr const char* kBucket = "listing-images";

// Units of each currency worth one yen; demo figures, not today's rates.
constexpr const char* kRates =
    R"({"result":"success","base_code":"JPY","time_last_update_unix":1700000000,)"
    R"("rates":{"JPY":1,"SGD":0.0091,"TWD":0.21,"MYR":0.031,"THB":0.24,"PHP":0.38,"VND":170,"BRL":0.036}})";

struct Product {
  nlohmann::json facts;
  std::map<std::string, std::string> photos;  // name before the first dot -> JPEG
};

// A photo of a made-up product: a coloured shape on a light background, one shape per view.
std::string Photo(const nlohmann::json& colour, int view) {
  const uint8_t r = colour[0].get<uint8_t>(), g = colour[1].get<uint8_t>(), b = colour[2].get<uint8_t>();
  return marbek::testing::EncodeJPEG(marbek::testing::MakeImage(900, 900, [&](int x, int y) {
    int dx = x - 450, dy = y - 450;
    bool inside = view == 0   ? dx * dx + dy * dy < 300 * 300
                  : view == 1 ? std::abs(dx) < 180 && std::abs(dy) < 320
                              : std::abs(dx) < 320 && std::abs(dy) < 200 && (y / 40) % 2 == 0;
    if (inside) return marbek::testing::Rgba{r, g, b};
    return marbek::testing::Rgba{static_cast<uint8_t>(235 - y / 30), 240, 245};
  }), 85);
}

// The product page template filled with one product's facts.
std::string ProductPage(std::string page, const nlohmann::json& f, const std::string& base) {
  for (const auto& [key, value] : std::map<std::string, std::string>{
           {"{{BASE}}", base},
           {"{{ASIN}}", f["asin"].get<std::string>()},
           {"{{NAME}}", f["name"].get<std::string>()},
           {"{{DESCRIPTION}}", f["description"].get<std::string>()},
           {"{{WEIGHT}}", f["weight"].get<std::string>()},
           {"{{INGREDIENTS}}", f["ingredients"].get<std::string>()},
           {"{{STOCK}}", f["in_stock"].get<bool>() ? "在庫あり。" : "現在在庫切れです。"},
           {"{{SELLER}}", f["amazon"].get<bool>() ? "Ships from and sold by Amazon.co.jp." : "Ships from and sold by Demo Shop."},
       }) {
    page = ReplaceAll(page, key, value);
  }
  return page;
}

class Demo {
 public:
  explicit Demo(const std::string& dir) : dir_(dir) {
    for (const auto& facts : nlohmann::json::parse(marbek::util::ReadFile(JoinPath(dir, "products.json")))) {
      Product p{facts, {}};
      std::string asin = facts["asin"].get<std::string>();
      const char* views[] = {"_main", "_side", "_back"};
      for (int v = 0; v < 3; ++v) p.photos[asin + views[v]] = Photo(facts["colour"], v);
      products_[asin] = std::move(p);
    }
  }

  HttpResponse Serve(const HttpRequest& r, const std::string& base) const {
    using marbek::util::StartsWith;
    if (StartsWith(r.path, "/dp/")) return Page(r.path.substr(4), base);
    if (StartsWith(r.path, "/images/I/")) return PhotoAt(r.path.substr(10));
    if (r.path == "/") return marbek::testing::Html(Fixture("jan_form.html"));
    if (r.path == "/result") return JanResult(r.query);
    if (r.path == "/calc") return marbek::testing::Html(Fixture("calculator.html"));
    if (r.path == "/v6/latest/JPY") return marbek::testing::Text(200, kRates, "application/json");
    return marbek::testing::Text(404, "not found");
  }

 private:
  std::string File(const char* name) const { return marbek::util::ReadFile(JoinPath(dir_, name)); }

  // The lookup form and the calculator are the pages the end-to-end tests drive.
  static std::string Fixture(const char* name) {
    return marbek::util::ReadFile(JoinPath(MARBEK_SOURCE_DIR, "tests/fixtures/pages", name));
  }

  HttpResponse Page(const std::string& asin, const std::string& base) const {
    auto it = products_.find(asin);
    if (it == products_.end()) return marbek::testing::Text(404, "not found");
    return marbek::testing::Html(ProductPage(File("product.html"), it->second.facts, base));
  }

  // Photos are found by the name before its first dot, as the scraper asks for the largest
  // size by changing the size token after it (._AC_SX679_ becomes ._AC_SL1500_).
  HttpResponse PhotoAt(const std::string& name) const {
    std::string stem = name.substr(0, name.find('.'));
    for (const auto& [asin, p] : products_) {
      if (auto it = p.photos.find(stem); it != p.photos.end()) return marbek::testing::Text(200, it->second, "image/jpeg");
    }
    return marbek::testing::Text(404, "not found");
  }

  // The lookup site's answer: a table whose third column holds the JAN code ("-" for none).
  HttpResponse JanResult(const std::string& query) const {
    std::string code = "-";
    for (const auto& [asin, p] : products_) {
      std::string jan = p.facts["jan"].get<std::string>();
      if (marbek::util::Contains(query, asin) && !jan.empty()) code = jan;
    }
    return marbek::testing::Html("<table><tr><th>ASIN</th><th>商品名</th><th>JAN</th></tr><tr><td>-</td><td>-</td><td>" +
                                 code + "</td></tr></table>");
  }

  std::string dir_;
  std::map<std::string, Product> products_;
};

// The example's configuration with every outside address pointed at the demo sites.
std::string Config(const std::string& examples_config, const std::string& base) {
  const std::map<std::string, std::string> overrides = {
      {"output_dir", "output"},
      {"request_interval_ms", "100"},
      {"max_retries", "1"},
      {"amazon_base_url", base},
      {"exchange_rate_api_url", base},
      {"jan_lookup_url", base + "/"},
      {"price_calc_url", base + "/calc"},
  };
  std::string out = "# Written by marbek_demo for `make example`: every site below is a demo site on 127.0.0.1.\n";
  std::istringstream in(examples_config);
  for (std::string line; std::getline(in, line);) {
    for (const auto& [key, value] : overrides) {
      if (marbek::util::StartsWith(line, key + ":")) line = key + ": " + value;
    }
    // The example ships no frame file: the built-in frame, without a warning about the path.
    if (marbek::util::StartsWith(line, "frame_image_path:")) line = "# " + line;
    out += line + "\n";
  }
  return out;
}

// R2 pointed at the S3 test server, with its well-known test credentials.
std::string Env(const marbek::testing::S3rver& s3) {
  return "R2_ACCESS_KEY_ID=S3RVER\nR2_SECRET_ACCESS_KEY=S3RVER\nR2_ACCOUNT_ID=demo\nR2_BUCKET=" + std::string(kBucket) +
         "\nR2_ENDPOINT=" + s3.url() + "\nR2_PUBLIC_URL=" + s3.url() + "/" + kBucket + "/\n";
}

void Run(const std::string& demo_dir, const std::string& work_dir) {
  Demo demo(demo_dir);
  // Started before the signals are blocked: the server would inherit the blocked mask.
  marbek::testing::S3rver s3(kBucket);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::string base;
  marbek::testing::HttpServer site([&](const HttpRequest& r) { return demo.Serve(r, base); });
  base = site.url();

  std::string examples_config = marbek::util::ReadFile(JoinPath(demo_dir, "..", "config.yaml"));
  marbek::util::WriteFile(JoinPath(work_dir, ".env"), s3.running() ? Env(s3) : "");
  // config.yaml appears last and whole: the Makefile starts marbek once it exists.
  marbek::util::WriteFile(JoinPath(work_dir, "config.yaml.part"), Config(examples_config, base));
  std::filesystem::rename(JoinPath(work_dir, "config.yaml.part"), JoinPath(work_dir, "config.yaml"));
  std::cout << "Demo sites on " << base << (s3.running() ? ", S3 test server on " + s3.url() : ", no S3 test server")
            << std::endl;
  int signal = 0;
  sigwait(&stop, &signal);
}

// ---- The soak benchmark's sites (bench/soak) ----
// Many generated products on the same pages, each site on a port of its own (so that the
// benchmark can tell which browser reads which site), with faults sprinkled in from a seed.
// The same seed gives the same products and the same faults, whatever the order of requests.

struct SoakOptions {
  std::string work_dir;
  int products = 200;
  uint64_t seed = 1;
  int kill_every = 25;  // 0: never
  bool faults = true;
  // Slow answers take this share of their drawn delay, in percent: the same products are slow,
  // but a run of thousands of products is not dominated by waiting for them.
  int slow_percent = 100;
};

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A number in [0, 1) fixed by the seed, the item and the kind of draw.
double Draw(uint64_t seed, uint64_t item, uint64_t kind) {
  return static_cast<double>(Mix(Mix(seed ^ Mix(kind)) + item) >> 11) / 9007199254740992.0;
}

// What goes wrong with one product. "first" faults hit only its first visit, so that the
// images step's retry recovers; the others hit every visit, so every run ends the same way.
struct SoakFaults {
  int slow_ms = 0;             // the product page answers this late, every visit
  bool robot_first = false;    // a robot check instead of the page
  bool drop_first = false;     // the connection closed without an answer
  bool robot_always = false;   // the product never gets past the robot check
  bool main_cut_first = false; // the main photo breaks off after a third
  bool back_missing = false;   // the third photo answers 404
  bool side_cut = false;       // the second photo always breaks off
  int jan_slow_ms = 0;         // the JAN answer comes late, well inside the 3 s the step waits
};

SoakFaults DrawFaults(uint64_t seed, int i, int slow_percent) {
  auto chance = [&](uint64_t kind, double p) { return Draw(seed, i, kind) < p; };
  auto slow = [&](int ms) { return ms * slow_percent / 100; };
  SoakFaults f;
  if (chance(1, 0.10)) f.slow_ms = slow(1000 + static_cast<int>(Draw(seed, i, 2) * 4000));
  f.robot_first = chance(3, 0.04);
  f.drop_first = !f.robot_first && chance(4, 0.03);
  f.robot_always = chance(5, 0.01);
  f.main_cut_first = chance(6, 0.03);
  f.back_missing = chance(7, 0.08);
  f.side_cut = chance(8, 0.05);
  if (chance(9, 0.05)) f.jan_slow_ms = slow(300 + static_cast<int>(Draw(seed, i, 10) * 1200));
  return f;
}

std::vector<std::string> FaultNames(const SoakFaults& f) {
  std::vector<std::string> names;
  for (const auto& [on, name] : std::initializer_list<std::pair<bool, const char*>>{
           {f.slow_ms > 0, "slow page"},
           {f.robot_first, "robot check once"},
           {f.drop_first, "dropped connection"},
           {f.robot_always, "robot check always"},
           {f.main_cut_first, "broken main photo once"},
           {f.back_missing, "missing photo"},
           {f.side_cut, "broken photo"},
           {f.jan_slow_ms > 0, "slow JAN answer"}}) {
    if (on) names.push_back(name);
  }
  return names;
}

std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  return "\"" + ReplaceAll(s, "\"", "\"\"") + "\"";
}

// One generated product: the facts of its page (the demo's products.json form) and its row in
// the research CSV. Five kinds cycle so that all three mass-upload families get rows.
struct SoakProduct {
  nlohmann::json facts;
  std::string csv_row;
  SoakFaults faults;
};

SoakProduct MakeSoakProduct(uint64_t seed, int i, bool faults, int slow_percent) {
  struct Kind {
    const char* jp;
    const char* en;
    const char* id;
    const char* category;
    const char* ingredients;
  };
  static const Kind kinds[] = {
      {"宇治抹茶パウダー", "Organic Uji Matcha Green Tea Powder 100g (Pack of 2)", "100825", "", "緑茶（京都府産）"},
      {"日焼け止め乳液", "Sunscreen Milk SPF 50 g, 60ml x 2", "", "Beauty", ""},
      {"緑茶 ティーバッグ", "緑茶 ティーバッグ 2g×50袋 お徳用", "0", "Food", "緑茶（静岡県産）"},
      {"ヘアクリップ", "Max 3 Hair Clips", "", "", ""},
      {"ハンドタオル", "Hand Towel 2 Pack  （Blue）", "", "", ""},
  };
  const Kind& k = kinds[i % 5];
  std::string asin = fmt::format("B0SK{:06d}", i + 1);
  int grams = 40 + static_cast<int>(Draw(seed, i, 20) * 900);
  int price = 300 + static_cast<int>(Draw(seed, i, 21) * 9000);
  std::string jan = Draw(seed, i, 22) < 0.1 ? "" : fmt::format("49{:011d}", Mix(seed + i) % 100000000000ull);
  uint8_t shade = static_cast<uint8_t>(Mix(seed * 31 + i) % 200);
  SoakProduct p;
  p.facts = {{"asin", asin},
             {"name", fmt::format("{} No.{}", k.jp, i + 1)},
             {"description", fmt::format("Soak product {} of kind {}.", i + 1, i % 5)},
             {"weight", fmt::format("{} g", grams)},
             {"ingredients", k.ingredients},
             {"in_stock", Draw(seed, i, 23) < 0.9},
             {"amazon", Draw(seed, i, 24) < 0.7},
             {"jan", jan},
             {"colour", {shade, 255 - shade, (shade * 3) % 256}}};
  p.csv_row = fmt::format("{},{},{},{},{},{},{},{}\n", asin, CsvField(k.jp), price, grams,
                          CsvField(fmt::format("{} No.{}", k.en, i + 1)), k.id, k.category, 10 + i % 300);
  if (faults) p.faults = DrawFaults(seed, i, slow_percent);
  return p;
}

class SoakSites {
 public:
  explicit SoakSites(const SoakOptions& o) : o_(o) {
    for (int i = 0; i < o.products; ++i) {
      SoakProduct p = MakeSoakProduct(o.seed, i, o.faults, o.slow_percent);
      index_[p.facts["asin"].get<std::string>()] = products_.size();
      products_.push_back(std::move(p));
    }
    page_template_ = marbek::util::ReadFile(JoinPath(MARBEK_SOURCE_DIR, "examples/demo/product.html"));
  }

  // research.csv for `run`, and plan.json: per ASIN whether its images can be had, the JAN code
  // the lookup site knows ("" when none) and its faults, for the benchmark to count lost products.
  void WriteInputs() const {
    std::string csv = "asin,title_jp,amazon_price_jpy,weight_g,shopee_product_name,shopee_category_id,"
                      "shopee_category,monthly_sales\n";
    nlohmann::json plan = nlohmann::json::object();
    for (const auto& p : products_) {
      csv += p.csv_row;
      plan[p.facts["asin"].get<std::string>()] = {
          {"images", !p.faults.robot_always}, {"jan", p.facts["jan"]}, {"faults", FaultNames(p.faults)}};
    }
    marbek::util::WriteFile(JoinPath(o_.work_dir, "research.csv"), csv);
    marbek::util::WriteFile(JoinPath(o_.work_dir, "plan.json"), plan.dump(1));
  }

  HttpResponse Shop(const HttpRequest& r, const std::string& base, int port) {
    using marbek::util::StartsWith;
    if (StartsWith(r.path, "/dp/")) return Page(r.path.substr(4), base, port);
    if (StartsWith(r.path, "/images/I/")) return PhotoAt(r.path.substr(10));
    return marbek::testing::Text(404, "not found");
  }

  HttpResponse Jan(const HttpRequest& r) {
    if (r.path == "/") return marbek::testing::Html(Fixture("jan_form.html"));
    if (r.path != "/result") return marbek::testing::Text(404, "not found");
    std::string asin = r.query.substr(r.query.find('=') + 1);
    std::string code = "-";
    int delay = 0;
    if (auto it = index_.find(asin); it != index_.end()) {
      const SoakProduct& p = products_[it->second];
      if (!p.facts["jan"].get<std::string>().empty()) code = p.facts["jan"].get<std::string>();
      delay = p.faults.jan_slow_ms;
    }
    Event("visit jan " + asin + " ok");
    HttpResponse out = marbek::testing::Html(
        "<table><tr><th>ASIN</th><th>商品名</th><th>JAN</th></tr><tr><td>-</td><td>-</td><td>" + code +
        "</td></tr></table>");
    out.delay_ms = delay;
    return out;
  }

  // One calculator load in twenty is slow; which one follows the count of loads.
  HttpResponse Calculator(const HttpRequest& r) {
    if (r.path != "/calc") return marbek::testing::Text(404, "not found");
    HttpResponse out = marbek::testing::Html(Fixture("calculator.html"));
    uint64_t n = Count("calc");
    Event("visit calc - ok");
    if (o_.faults && Draw(o_.seed, n, 30) < 0.05) {
      out.delay_ms = (1000 + static_cast<int>(Draw(o_.seed, n, 31) * 1000)) * o_.slow_percent / 100;
    }
    return out;
  }

  void Event(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu_);
    std::cout << line << std::endl;
  }

 private:
  uint64_t Count(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu_);
    return ++counts_[key];
  }

  HttpResponse Page(const std::string& asin, const std::string& base, int port) {
    auto it = index_.find(asin);
    if (it == index_.end()) return marbek::testing::Text(404, "not found");
    const SoakProduct& p = products_[it->second];
    bool first = Count("dp " + asin) == 1;
    bool kill = first && o_.kill_every > 0 && Count("first visits") % o_.kill_every == 0;
    HttpResponse out = marbek::testing::Html(ProductPage(page_template_, p.facts, base));
    out.delay_ms = p.faults.slow_ms;
    std::string what = "ok";
    if (kill) {
      Event(fmt::format("kill {}", port));
      out.delay_ms = 2000;
      what = "kill";
    } else if (p.faults.robot_always || (first && p.faults.robot_first)) {
      out.body = Fixture("robot_check.html");
      what = "robot";
    } else if (first && p.faults.drop_first) {
      out.drop = true;
      what = "drop";
    }
    Event("visit dp " + asin + " " + what);
    return out;
  }

  HttpResponse PhotoAt(const std::string& name) {
    std::string stem = name.substr(0, name.find('.'));
    size_t underscore = stem.rfind('_');
    auto it = index_.find(stem.substr(0, underscore));
    if (it == index_.end() || underscore == std::string::npos) return marbek::testing::Text(404, "not found");
    const SoakProduct& p = products_[it->second];
    std::string view = stem.substr(underscore + 1);
    if (view == "back" && p.faults.back_missing) return marbek::testing::Text(404, "not found");
    int v = view == "main" ? 0 : view == "side" ? 1 : 2;
    HttpResponse out = marbek::testing::Text(200, Photo(p.facts["colour"], v), "image/jpeg");
    bool first = Count("photo " + stem) == 1;
    if ((view == "side" && p.faults.side_cut) || (view == "main" && first && p.faults.main_cut_first)) {
      out.truncate_body_at = static_cast<int>(out.body.size() / 3);
    }
    return out;
  }

  static std::string Fixture(const char* name) {
    return marbek::util::ReadFile(JoinPath(MARBEK_SOURCE_DIR, "tests/fixtures/pages", name));
  }

  SoakOptions o_;
  std::vector<SoakProduct> products_;
  std::map<std::string, size_t> index_;
  std::string page_template_;
  std::mutex mu_;
  std::map<std::string, uint64_t> counts_;
};

std::string SoakConfig(const std::string& shop, const std::string& jan, const std::string& calc,
                       const std::string& rates) {
  return fmt::format(
      "# Written by marbek_demo for bench/soak: every site below is on 127.0.0.1; pacing is the default.\n"
      "output_dir: output\n"
      "amazon_base_url: {}\n"
      "jan_lookup_url: {}/\n"
      "price_calc_url: {}/calc\n"
      "exchange_rate_api_url: {}\n"
      "category_map:\n  Beauty: 100901\n  Food: 100825\n",
      shop, jan, calc, rates);
}

void RunSoak(const SoakOptions& o) {
  SoakSites sites(o);
  sites.WriteInputs();
  marbek::testing::S3rver s3(kBucket);  // before the signals are blocked, as in Run
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::string shop_url;
  int shop_port = 0;
  marbek::testing::HttpServer shop([&](const HttpRequest& r) { return sites.Shop(r, shop_url, shop_port); });
  shop_url = shop.url();
  shop_port = shop.port();
  marbek::testing::HttpServer jan([&](const HttpRequest& r) { return sites.Jan(r); });
  marbek::testing::HttpServer calc([&](const HttpRequest& r) { return sites.Calculator(r); });
  marbek::testing::HttpServer rates([](const HttpRequest& r) {
    if (r.path == "/v6/latest/JPY") return marbek::testing::Text(200, kRates, "application/json");
    return marbek::testing::Text(404, "not found");
  });
  marbek::util::WriteFile(JoinPath(o.work_dir, ".env"), s3.running() ? Env(s3) : "");
  marbek::util::WriteFile(JoinPath(o.work_dir, "config.yaml.part"),
                          SoakConfig(shop_url, jan.url(), calc.url(), rates.url()));
  std::filesystem::rename(JoinPath(o.work_dir, "config.yaml.part"), JoinPath(o.work_dir, "config.yaml"));
  sites.Event(fmt::format("sites shop {} jan {} calc {} rates {} s3 {}", shop_url, jan.url(), calc.url(), rates.url(),
                          s3.running() ? s3.url() : "none"));
  int signal = 0;
  sigwait(&stop, &signal);
}

// marbek_demo --soak <working directory> <products> <seed> <kill every> <faults: 0 or 1> [<slow percent>]
int SoakMain(int argc, char** argv) {
  if (argc != 7 && argc != 8) {
    std::cerr << "usage: marbek_demo --soak <working directory> <products> <seed> <kill every> <faults 0|1>"
                 " [<slow percent>]\n";
    return 2;
  }
  SoakOptions o{argv[2], std::stoi(argv[3]), std::stoull(argv[4]), std::stoi(argv[5]), std::string(argv[6]) == "1"};
  if (argc == 8) o.slow_percent = std::stoi(argv[7]);
  try {
    RunSoak(o);
  } catch (const std::exception& e) {
    std::cerr << "marbek_demo: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--soak") return SoakMain(argc, argv);
  if (argc != 3) {
    std::cerr << "usage: marbek_demo <examples/demo directory> <working directory>\n";
    return 2;
  }
  try {
    Run(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::cerr << "marbek_demo: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
