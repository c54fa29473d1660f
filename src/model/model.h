#pragma once
// The product record and the per-step result records, with their JSON forms.

#include <cstdint>
#include <string>
#include <vector>

#include "store/json.h"

namespace simdjson::dom {
class element;
}

namespace marbek::model {

struct Product {
  std::string ASIN;
  int64_t AmazonPriceJPY = 0;
  int64_t WeightG = 0;
  std::string ShopeeProductName;
  std::string Category;
  int64_t ShopeeCategoryID = 0;
  std::string ShopeeCategoryName;
  std::string JapaneseName;
  std::string Description;
  std::string AmazonURL;
  double ShopeePriceSGD = 0;
  std::string GeneratedTitle;
  bool InStock = false;
  bool IsAmazonShipped = false;
  // An images result was merged in: InStock and IsAmazonShipped are what the page showed,
  // not merely unknown.
  bool PageRead = false;
  std::string CountryOfOrigin;
  std::string JANCode;
  std::string Ingredients;
  std::string MainImagePath;
  std::string FramedImagePath;
  std::vector<std::string> SubImagePaths;
  std::string CoverImageURL;
  std::vector<std::string> SubImageURLs;
};

// Result of the images step for one product.
struct ImageInfo {
  std::string ASIN;
  std::string ProductName;
  std::string Description;
  std::string MainImagePath;
  std::string FramedImagePath;
  std::vector<std::string> SubImagePaths;
  std::string CoverImageURL;
  std::vector<std::string> SubImageURLs;
  int64_t WeightG = 0;
  bool InStock = false;
  bool IsAmazonShipped = false;
  std::string CountryOfOrigin;
  std::string JANCode;
  std::string Ingredients;
  std::string ReadAt;  // when the page was read (UTC, RFC 3339); empty in records of earlier versions
};

struct JANResult {
  std::string ASIN;
  std::string JANCode;
};

// What a price was made from. Records of earlier versions do not say: `Source` is empty.
struct PriceInputs {
  std::string Source;  // kByCalculator or kByLocalEngine; empty: unknown
  int64_t CostJPY = 0;
  int64_t WeightG = 0;
  int64_t ProfitRate = 0;  // percent
  int64_t DomesticShipping = 0;
  std::string ShippingType;  // "rebate" or "no_rebate"
  std::string Fees;          // the fee file's SHA-256 (local engine only)
  std::string Rates;         // when the exchange rates used were fetched (local engine only)
};
inline constexpr const char* kByCalculator = "calculator";
inline constexpr const char* kByLocalEngine = "local";

// What `sync` reads from a product page today: the price of a new item in the buy box, the
// stock and the weight.
struct PageOffer {
  std::string ASIN;
  int64_t PriceJPY = 0;  // 0: the page offers no new item from a seller
  bool InStock = false;
  int64_t WeightG = 0;
  std::string Error;  // why the page could not be read; empty when it was
};

struct PriceResult {
  std::string ASIN;
  double ShopeePriceSGD = 0;
  std::string RawOutput;
  PriceInputs Made;
};

// What a title was made from. Records of earlier versions do not say: `RulesVersion` is 0.
struct TitleInputs {
  std::string SourceName;
  std::string Prefix;
  int64_t RulesVersion = 0;
};

struct TitleResult {
  std::string ASIN;
  std::string GeneratedTitle;
  TitleInputs Made;
};

// A product that a step could not process, and why (the error the step printed).
struct StepFailure {
  std::string ASIN;
  std::string Error;
  std::string FailedAt;  // UTC, RFC 3339; empty in records of earlier versions
};

using store::Json;

Json ToJson(const Product& p);
Json ToJson(const ImageInfo& r);
Json ToJson(const JANResult& r);
Json ToJson(const PageOffer& r);
Json ToJson(const PriceResult& r);
Json ToJson(const TitleResult& r);
Json ToJson(const StepFailure& r);

// Decoding is lenient like the usual JSON readers: unknown keys are ignored, missing keys
// leave zero values, a value of the wrong type throws Error.
void FromJson(const Json& j, ImageInfo* r);
void FromJson(const Json& j, JANResult* r);
void FromJson(const Json& j, PageOffer* r);
void FromJson(const Json& j, PriceResult* r);
void FromJson(const Json& j, TitleResult* r);
void FromJson(const Json& j, StepFailure* r);
// The same from a record as simdjson parsed it (store::ReadRecords reads result files so).
void FromDom(const simdjson::dom::element& e, ImageInfo* r);
void FromDom(const simdjson::dom::element& e, JANResult* r);
void FromDom(const simdjson::dom::element& e, PageOffer* r);
void FromDom(const simdjson::dom::element& e, PriceResult* r);
void FromDom(const simdjson::dom::element& e, TitleResult* r);
void FromDom(const simdjson::dom::element& e, StepFailure* r);

// A list as stored: an empty list is written as null when `null_if_empty`.
template <typename T>
Json ListToJson(const std::vector<T>& items, bool null_if_empty = false) {
  if (items.empty() && null_if_empty) return Json(nullptr);
  Json arr = Json::array();
  for (const auto& item : items) arr.push_back(ToJson(item));
  return arr;
}

[[noreturn]] void ThrowNotArray();

template <typename T>
std::vector<T> ListFromJson(const Json& j) {
  std::vector<T> out;
  if (j.is_null()) return out;
  if (!j.is_array()) ThrowNotArray();
  for (const auto& item : j) {
    T rec;
    if (!item.is_null()) FromJson(item, &rec);
    out.push_back(std::move(rec));
  }
  return out;
}

}  // namespace marbek::model
