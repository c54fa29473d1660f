#include "model/model.h"

#include "util/error.h"

namespace marbek::model {

namespace {

[[noreturn]] void TypeError(const char* key, const char* want, const Json& got) {
  throw Error(fmt::format("json: cannot read {} value into field \"{}\" of type {}", got.type_name(), key, want));
}

void Get(const Json& j, const char* key, std::string* out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  if (!it->is_string()) TypeError(key, "string", *it);
  *out = it->get<std::string>();
}

void Get(const Json& j, const char* key, int64_t* out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  if (!it->is_number_integer() && !it->is_number_unsigned()) TypeError(key, "integer", *it);
  *out = it->get<int64_t>();
}

void Get(const Json& j, const char* key, double* out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  if (!it->is_number()) TypeError(key, "number", *it);
  *out = it->get<double>();
}

void Get(const Json& j, const char* key, bool* out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  if (!it->is_boolean()) TypeError(key, "bool", *it);
  *out = it->get<bool>();
}

void Get(const Json& j, const char* key, std::vector<std::string>* out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  if (!it->is_array()) TypeError(key, "list of strings", *it);
  out->clear();
  for (const auto& s : *it) {
    if (s.is_null()) {
      out->emplace_back();
      continue;
    }
    if (!s.is_string()) TypeError(key, "string", s);
    out->push_back(s.get<std::string>());
  }
}

void RequireObject(const Json& j) {
  if (!j.is_object()) throw Error(fmt::format("json: cannot read {} into a record", j.type_name()));
}

Json Strings(const std::vector<std::string>& v) {
  if (v.empty()) return Json(nullptr);
  Json a = Json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

}  // namespace

void ThrowNotArray() { throw Error("json: expected a list of records"); }

Json ToJson(const Product& p) {
  Json j = Json::object();
  j["asin"] = p.ASIN;
  j["amazon_price_jpy"] = p.AmazonPriceJPY;
  j["weight_g"] = p.WeightG;
  j["shopee_product_name"] = p.ShopeeProductName;
  if (!p.Category.empty()) j["category"] = p.Category;
  if (p.ShopeeCategoryID != 0) j["shopee_category_id"] = p.ShopeeCategoryID;
  if (!p.ShopeeCategoryName.empty()) j["shopee_category_name"] = p.ShopeeCategoryName;
  if (!p.JapaneseName.empty()) j["japanese_name"] = p.JapaneseName;
  if (!p.Description.empty()) j["description"] = p.Description;
  j["amazon_url"] = p.AmazonURL;
  if (p.ShopeePriceSGD != 0) j["shopee_price_sgd"] = p.ShopeePriceSGD;
  if (!p.GeneratedTitle.empty()) j["generated_title"] = p.GeneratedTitle;
  if (p.InStock) j["in_stock"] = true;
  if (p.IsAmazonShipped) j["is_amazon_shipped"] = true;
  if (!p.CountryOfOrigin.empty()) j["country_of_origin"] = p.CountryOfOrigin;
  if (!p.JANCode.empty()) j["jan_code"] = p.JANCode;
  if (!p.Ingredients.empty()) j["ingredients"] = p.Ingredients;
  if (!p.MainImagePath.empty()) j["main_image_path"] = p.MainImagePath;
  if (!p.FramedImagePath.empty()) j["framed_image_path"] = p.FramedImagePath;
  if (!p.SubImagePaths.empty()) j["sub_image_paths"] = Strings(p.SubImagePaths);
  if (!p.CoverImageURL.empty()) j["cover_image_url"] = p.CoverImageURL;
  if (!p.SubImageURLs.empty()) j["sub_image_urls"] = Strings(p.SubImageURLs);
  return j;
}

Json ToJson(const ImageInfo& r) {
  Json j = Json::object();
  j["asin"] = r.ASIN;
  j["product_name"] = r.ProductName;
  j["description"] = r.Description;
  j["main_image_path"] = r.MainImagePath;
  if (!r.FramedImagePath.empty()) j["framed_image_path"] = r.FramedImagePath;
  j["sub_image_paths"] = Strings(r.SubImagePaths);
  if (!r.CoverImageURL.empty()) j["cover_image_url"] = r.CoverImageURL;
  if (!r.SubImageURLs.empty()) j["sub_image_urls"] = Strings(r.SubImageURLs);
  if (r.WeightG != 0) j["weight_g"] = r.WeightG;
  j["in_stock"] = r.InStock;
  j["is_amazon_shipped"] = r.IsAmazonShipped;
  if (!r.CountryOfOrigin.empty()) j["country_of_origin"] = r.CountryOfOrigin;
  if (!r.JANCode.empty()) j["jan_code"] = r.JANCode;
  if (!r.Ingredients.empty()) j["ingredients"] = r.Ingredients;
  return j;
}

Json ToJson(const JANResult& r) {
  Json j = Json::object();
  j["asin"] = r.ASIN;
  j["jan_code"] = r.JANCode;
  return j;
}

Json ToJson(const PageOffer& r) {
  Json j = Json::object();
  j["asin"] = r.ASIN;
  j["price_jpy"] = r.PriceJPY;
  j["in_stock"] = r.InStock;
  j["weight_g"] = r.WeightG;
  j["error"] = r.Error;
  return j;
}

Json ToJson(const StepFailure& r) {
  Json j = Json::object();
  j["asin"] = r.ASIN;
  j["error"] = r.Error;
  return j;
}

Json ToJson(const PriceResult& r) {
  Json j = Json::object();
  j["asin"] = r.ASIN;
  j["shopee_price_sgd"] = r.ShopeePriceSGD;
  if (!r.RawOutput.empty()) j["raw_output"] = r.RawOutput;
  return j;
}

Json ToJson(const TitleResult& r) {
  Json j = Json::object();
  j["asin"] = r.ASIN;
  j["generated_title"] = r.GeneratedTitle;
  return j;
}

void FromJson(const Json& j, ImageInfo* r) {
  RequireObject(j);
  Get(j, "asin", &r->ASIN);
  Get(j, "product_name", &r->ProductName);
  Get(j, "description", &r->Description);
  Get(j, "main_image_path", &r->MainImagePath);
  Get(j, "framed_image_path", &r->FramedImagePath);
  Get(j, "sub_image_paths", &r->SubImagePaths);
  Get(j, "cover_image_url", &r->CoverImageURL);
  Get(j, "sub_image_urls", &r->SubImageURLs);
  Get(j, "weight_g", &r->WeightG);
  Get(j, "in_stock", &r->InStock);
  Get(j, "is_amazon_shipped", &r->IsAmazonShipped);
  Get(j, "country_of_origin", &r->CountryOfOrigin);
  Get(j, "jan_code", &r->JANCode);
  Get(j, "ingredients", &r->Ingredients);
}

void FromJson(const Json& j, JANResult* r) {
  RequireObject(j);
  Get(j, "asin", &r->ASIN);
  Get(j, "jan_code", &r->JANCode);
}

void FromJson(const Json& j, PageOffer* r) {
  RequireObject(j);
  Get(j, "asin", &r->ASIN);
  Get(j, "price_jpy", &r->PriceJPY);
  Get(j, "in_stock", &r->InStock);
  Get(j, "weight_g", &r->WeightG);
  Get(j, "error", &r->Error);
}

void FromJson(const Json& j, StepFailure* r) {
  RequireObject(j);
  Get(j, "asin", &r->ASIN);
  Get(j, "error", &r->Error);
}

void FromJson(const Json& j, PriceResult* r) {
  RequireObject(j);
  Get(j, "asin", &r->ASIN);
  Get(j, "shopee_price_sgd", &r->ShopeePriceSGD);
  Get(j, "raw_output", &r->RawOutput);
}

void FromJson(const Json& j, TitleResult* r) {
  RequireObject(j);
  Get(j, "asin", &r->ASIN);
  Get(j, "generated_title", &r->GeneratedTitle);
}

}  // namespace marbek::model
