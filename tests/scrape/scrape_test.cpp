// Linux only: drives Debian's Chromium.
#include "scrape/scrape.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "browser/chromium_support.h"
#include "image/test_images.h"
#include "support/cli_runner.h"
#include "support/http_server.h"
#include "util/error.h"
#include "util/files.h"
#include "util/text.h"

namespace marbek::scrape {
namespace {

using testing::HttpRequest;
using testing::HttpResponse;
using testing::HttpServer;

TEST(ParseWeight, UnitsAndFirstMatch) {
  struct Case {
    const char* text;
    int64_t grams;
  } cases[] = {
      {"1.5kg", 1500},
      {"12.5g", 13},  // halves go away from zero
      {"12.4 g", 12},
      {"250グラム", 250},
      {"2キログラム", 2000},
      {"12 x 8 x 3 cm", 0},
      {"30 x 20 x 10 cm; 1.25 kg", 1250},
      {"500 g", 500},
      {"300 g; 1 kg", 1000},  // kilograms are looked for first
      {"", 0},
      {"999999999999999999999999999999 kg", 0},  // no weight is that large
      // As product pages write them, in every case and as words.
      {"30 x 30 x 15 cm; 1.51 Kg", 1510},
      {"1.5 KG", 1500},
      {"6.2 Kilograms", 6200},
      {"2 kilogrammes", 2000},
      {"1.2キロ", 1200},
      {"36.3 g", 36},
      {"480 グラム", 480},
      {"\u200f:\u200e 250 Grams", 250},
      {"500 gr", 500},
      {"1,280 g", 1280},  // thousands
      {"1,5 kg", 1500},   // a decimal comma
      {"１２０ｇ", 120},    // full-width forms
      {"1.1 pounds", 499},
      {"8 oz", 227},
      {"7 x 4 x 5.5 inches; 1.1 Pounds", 499},
      // A unit is a whole word.
      {"5 gallons", 0},
      {"100キロカロリー", 0},
      {"Model 12Gx", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parseWeightToGrams(c.text), c.grams) << c.text;
}

TEST(HighResURL, SizeTokens) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://m.media-amazon.com/images/I/81AbCdEfGhL._AC_SX679_.jpg",
       "https://m.media-amazon.com/images/I/81AbCdEfGhL._AC_SL1500_.jpg"},
      {"https://m.media-amazon.com/images/I/41XyZ12abcL._AC_US40_.jpg",
       "https://m.media-amazon.com/images/I/41XyZ12abcL._SL1500_.jpg"},
      {"https://m.media-amazon.com/images/I/51QqRrSsTtL._SS40_.jpg",
       "https://m.media-amazon.com/images/I/51QqRrSsTtL._SL1500_.jpg"},
      {"https://m.media-amazon.com/images/I/71PpOoNnMmL.jpg", "https://m.media-amazon.com/images/I/71PpOoNnMmL.jpg"},
      {"https://x/images/I/1._SX300", "https://x/images/I/1._SX300"},  // no end to the token: unchanged
      {"https://x/images/I/1._SR20,30_.jpg", "https://x/images/I/1._SL1500_.jpg"},
      {"https://x/transparent-pixel.gif", ""},
      {"https://x/sprite._SX40_.png", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(toHighResURL(c.in), c.out) << c.in;
}

TEST(ComposeDescription, ShortBlocksTakeTheBulletsAndLongOnesAreCut) {
  const std::string long_line(150, 'a');
  std::string many_lines;
  for (int i = 0; i < 40; ++i) many_lines += std::string(99, 'x') + "\n";  // 4,000 characters
  std::string japanese;
  for (int i = 0; i < 1000; ++i) japanese += "抹茶。";                      // one line of 3,000
  struct Case {
    std::string text;
    std::vector<std::string> bullets;
    std::string meta;
    std::string want;
  } cases[] = {
      {"「Nintendo Switch」とは", {" Plays at home ", "", "and on the go"}, "m",
       "「Nintendo Switch」とは\nPlays at home\nand on the go"},
      {long_line, {"b"}, "m", long_line},  // long enough on its own
      {"", {"b1", "b2"}, "m", "b1\nb2"},
      {"", {}, " meta text ", "meta text"},
      {"one<br/>two<BR>three<br />four", {}, "", "one\ntwo\nthree\nfour"},
      {"  Description:\n\n\nMovement: Quartz \u00a0\n\n\n\nPackage:  ", {}, "",
       "Description:\n\nMovement: Quartz\n\nPackage:"},  // one blank line at most
      {"Fits.\nEnter your model number to make sure this fits.", {"Make sure this fits by entering your model number."},
       "", "Fits."},
      // Cut after the last whole line within 2,980 characters (room for the JAN line).
      {many_lines, {}, "", many_lines.substr(0, 28 * 100 + 99)},
      {japanese, {}, "", japanese.substr(0, 2979 * 3)},  // no line break: cut after the last sentence
  };
  for (const auto& c : cases) EXPECT_EQ(composeDescription(c.text, c.bullets, c.meta), c.want) << c.text;
}

// The photo every image address of the fixture pages answers with.
const std::string& Photo() {
  static const std::string photo = testing::EncodePNG(testing::Solid(4, 3, {200, 40, 40}));
  return photo;
}

// The fixture pages with {{IMG}} replaced by the server's own address.
HttpServer::Handler Pages(const std::string* self) {
  return [self](const HttpRequest& r) -> HttpResponse {
    if (r.path == "/huge") {
      // A 100 KB title and several megabytes of text around it.
      std::string page = "<title>t</title><span id=\"productTitle\">" + std::string(100 * 1024, 'T') + "</span><div>";
      for (int i = 0; i < 20000; ++i) page += "<p>filler paragraph number " + std::to_string(i) + " 原材料ではない</p>";
      return testing::Html(page + "</div>");
    }
    if (util::StartsWith(r.path, "/images/")) return testing::Text(200, Photo(), "image/jpeg");
    std::string name = util::StartsWith(r.path, "/dp/") ? r.path.substr(4) : r.path.substr(1);
    // "gone_<page>": the page's content, answered as "not found"; "slow_<page>": answered late.
    bool gone = util::StartsWith(name, "gone_");
    if (gone) name = name.substr(5);
    bool slow = util::StartsWith(name, "slow_");
    if (slow) name = name.substr(5);
    std::string file = util::JoinPath(MARBEK_SOURCE_DIR, "tests/fixtures/pages", name + ".html");
    if (!util::Exists(file)) return testing::Text(404, "missing");
    testing::HttpResponse page = testing::Html(util::ReplaceAll(util::ReadFile(file), "{{IMG}}", *self));
    // A page saved in Shift_JIS says so only in its meta element.
    if (util::StartsWith(name, "sjis_")) page.headers = {{"Content-Type", "text/html"}};
    if (gone) page.status = 404;
    if (slow) page.delay_ms = 1500;
    return page;
  };
}

class PageFactsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new testing::TempDir();
    env_ = new testing::BrowserTestEnv(tmp_->path());
    server_ = new HttpServer(Pages(&base_));
    base_ = server_->url();
    // The products share the pool's tab, as under page_wait: smart.
    config::Config cfg = config::DefaultConfig();
    cfg.PageWaitMode = config::PageWait::kSmart;
    pool_ = browser::NewBrowserPool(cfg).release();
  }
  static void TearDownTestSuite() {
    delete pool_;
    delete server_;
    delete env_;
    delete tmp_;
  }

