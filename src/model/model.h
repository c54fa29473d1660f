#pragma once
// The product record and the per-step result records, with their JSON forms.

#include <cstdint>
#include <string>
#include <vector>

#include "store/json.h"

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
};

struct JANResult {
  std::string ASIN;
  std::string JANCode;
};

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
};

struct TitleResult {
  std::string ASIN;
  std::string GeneratedTitle;
};

// A product that a step could not process, and why (the error the step printed).
struct StepFailure {
  std::string ASIN;
  std::string Error;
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
