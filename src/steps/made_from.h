#pragma once
// What a product's results are made from today, to compare with what a saved result says it
// was made from: a result is used only for the inputs it was made from.

#include <string>
#include <string_view>

#include "model/model.h"
#include "steps/context.h"

namespace marbek::steps {

// The inputs a price of `source` (model::kByCalculator or kByLocalEngine) is made from for the
// product as it stands (its weight already the page's where one was read). `fees`: the fee
// file's identity (FeesIdentity), used by the local engine only.
model::PriceInputs PriceInputsOf(const Context& ctx, const model::Product& p, const char* source,
                                 const std::string& fees);

// True when a price made from `made` is a price for `now`. The exchange rates are not compared:
// they change by the hour, and a price made with the rates of its day stays that day's price.
bool SameInputs(const model::PriceInputs& made, const model::PriceInputs& now);

// The fee file's SHA-256; empty text when it cannot be read.
std::string FeesIdentity(const Context& ctx);

// The inputs a title is made from: the product's name, the prefix, the rules' version.
model::TitleInputs TitleInputsOf(const Context& ctx, std::string_view name);

bool SameInputs(const model::TitleInputs& made, const model::TitleInputs& now);

// The current time as results record it: UTC, RFC 3339 ("2026-12-18T04:05:06Z").
std::string RecordTime(const Context& ctx);

}  // namespace marbek::steps
