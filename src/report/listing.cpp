/*
 * Compares a product's listing with a market's rules and turns each broken rule into a Refusal.
 * ListingOf gathers the text, image facts, weight and code once, and CheckMarket then holds that
 * one Listing against the figures of a single market, so the image files are not read again per
 * market. CheckEveryMarket covers what depends on no market and leaves the refusal's market empty,
 * which Refusal::In matches to any market. Both append through a Checker to a vector they own and
 * return. A numeric limit of 0 or less switches its check off.
 */
#include "report/listing.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "image/raster.h"
#include "output/output.h"
#include "util/os.h"
#include "util/platform.h"
#include "util/text.h"

namespace marbek::report {

namespace {

// The workbook names the cover and at most this many further images.
constexpr size_t kSubImagesWritten = 8;

// Enough of a photo's start to hold its header, EXIF blocks included.
constexpr size_t kHeadBytes = 256 * 1024;

// Reads the file's size and its first bytes; false when it cannot be opened.
bool ReadHead(const std::string& path, uint64_t* size, std::string* head) {
  util::os::System& sys = util::os::Current();
  int fd = -1;
  if (sys.OpenFile(path, util::os::Open::kRead, 0, &fd) != 0) return false;
  *size = sys.SizeOf(fd);
  // A 1,000-byte file gets a 1,000-byte buffer, a 10 MB file one of 262,144 bytes.
  head->resize(static_cast<size_t>(std::min<uint64_t>(*size, kHeadBytes)));
  size_t filled = 0, got = 0;
  // One read may return fewer bytes than asked, so the loop goes on until the buffer is full, a
  // read fails or the file ends (got is 0).
  while (filled < head->size() && sys.Read(fd, head->data() + filled, head->size() - filled, &got) == 0 && got > 0) {
    filled += got;
  }
  // Cuts off the part that no read filled, so the header parser does not see padding zeros as file
  // content.
  head->resize(filled);
  sys.Close(fd);
  return true;
}

// Appends refusals for one market to a vector it does not own, which must outlive it.
class Checker {
 public:
  Checker(std::string market, std::vector<Refusal>* out) : market_(std::move(market)), out_(out) {}

  // "SG: <subject> <value>, <bound>" under `rule`.
  void Refuse(const char* rule, const std::string& subject, const std::string& value, const std::string& bound) {
    std::string text = fmt::format("{} {}, {}", subject, value, bound);
    if (!market_.empty()) text = market_ + ": " + text;
    // The fields are filled by position and all are strings, so a swapped pair would still
    // compile; keep the order of Refusal's declaration.
    out_->push_back({market_, rule, value, std::move(text), bound});
  }

  // A length against its bounds, each checked when above 0.
  void Length(const char* subject, size_t chars, int64_t min, int64_t max, const char* short_rule,
              const char* long_rule) {
    std::string value = fmt::format("{} characters", chars);
    // The bound is tested before the cast: a negative minimum cast to size_t would become huge and
    // refuse any text.
    if (min > 0 && chars < static_cast<size_t>(min))
      Refuse(short_rule, subject, value, fmt::format("at least {}", min));
    if (max > 0 && chars > static_cast<size_t>(max)) Refuse(long_rule, subject, value, fmt::format("at most {}", max));
  }