  // Opens a fixture page in the tab the products share and waits until it has loaded.
  browser::Page* Open(const std::string& name) {
    browser::Page* page = &*pool_->Tab();
    page->Navigate(base_ + "/" + name);
    for (int i = 0; i < 200; ++i) {
      if (page->Evaluate("() => location.pathname + ' ' + document.readyState") == "/" + name + " complete") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return page;
  }

  static inline testing::TempDir* tmp_;
  static inline testing::BrowserTestEnv* env_;
  static inline HttpServer* server_;
  static inline std::string base_;
  static inline browser::BrowserPool* pool_;
};

struct Facts {
  std::string name, description;
  int64_t weight;
  bool in_stock, amazon_ships;
  std::string ingredients;
  std::vector<std::string> images;  // {{IMG}} stands for the server
};

TEST_F(PageFactsTest, EachLayoutGivesItsFacts) {
  struct Case {
    const char* page;
    int64_t max_sub;
    Facts want;
  } cases[] = {
      {"color_images", 7,
       {"抹茶スターターセット 30g", "石臼挽きの抹茶。\n\nStone-ground matcha.", 1250, true, true, "緑茶（京都府産）",
        {"{{IMG}}/images/I/81Main._AC_SL1500_.jpg", "{{IMG}}/images/I/41Sub1._SL1500_.jpg",
         "{{IMG}}/images/I/51Sub2._SL1500_.jpg", "{{IMG}}/redirect-loop/images/I/61Loop.jpg",
         "{{IMG}}/drop/images/I/62Drop.jpg", "javascript:alert(1)", "file:///etc/passwd",
         "{{IMG}}/images/I/71Sub3.jpg"}}},
      {"script_only", 5,
       {"Sencha Green Tea 100 bags", "100 tea bags\nMade in Shizuoka", 500, false, false, "緑茶: 一番茶",
        {"{{IMG}}/images/I/11Aaa._SL1500_.jpg", "{{IMG}}/images/I/22Bbb._SL1500_.jpg",
         "{{IMG}}/images/I/33Ccc._SL1500_.jpg"}}},
      {"dom_only", 1,  // the page has replaced Array.prototype.map and JSON
       {"Amazon.co.jp", "Hand-made chopsticks.", 0, true, true, "",
        {"{{IMG}}/images/I/91Land._AC_SL1500_.jpg", "{{IMG}}/images/I/91Land._SL1500_.jpg"}}},
      {"labelled_ingredients", 5,
       {"Rice crackers",
        "Crunchy rice crackers.\n\nIngredients：\nうるち米（国産）、しょうゆ\n(小麦・大豆を含む)\nJAN: 4901234567894", 13,
        false, true, "うるち米（国産）、しょうゆ\n(小麦・大豆を含む)", {}}},
      {"robot_check", 5, {"Amazon.co.jp", "", 0, false, false, "", {}}},
      // Regression: the hiRes and large addresses of a gallery entry name different images, so
      // pairing them by identifier fetched every large (~500 px) rendition; the other variants'
      // galleries must not join; an image repeated from another host with "%2B" is one image.
      {"gallery_variants", 5,
       {"Uji Matcha Tea Set (Pack of 2)", "「Uji Matcha」とは\nStone-ground in Uji, Kyoto.\nServes 30 bowls.", 1510, true,
        false, "",
        {"{{IMG}}/images/I/61Hires+A._AC_SL1500_.jpg", "{{IMG}}/images/I/61HiresB._UL1500_.jpg",
         "{{IMG}}/images/I/41LargeC._AC_SL1500_.jpg"}}},
      // Regression: an empty ingredients label took the next block's text (the buy box).
      {"empty_ingredients", 5, {"Kombu", "", 0, true, false, "", {}}},
      {"bold_label", 5, {"Candy", "Hard candy.\n\nIngredients:\nSugar, water", 0, false, false, "Sugar, water", {}}},
      // The product's own stock, not that of a sponsored product, a Kindle edition or a used
      // offer; a weight after the dimensions with a decimal comma.
      {"own_stock", 5, {"Cast Iron Teapot 0.8L", "", 2700, false, false, "", {}}},
      // Two id="availability": the buy box's counts; amazon.co.jp in English.
      {"dup_availability_en", 5, {"Matcha Whisk Set", "", 1510, true, true, "", {}}},
      // A page saved in Shift_JIS reads as Japanese text.
      {"sjis_2008", 5, {"南部鉄器 急須 0.5L", "", 1200, true, false, "", {}}},
      {"old_details", 5,
       {"Bamboo Tea Whisk", "Hand-made tea whisk.\nBamboo, 100 tines.\nMade in Nara.", 6200, false, false, "",
        {"{{IMG}}/images/I/81Big._AC_SL1500_.jpg", "{{IMG}}/images/I/41Thumb._SL1500_.jpg"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    auto page = Open(c.page);
    EXPECT_EQ(extractProductName(*page), c.want.name);
    EXPECT_EQ(extractProductDescription(*page), c.want.description);
    EXPECT_EQ(extractWeight(*page), c.want.weight);
    EXPECT_EQ(extractStockStatus(*page), c.want.in_stock);
    EXPECT_EQ(extractShippingInfo(*page), c.want.amazon_ships);
    EXPECT_EQ(extractIngredients(*page), c.want.ingredients);
    std::vector<std::string> want;
    for (const auto& u : c.want.images) want.push_back(util::ReplaceAll(u, "{{IMG}}", base_));
    EXPECT_EQ(extractImageURLsFromPage(*page, c.max_sub), want);
  }
}

TEST_F(PageFactsTest, EnormousPageWithAHugeTitle) {
  auto page = Open("huge");
  EXPECT_EQ(extractProductName(*page), std::string(100 * 1024, 'T'));
  EXPECT_EQ(extractIngredients(*page), "");
  EXPECT_TRUE(extractImageURLsFromPage(*page, 5).empty());
}

// A clock that waits a fraction of each pause: the fixture pages load in milliseconds.
class QuickClock : public util::Clock {
 public:
  std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }
  void Sleep(std::chrono::milliseconds d) override {
    pauses.push_back(d);
    std::this_thread::sleep_for(d / 10);
  }
  std::vector<std::chrono::milliseconds> pauses;
};

TEST_F(PageFactsTest, DownloadImagesFailures) {
  config::Config cfg = config::DefaultConfig();
  cfg.AmazonBaseURL = base_;
  cfg.OutputDir = tmp_->Path("out");
  QuickClock clock;
  struct Case {
    const char* asin;  // the server has a page named after it, or none
    std::string want;
  } cases[] = {
      {"robot_check", "blocked by a robot check"},
      {"labelled_ingredients", "no images found for ASIN labelled_ingredients"},
      // Regression: a page answering 404 was reported as having no images, or was even scraped.
      {"missing", "product page not found (HTTP 404)"},
      {"gone_color_images", "product page not found (HTTP 404)"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    try {
      DownloadImages(*pool_, c.asin, util::JoinPath(cfg.OutputDir, "images", c.asin), cfg, clock, out, err);
      ADD_FAILURE() << c.asin << " succeeded";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), c.want);
    }
    EXPECT_EQ(out.str() + err.str(), "");
  }
  EXPECT_EQ(clock.pauses, std::vector<std::chrono::milliseconds>(4, std::chrono::seconds(3)));

  cfg.AmazonBaseURL = "http://127.0.0.1:1";
  try {
    DownloadImages(*pool_, "B000000001", util::JoinPath(cfg.OutputDir, "images", "B000000001"), cfg, clock, std::cout, std::cerr);
    ADD_FAILURE() << "no server, no product";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "navigating to http://127.0.0.1:1/dp/B000000001: net::ERR_UNSAFE_PORT");
  }
}

// Time passes only in the pauses, which really pass, so pages render while we wait.
class PauseClock : public util::Clock {
 public:
  std::chrono::system_clock::time_point Now() override { return now_; }
  void Sleep(std::chrono::milliseconds d) override {
    now_ += d;
    std::this_thread::sleep_for(d);
  }
  std::chrono::milliseconds waited() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_.time_since_epoch());
  }

 private:
  std::chrono::system_clock::time_point now_{};
};

