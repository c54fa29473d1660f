#pragma once
// Reading Amazon Japan product pages and the JAN lookup site in the browser, and downloading
// the product images. The only code ever run in a page is our own scripts in scrape/js.

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "config/config.h"
#include "model/model.h"
#include "util/clock.h"

namespace marbek::scrape {

// Product facts. None of them fails: a script that finds nothing or throws gives the empty
// value.
std::string extractProductName(browser::Page& page);
std::string extractProductDescription(browser::Page& page);
int64_t extractWeight(browser::Page& page);
bool extractStockStatus(browser::Page& page);
// "in_stock", "out_of_stock", or "unknown" when the page does not say (or the script fails).
std::string stockStatusText(browser::Page& page);
bool extractShippingInfo(browser::Page& page);
std::string extractIngredients(browser::Page& page);

// A listing description from the parts of a page: the text of the description block, with
// "<br>" written as text taken as a line break; when that is shorter than 100 characters the
// feature bullets follow, one per line; else the meta description. Lines of the model-number
// widget are left out, and the result is cut after a whole line to stay under Shopee's limit.
std::string composeDescription(const std::string& text, const std::vector<std::string>& bullets,
                               const std::string& meta);

// Grams from a weight text ("1.25 kg" → 1250, "12.5g" → 13, "6.2 Kilograms" → 6200, "1.1 pounds"
// → 499); 0 when none is recognised.
int64_t parseWeightToGrams(const std::string& text);

// Image addresses as the page gives them, each brought to the large size, without empty
// ones and repeats, cut to one main image and `max_sub_images` sub images.
std::vector<std::string> extractImageURLsFromPage(browser::Page& page, int64_t max_sub_images);

namespace detail {
// The addresses a page listed, rewritten to their large form, without empty ones and repeats
// (the same image from another Amazon host counts as a repeat): the main image and at most
// `max_sub` sub images.
std::vector<std::string> CleanImageList(const browser::Json& found, int64_t max_sub);
}  // namespace detail

// The address with its size token replaced by "_SL1500"; empty for an empty address or a
// placeholder ("pixel", "sprite").
std::string toHighResURL(const std::string& url);

// Downloads an image address to `path` (mode 0666); throws "status N" for any answer but 200.
// Only https addresses of cfg.ImageHosts are fetched, redirects included, and nothing is sent
// to a loopback, private or link-local address, except loopback when the configuration's own
// site (amazon_base_url) is on this computer, as the test sites are:
// "refusing the image address <url>: its host is not one of image_hosts".
void downloadFile(const std::string& url, const std::string& path, const config::Config& cfg);

// Yen from a price text ("￥1,280", "1,280円"); 0 when the text is no single price.
int64_t parseYen(const std::string& text);
// The price of a new item in the page's buy box, in yen; 0 when the page offers none (only a
// used offer, or nothing for sale).
int64_t extractBuyBoxPrice(browser::Page& page);

// What a step does with a product page besides reading it. Every member may be empty.
struct PageHooks {
  // The page's address in place of the site's /dp/<ASIN>.
  std::string address;
  // Answers the tab's requests in place of the network (pages saved earlier).
  browser::Server serve;
  // Fetches an image address into a file in place of the network; throws as downloadFile.
  std::function<void(const std::string& url, const std::string& path)> fetch;
  // Told of an odd page while its tab is still open, with what is odd about it.
  std::function<void(browser::Page& page, const std::string& asin, const std::string& why)> odd;
};

// Reads the product page of `asin` for `sync`: the buy box's price, the stock (never in stock
// without a price of a new item) and the weight. Throws with the cause when the page cannot be
// read: "product page not found (HTTP 404)", "blocked by a robot check", "no product on the page",
// "price not read although the page shows the product in stock". Odd pages (those, and a stock
// that could not be read) are told to `hooks.odd`.
model::PageOffer ReadOffer(browser::BrowserPool& pool, const std::string& asin, const config::Config& cfg,
                           util::Clock& clock, const PageHooks& hooks = {});

// What a product page showed.
struct PageRead {
  model::ImageInfo info;          // the facts; no image paths yet
  std::vector<std::string> urls;  // the gallery's addresses, main image first
  bool robot_check = false;
  int status = 0;             // the document's HTTP status; 0 when not known
  std::string odd;            // what is odd about the page, empty when nothing is
  std::string gallery_error;  // the image script failed: its error
};

// Navigates the tab to `url` (within `navigation_limit`), gives the page its time and reads
// it. Throws "navigating to <url>: ...", and for a page that stopped answering.
PageRead ReadProductPage(browser::Page& page, const std::string& url, const std::string& asin,
                         const config::Config& cfg, util::Clock& clock,
                         std::chrono::milliseconds navigation_limit = std::chrono::seconds(15));

// Scrapes the product page of `asin`, downloads its images into the folder `dir` (made when
// missing) and returns the record. Prints the weight line to `out` and sub image warnings to `err`.
model::ImageInfo DownloadImages(browser::BrowserPool& pool, const std::string& asin, const std::string& dir,
                                const config::Config& cfg, util::Clock& clock, std::ostream& out, std::ostream& err,
                                const PageHooks& hooks = {});

// The JAN code the lookup site (`jan_lookup_url`) shows for the ASIN, or empty text when it
// shows none.
std::string LookupJANCode(browser::BrowserPool& pool, const std::string& asin, const config::Config& cfg,
                          util::Clock& clock);

// Types the product's values into the price calculator page (`price_calc_url`) and reads the
// Singapore price from its answer.
model::PriceResult CalculatePrice(browser::BrowserPool& pool, const config::Config& cfg, const model::Product& product,
                                  util::Clock& clock);

// The first positive "SGD <amount>", else the first positive amount on a line with "S$";
// throws "could not find Shopee price in output".
double extractShopeePrice(const std::string& text);

// Gives a page time to show what the step reads next. Under page_wait fixed it sleeps the whole
// `limit`; under smart it asks `ready` (given a deadline for its page operations) every 100 ms
// and stops at the first yes, never later than `limit`. A page that stops answering ends the
// wait: the read that follows reports it.
void Settle(browser::Page& page, const config::Config& cfg, util::Clock& clock, std::chrono::milliseconds limit,
            const std::function<bool(const browser::Deadline&)>& ready);

// True when the page script `ready` answers true within the deadline; false on any failure.
bool PageSays(browser::Page& page, const std::string& ready, const browser::Deadline& deadline);

// The script that tells when a form is ready to be typed into: loaded, with `field` present.
std::string FormReadyScript(const std::string& field);

// One of our page scripts by file name ("weight.js").
std::string Script(const std::string& name);

}  // namespace marbek::scrape
