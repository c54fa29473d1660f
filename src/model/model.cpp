/*
 * Turns the records of the marbek steps into JSON and reads them back from either of two parsed
 * forms, a Json value or an element of simdjson's DOM. Each record that can be read has one Read
 * template naming its fields. The overloads of RequireObject, Sub and Get for the two forms do the
 * lookups and type checks beneath it, so both forms accept the same fields and fail with the same
 * text. Reading fills a record in place and touches only fields that are there and not null, so
 * whatever the caller's record held before stays in the others.
 */
#include "model/model.h"

#include <optional>

#include <simdjson.h>

#include "util/error.h"

namespace marbek::model {

namespace {

// Being [[noreturn]], it lets the readers use the value right after their check. A "weight_g" of
// "12" in quotes gives: json: cannot read string value into field "weight_g" of type integer.
[[noreturn]] void TypeError(const char* key, const char* want, const Json& got) {
  throw Error(fmt::format("json: cannot read {} value into field \"{}\" of type {}", got.type_name(), key, want));
}

void Get(const Json& j, const char* key, std::string* out) {
  auto it = j.find(key);
  // A missing key and a null are treated alike: *out keeps its value, which makes the fields left
  // out by ToJson harmless to read.
  if (it == j.end() || it->is_null()) return;
  if (!it->is_string()) TypeError(key, "string", *it);
  *out = it->get<std::string>();
}

void Get(const Json& j, const char* key, int64_t* out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  // A number written with a fraction, even 3.0, is held as floating point and is refused here
  // rather than cut to a whole number.
  if (!it->is_number_integer() && !it->is_number_unsigned()) TypeError(key, "integer", *it);
  *out = it->get<int64_t>();
}

void Get(const Json& j, const char* key, double* out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  // Whole numbers pass too, so 5 is read as 5.0.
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
  // A list that is present replaces the old items, and an empty one clears them; only a missing or
  // null list leaves them alone.
  out->clear();
  for (const auto& s : *it) {
    // A null item becomes an empty string instead of being dropped, so the items after it keep
    // their positions.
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

// A member that is there and not null.
const Json* Sub(const Json& j, const char* key) {
  // The pointer leads into `j` and is good only as long as `j` is. The simdjson overload returns
  // an optional instead; both can be tested with ! and dereferenced with *, which is all the Read
  // templates ask of them.
  auto it = j.find(key);
  return it == j.end() || it->is_null() ? nullptr : &*it;
}

// The same readings of a record as parsed by simdjson, with the same errors.
using Element = simdjson::dom::element;

// Uses the same words as type_name() of Json, so an error reads the same whichever parser was
// used. The integer, unsigned and floating kinds all fall to the default, as Json calls each of
// them "number".
const char* TypeName(const Element& e) {
  switch (e.type()) {
    case simdjson::dom::element_type::ARRAY:
      return "array";
    case simdjson::dom::element_type::OBJECT:
      return "object";
    case simdjson::dom::element_type::STRING:
      return "string";
    case simdjson::dom::element_type::BOOL:
      return "boolean";
    case simdjson::dom::element_type::NULL_VALUE:
      return "null";
    default:
      return "number";
  }
}

[[noreturn]] void TypeError(const char* key, const char* want, const Element& got) {
  throw Error(fmt::format("json: cannot read {} value into field \"{}\" of type {}", TypeName(got), key, want));
}

std::optional<Element> Sub(const Element& e, const char* key) {
  Element v;
  // A failed lookup counts as an absent field, not as an error. The element returned is a small
  // handle into the parser's document, not a copy of the data.
  if (e[key].get(v) != simdjson::SUCCESS || v.is_null()) return std::nullopt;
  return v;
}

void Get(const Element& e, const char* key, std::string* out) {
  auto v = Sub(e, key);
  if (!v) return;
  std::string_view text;
  if (v->get(text) != simdjson::SUCCESS) TypeError(key, "string", *v);
  // The view points into the parser's memory; assign() copies the text so that the record can
  // outlive the document.
  out->assign(text);
}

void Get(const Element& e, const char* key, int64_t* out) {
  auto v = Sub(e, key);
  if (!v) return;
  // The kind is tested first because value_unsafe() does no checking of its own.
  if (v->is_int64()) {
    *out = v->get_int64().value_unsafe();
  } else if (v->is_uint64()) {
    *out = static_cast<int64_t>(v->get_uint64().value_unsafe());
  } else {
    TypeError(key, "integer", *v);
  }
}

void Get(const Element& e, const char* key, double* out) {
  auto v = Sub(e, key);
  if (!v) return;
  // is_number() covers whole numbers as well, and get_double() converts them, which matches the
  // Json reading.
  if (!v->is_number()) TypeError(key, "number", *v);
  *out = v->get_double().value_unsafe();
}

void Get(const Element& e, const char* key, bool* out) {
  auto v = Sub(e, key);
  if (!v) return;
  if (v->get(*out) != simdjson::SUCCESS) TypeError(key, "bool", *v);
}

void Get(const Element& e, const char* key, std::vector<std::string>* out) {
  auto v = Sub(e, key);
  if (!v) return;
  simdjson::dom::array items;
  if (v->get(items) != simdjson::SUCCESS) TypeError(key, "list of strings", *v);
  out->clear();
  for (Element item : items) {
    std::string_view text;
    if (item.is_null()) {
      out->emplace_back();
    } else if (item.get(text) != simdjson::SUCCESS) {
      TypeError(key, "string", item);
    } else {
      out->emplace_back(text);
    }
  }
}

void RequireObject(const Element& e) {
  if (!e.is_object()) throw Error(fmt::format("json: cannot read {} into a record", TypeName(e)));
}

// An empty list becomes null, not []. The list reader skips null, so a fresh record reads back
// with its list still empty.
Json Strings(const std::vector<std::string>& v) {
  if (v.empty()) return Json(nullptr);
  Json a = Json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

}  // namespace

void ThrowNotArray() { throw Error("json: expected a list of records"); }

// The fields set without a condition are always present; the rest are left out when empty, zero or
// false. A missing "in_stock" therefore means false, and a missing "shopee_price_sgd" means 0.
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

// Unlike in a Product, the two flags are written even when false, and "sub_image_paths" is there
// as null when the list is empty.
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
  if (!r.ReadAt.empty()) j["read_at"] = r.ReadAt;
  return j;
}

Json ToJson(const JANResult& r) {
  Json j = Json::object();
  j["asin"] = r.ASIN;
  j["jan_code"] = r.JANCode;
  return j;
}

// Every field is written, so a zero weight or an empty error shows up as 0 or "" rather than as a
// missing key.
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
  if (!r.FailedAt.empty()) j["failed_at"] = r.FailedAt;
  return j;
}

Json ToJson(const PriceResult& r) {
  Json j = Json::object();
  j["asin"] = r.ASIN;
  j["shopee_price_sgd"] = r.ShopeePriceSGD;
  if (!r.RawOutput.empty()) j["raw_output"] = r.RawOutput;
  // Source decides whether the inputs are written at all: when it is empty, cost, weight and the
  // others are dropped even if they are set.
  if (!r.Made.Source.empty()) {
    const PriceInputs& m = r.Made;
    // A braced list whose entries are all pairs starting with a string becomes an object, not an
    // array of arrays.
    Json made = {{"source", m.Source},
                 {"cost_jpy", m.CostJPY},
                 {"weight_g", m.WeightG},
                 {"profit_rate", m.ProfitRate},
                 {"domestic_shipping", m.DomesticShipping},
                 {"shipping_type", m.ShippingType}};
    if (!m.Fees.empty()) made["fees"] = m.Fees;
    if (!m.Rates.empty()) made["rates"] = m.Rates;
    j["made_from"] = std::move(made);
  }
  return j;
}

Json ToJson(const TitleResult& r) {
  Json j = Json::object();
  j["asin"] = r.ASIN;
  j["generated_title"] = r.GeneratedTitle;
  // Here the rules version is the sign that inputs were recorded; at 0 or below, the source name
  // and prefix are left out with it.
  if (r.Made.RulesVersion > 0) {
    j["made_from"] = {
        {"source_name", r.Made.SourceName}, {"prefix", r.Made.Prefix}, {"rules_version", r.Made.RulesVersion}};
  }
  return j;
}

// The Get, Sub and RequireObject overloads must stay above these templates: the argument types
// belong to other namespaces, so an overload declared further down would not be found. Keys must
// match those in ToJson letter for letter, since an unknown key is passed over without an error.
template <typename J>
void Read(const J& j, ImageInfo* r) {
  // Has to come first: every lookup in a number or a list finds nothing, so without this check
  // such a value would pass as a record with no fields.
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
  Get(j, "read_at", &r->ReadAt);
}

template <typename J>
void Read(const J& j, JANResult* r) {
  RequireObject(j);
  Get(j, "asin", &r->ASIN);
  Get(j, "jan_code", &r->JANCode);
}

template <typename J>
void Read(const J& j, PageOffer* r) {
  RequireObject(j);
  Get(j, "asin", &r->ASIN);
  Get(j, "price_jpy", &r->PriceJPY);
  Get(j, "in_stock", &r->InStock);
  Get(j, "weight_g", &r->WeightG);
  Get(j, "error", &r->Error);
}

template <typename J>
void Read(const J& j, StepFailure* r) {
  RequireObject(j);
  Get(j, "asin", &r->ASIN);
  Get(j, "error", &r->Error);
  Get(j, "failed_at", &r->FailedAt);
}

template <typename J>
void Read(const J& j, PriceResult* r) {
  RequireObject(j);
  Get(j, "asin", &r->ASIN);
  Get(j, "shopee_price_sgd", &r->ShopeePriceSGD);
  Get(j, "raw_output", &r->RawOutput);
  // Without "made_from" the function ends here and r->Made stays as it was. When it is present it
  // must be an object itself, and the fields above are already stored if that check throws.
  auto made = Sub(j, "made_from");
  if (!made) return;
  RequireObject(*made);
  PriceInputs& m = r->Made;
  Get(*made, "source", &m.Source);
  Get(*made, "cost_jpy", &m.CostJPY);
  Get(*made, "weight_g", &m.WeightG);
  Get(*made, "profit_rate", &m.ProfitRate);
  Get(*made, "domestic_shipping", &m.DomesticShipping);
  Get(*made, "shipping_type", &m.ShippingType);
  Get(*made, "fees", &m.Fees);
  Get(*made, "rates", &m.Rates);
}

template <typename J>
void Read(const J& j, TitleResult* r) {
  RequireObject(j);
  Get(j, "asin", &r->ASIN);
  Get(j, "generated_title", &r->GeneratedTitle);
  // Follows the same pattern as the price record: the inputs are optional, but a value of another
  // type than object is an error.
  auto made = Sub(j, "made_from");
  if (!made) return;
  RequireObject(*made);
  Get(*made, "source_name", &r->Made.SourceName);
  Get(*made, "prefix", &r->Made.Prefix);
  Get(*made, "rules_version", &r->Made.RulesVersion);
}

// These pairs are the entry points for callers and make the compiler build Read for both forms. A
// new record type needs its own Read and both of these lines.
void FromJson(const Json& j, ImageInfo* r) { Read(j, r); }
void FromDom(const simdjson::dom::element& e, ImageInfo* r) { Read(e, r); }
void FromJson(const Json& j, JANResult* r) { Read(j, r); }
void FromDom(const simdjson::dom::element& e, JANResult* r) { Read(e, r); }
void FromJson(const Json& j, PageOffer* r) { Read(j, r); }
void FromDom(const simdjson::dom::element& e, PageOffer* r) { Read(e, r); }
void FromJson(const Json& j, StepFailure* r) { Read(j, r); }
void FromDom(const simdjson::dom::element& e, StepFailure* r) { Read(e, r); }
void FromJson(const Json& j, PriceResult* r) { Read(j, r); }
void FromDom(const simdjson::dom::element& e, PriceResult* r) { Read(e, r); }
void FromJson(const Json& j, TitleResult* r) { Read(j, r); }
void FromDom(const simdjson::dom::element& e, TitleResult* r) { Read(e, r); }

}  // namespace marbek::model