TEST_F(PageFactsTest, SmartWaitReadsWhatThePageShowsWithinTheFixedTime) {
  config::Config cfg = config::DefaultConfig();
  cfg.AmazonBaseURL = base_;
  cfg.OutputDir = tmp_->Path("smart");
  cfg.PageWaitMode = config::PageWait::kSmart;
  struct Case {
    const char* asin;
    std::string want;  // the product name, or the error
    bool full_wait;
  } cases[] = {
      {"late_product", "Late Sencha 50g", false},  // rendered 500 ms after loading
      {"late_details", "Late Gyokuro 40g", false},  // its weight drawn 1.5 s after its title
      // Answered 1.5 s late, in the tab that still shows the product before: never read that one.
      {"slow_late_product", "Late Sencha 50g", false},
      {"robot_check", "blocked by a robot check", false},
      {"labelled_ingredients", "no images found for ASIN labelled_ingredients", true},  // never shows images
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asin);
    PauseClock clock;
    std::ostringstream out, err;
    std::string got;
    try {
      model::ImageInfo info = DownloadImages(*pool_, c.asin, util::JoinPath(cfg.OutputDir, "images", c.asin), cfg, clock, out, err);
      got = info.ProductName;
      EXPECT_EQ(info.WeightG, 80);
      EXPECT_TRUE(info.InStock);
      EXPECT_EQ(util::ReadFile(info.MainImagePath), Photo());
    } catch (const Error& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(clock.waited() == std::chrono::seconds(3), c.full_wait) << clock.waited().count() << " ms";
    EXPECT_LE(clock.waited(), std::chrono::seconds(3));
  }
}

}  // namespace
}  // namespace marbek::scrape
