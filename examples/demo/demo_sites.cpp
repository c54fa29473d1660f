// The demo sites of `make example`, so that the example needs no internet: product pages in
// the layout of Amazon Japan's (examples/demo/product.html) with generated photos, a JAN lookup page, a price calculator
// page and an exchange-rate answer, all on 127.0.0.1, plus the S3 test server when it is
// installed. It writes config.yaml and .env pointing marbek at them into the working
// directory, then serves until it gets SIGTERM or SIGINT.
//
// usage: marbek_demo <examples/demo directory> <working directory>

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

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
    const nlohmann::json& f = it->second.facts;
    std::string page = File("product.html");
    for (const auto& [key, value] : std::map<std::string, std::string>{
             {"{{BASE}}", base},
             {"{{ASIN}}", asin},
             {"{{NAME}}", f["name"].get<std::string>()},
             {"{{DESCRIPTION}}", f["description"].get<std::string>()},
             {"{{WEIGHT}}", f["weight"].get<std::string>()},
             {"{{INGREDIENTS}}", f["ingredients"].get<std::string>()},
             {"{{STOCK}}", f["in_stock"].get<bool>() ? "在庫あり。" : "現在在庫切れです。"},
             {"{{SELLER}}", f["amazon"].get<bool>() ? "Ships from and sold by Amazon.co.jp." : "Ships from and sold by Demo Shop."},
         }) {
      page = ReplaceAll(page, key, value);
    }
    return marbek::testing::Html(page);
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

}  // namespace

int main(int argc, char** argv) {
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