 private:
  std::string market_;
  std::vector<Refusal>* out_;
};

void CheckPrice(Checker& c, const price::ListingRules& rules, const std::string& currency, double price) {
  // With neither bound set, no amount needs formatting. Both bounds are inclusive: a price equal
  // to one passes.
  if (!(rules.PriceMin > 0) && !(rules.PriceMax > 0)) return;
  std::string value = FormatAmount(price, currency);
  if (rules.PriceMin > 0 && price < rules.PriceMin) {
    c.Refuse("price below minimum", "price", value, "at least " + FormatAmount(rules.PriceMin, currency));
  }
  if (rules.PriceMax > 0 && price > rules.PriceMax) {
    c.Refuse("price above maximum", "price", value, "at most " + FormatAmount(rules.PriceMax, currency));
  }
}

void CheckImages(Checker& c, const price::ListingRules& rules, const Listing& listing) {
  // The count comes from the images the workbook names, not from listing.images, which lacks the
  // files that could not be read.
  if (rules.ImagesMax > 0 && listing.image_count > static_cast<size_t>(rules.ImagesMax)) {
    c.Refuse("too many images", "images", std::to_string(listing.image_count),
             fmt::format("at most {}", rules.ImagesMax));
  }
  // Every image is checked on its own, so one product can collect the same rule several times.
  for (const ImageFile& image : listing.images) {
    if (rules.ImageMaxBytes > 0 && image.bytes > rules.ImageMaxBytes) {
      c.Refuse("image file too large", "image " + image.name, fmt::format("{} bytes", image.bytes),
               fmt::format("at most {}", rules.ImageMaxBytes));
    }
    // The shorter side decides: with a minimum of 500, an image of 1200 by 400 is refused because
    // 400 is below it. A side of 0 means the size is unknown and skips the check.
    int shorter = std::min(image.width, image.height);
    if (rules.ImageMinPx > 0 && shorter > 0 && shorter < rules.ImageMinPx) {
      c.Refuse("image too small", "image " + image.name, fmt::format("{}\u00d7{} pixels", image.width, image.height),
               fmt::format("at least {0}\u00d7{0}", rules.ImageMinPx));
    }
  }
}

}  // namespace

std::string FormatAmount(double amount, const std::string& currency) {
  bool whole = currency == "TWD" || currency == "THB" || currency == "PHP" || currency == "VND" || currency == "IDR";
  // Rounds for display: 199.6 THB becomes "200 THB", while 12.5 SGD becomes "12.50 SGD". Without a
  // currency the bare number is returned.
  std::string number = whole ? fmt::format("{:.0f}", amount) : fmt::format("{:.2f}", amount);
  return currency.empty() ? number : number + " " + currency;
}

ImageFile ReadImageFile(const std::string& path) {
  ImageFile file;
  file.name = util::PathText(util::FsPath(path).filename());
  uint64_t size = 0;
  std::string head;
  // On failure bytes keeps its -1, the mark by which ListingOf drops the entry.
  if (!ReadHead(path, &size, &head)) return file;
  file.bytes = static_cast<int64_t>(size);
  // Resets both sides, so that a half-filled size cannot reach the pixel check; the byte limit
  // still applies to the file.
  if (!image::readDeclaredSize(head, &file.width, &file.height)) file.width = file.height = 0;
  return file;
}

Listing ListingOf(const model::Product& p) {
  Listing l;
  l.title = p.GeneratedTitle;
  l.description = output::DescriptionCell(p);
  // Counts uploaded URLs, whereas the files below come from local paths, so the two numbers can
  // differ. A cover and 12 sub images give 1 + 8 = 9.
  l.image_count = (p.CoverImageURL.empty() ? 0 : 1) + std::min(p.SubImageURLs.size(), kSubImagesWritten);
  if (!p.FramedImagePath.empty()) l.images.push_back(ReadImageFile(p.FramedImagePath));
  for (size_t i = 0; i < p.SubImagePaths.size() && i < kSubImagesWritten; ++i) {
    l.images.push_back(ReadImageFile(p.SubImagePaths[i]));
  }
  l.images.erase(std::remove_if(l.images.begin(), l.images.end(), [](const ImageFile& f) { return f.bytes < 0; }),
                 l.images.end());
  l.weight_g = p.WeightG;
  l.gtin = p.JANCode;
  return l;
}

std::vector<Refusal> CheckMarket(const std::string& market, const price::ListingRules& rules,
                                 const std::string& currency, double price, const Listing& listing) {
  std::vector<Refusal> out;
  Checker c(market, &out);
  // Refusals are added in the order of the checks: title, description, price, images, weight,
  // GTIN.
  c.Length("title", util::CountRunes(listing.title), rules.TitleMinChars, rules.TitleMaxChars, "title too short",
           "title too long");
  c.Length("description", util::CountRunes(listing.description), rules.DescriptionMinChars, rules.DescriptionMaxChars,
           "description too short", "description too long");
  CheckPrice(c, rules, currency, price);
  CheckImages(c, rules, listing);
  // A weight of 0 or less passes here; CheckEveryMarket refuses it once for all markets.
  if (rules.WeightMaxG > 0 && listing.weight_g > rules.WeightMaxG) {
    c.Refuse("weight over maximum", "weight", fmt::format("{} g", listing.weight_g),
             fmt::format("at most {} g", rules.WeightMaxG));
  }
  // An empty code is reported as missing and not also as invalid. Where no GTIN is required, a
  // malformed one is not refused either.
  if (rules.GTINRequired && listing.gtin.empty()) c.Refuse("GTIN missing", "GTIN", "missing", "required");
  if (rules.GTINRequired && !listing.gtin.empty() && !IsGTIN(listing.gtin)) {
    c.Refuse("GTIN not valid", "GTIN", listing.gtin, "not a valid EAN, UPC or JAN code");
  }
  return out;
}

std::vector<Refusal> CheckEveryMarket(const model::Product& p, const config::Config& cfg) {
  std::vector<Refusal> out;
  Checker c("", &out);
  if (p.CoverImageURL.empty())
    c.Refuse("no cover image", "cover image", "missing", "required (images not uploaded to R2)");
  if (p.WeightG <= 0) c.Refuse("no weight", "weight", fmt::format("{} g", p.WeightG), "more than 0 g required");
  // At most one category refusal results. Without an ID, a category name points to a gap in the
  // mapping, and no name to a missing category. A positive ID is tested for being a leaf only when
  // the configuration has a category table.
  if (p.ShopeeCategoryID <= 0 && !p.Category.empty()) {
    c.Refuse("no category", "category", fmt::format("'{}'", p.Category),
             "not in category_map of config.yaml (add it there with its Shopee category ID)");
  } else if (p.ShopeeCategoryID <= 0) {
    c.Refuse("no category", "category ID", "0", "a leaf category required");
  } else if (cfg.HasCategoryTable() && !cfg.IsLeafCategory(p.ShopeeCategoryID)) {
    c.Refuse("category not a leaf", "category ID", std::to_string(p.ShopeeCategoryID), "not a leaf category");
  }
  return out;
}

bool IsGTIN(std::string_view code) {
  size_t n = code.size();
  if (n != 8 && n != 12 && n != 13 && n != 14) return false;
  if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  int sum = 0;
  for (size_t i = 0; i + 1 < n; ++i) {
    // Weights count from the right, so one loop serves all four lengths. For 4901234567894 the
    // first twelve digits weigh 1, 3, 1, 3 and so on and sum to 126; 10 - 6 gives 4, the last
    // digit.
    int weight = (n - 1 - i) % 2 == 1 ? 3 : 1;  // 3 for the digit next to the check digit
    sum += (code[i] - '0') * weight;
  }
  // The outer remainder handles sums that are multiples of ten: 130 gives 10 - 0 = 10, which must
  // become 0.
  return (10 - sum % 10) % 10 == code.back() - '0';
}

bool FitDescription(model::Product* p, size_t max_chars) {
  size_t cell = util::CountRunes(output::DescriptionCell(*p));
  // An empty description leaves nothing to shorten, so this returns false even when the cell is
  // over the limit.
  if (cell <= max_chars || p->Description.empty()) return false;
  size_t own = util::CountRunes(p->Description);
  // Unsigned subtraction: it relies on the cell being at least as long as the description inside
  // it.
  size_t added = cell - own;  // the JAN line
  // With a limit of 3000, a cell of 3010 and a description of 2990, 20 characters are added, so
  // the description is cut to 2980. If the addition alone fills the limit, the description is
  // emptied.
  p->Description = added < max_chars ? util::CutToChars(p->Description, max_chars - added) : "";
  return true;
}

}  // namespace marbek::report
