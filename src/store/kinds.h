#pragma once
// Every kind of result a run directory holds, declared once: its file name in intermediate/ and
// the record type its list holds. Every market's prices (prices_local.json) are declared beside
// their record in price/engine.h, as price::kLocalPrices.

#include "model/model.h"
#include "store/store.h"

namespace marbek::store {

inline constexpr Kind<model::ImageInfo> kImages{"images"};
inline constexpr Kind<model::StepFailure> kImageFailures{"images_failed"};  // for the run report
inline constexpr Kind<model::JANResult> kJAN{"jan"};
inline constexpr Kind<model::PriceResult> kPrices{"prices"};  // Singapore prices, by either pricing step
inline constexpr Kind<model::TitleResult> kTitles{"titles"};
inline constexpr Kind<model::PageOffer> kOffers{"offers"};  // what `sync` read from product pages
inline constexpr Kind<Json> kExported{"exported"};          // one object: the products export wrote out

}  // namespace marbek::store
