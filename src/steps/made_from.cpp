/*
 * Gathers the values that a price or a title depends on into plain structs and compares two such
 * structs field by field. FeesIdentity yields the hash that PriceInputsOf takes as an argument, so
 * a caller can read the fee file once and use the hash for many products.
 */
#include "steps/made_from.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "title/title.h"
#include "util/files.h"
#include "util/sha256.h"

namespace marbek::steps {

model::PriceInputs PriceInputsOf(const Context& ctx, const model::Product& p, const char* source,
                                 const std::string& fees) {
  model::PriceInputs in;
  in.Source = source;
  in.CostJPY = p.AmazonPriceJPY;
  in.WeightG = p.WeightG;
  in.ProfitRate = ctx.cfg.TargetProfitRate;
  in.DomesticShipping = ctx.cfg.DomesticShipping;
  // A setting other than "rebate" is recorded as "no_rebate", so an empty setting and an explicit
  // "no_rebate" compare as equal.
  in.ShippingType = ctx.cfg.ShippingType == "rebate" ? "rebate" : "no_rebate";
  // For another source Fees keeps its default, so a changed fee file does not set calculator
  // prices apart.
  if (in.Source == model::kByLocalEngine) in.Fees = fees;
  return in;
}

bool SameInputs(const model::PriceInputs& made, const model::PriceInputs& now) {
  // A new field of PriceInputs that should lead to a new price has to be compared here too.
  return made.Source == now.Source && made.CostJPY == now.CostJPY && made.WeightG == now.WeightG &&
         made.ProfitRate == now.ProfitRate && made.DomesticShipping == now.DomesticShipping &&
         made.ShippingType == now.ShippingType && made.Fees == now.Fees;
}

std::string FeesIdentity(const Context& ctx) {
  try {
    return util::Sha256Hex(util::ReadFile(FeesPath(ctx.opts), 64u << 20));
  } catch (const std::exception&) {
    return "";
  }
}

model::TitleInputs TitleInputsOf(const Context& ctx, std::string_view name) {
  return model::TitleInputs{std::string(name), ctx.cfg.TitlePrefix, title::kRulesVersion};
}

bool SameInputs(const model::TitleInputs& made, const model::TitleInputs& now) {
  return made.SourceName == now.SourceName && made.Prefix == now.Prefix && made.RulesVersion == now.RulesVersion;
}

std::string RecordTime(const Context& ctx) {
  auto seconds = std::chrono::time_point_cast<std::chrono::seconds>(ctx.clock->Now());
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(std::chrono::system_clock::to_time_t(seconds)));
}

}  // namespace marbek::steps
