/*
 * Gathers what earlier steps stored for a set of products and holds small helpers that the
 * commands share. Lookups go through Find, which asks the store for the records of the given ASINs
 * and turns each unusable file into a warning, so a damaged file does not by itself end the
 * command. LoadStepResults joins four kinds of result into maps keyed by ASIN, while
 * UsePageWeights needs the image records alone and changes the products in place.
 */
#include "cli/results.h"

#include <ostream>

#include <fmt/format.h>

#include "store/store.h"
#include "util/error.h"
#include "util/files.h"
#include "util/text.h"

namespace marbek::cli {

namespace {

std::set<std::string> Asins(const std::vector<model::Product>& products) {
  std::set<std::string> asins;
  for (const auto& p : products) asins.insert(p.ASIN);
  return asins;
}

// One kind for the products; each file that could not be used is a warning naming `what`.
template <typename T>
store::Found<T> Find(const Context& ctx, const char* name, const char* what, const std::set<std::string>& asins,
                     bool (*counts)(const T&) = nullptr) {
  store::Found<T> found = store::FindForProducts<T>(ctx.cfg.OutputDir, name, asins, counts);
  for (const auto& error : found.errors) *ctx.out << fmt::format("  warning: could not load {} data: {}\n", what, error);
  return found;
}

// A JAN result without a code says the lookup found nothing: it holds no JAN for the product.
bool HasCode(const model::JANResult& r) { return !r.JANCode.empty(); }

}  // namespace

StepResults LoadStepResults(const Context& ctx, const std::vector<model::Product>& products) {
  std::set<std::string> asins = Asins(products);
  StepResults r;
  auto images = Find<model::ImageInfo>(ctx, "images", "image", asins);
  auto prices = Find<model::PriceResult>(ctx, "prices", "price", asins);
  auto titles = Find<model::TitleResult>(ctx, "titles", "title", asins);
  auto jans = Find<model::JANResult>(ctx, "jan", "JAN", asins, HasCode);
  r.images = std::move(images.records);
  for (auto& [asin, rec] : prices.records) r.prices[asin] = rec.ShopeePriceSGD;
  for (auto& [asin, rec] : titles.records) r.titles[asin] = std::move(rec.GeneratedTitle);
  for (auto& [asin, rec] : jans.records) r.jans[asin] = std::move(rec.JANCode);
  // Only the records were moved out or emptied above, so the sources of all four lookups are still
  // whole here; the set keeps a source named by several of them once.
  for (const auto* sources : {&images.sources, &prices.sources, &titles.sources, &jans.sources}) {
    r.sources.insert(sources->begin(), sources->end());
  }
  return r;
}

// A page weight above 0 wins over the CSV's: 350 against 300 gives 350, while a page weight of 0
// leaves the 300. With no image records at all the products stay as they are and no summary is
// printed.
void UsePageWeights(const Context& ctx, std::vector<model::Product>* products) {
  auto images = Find<model::ImageInfo>(ctx, "images", "image", Asins(*products));
  if (images.records.empty()) return;
  size_t from_pages = 0, from_csv = 0, missing = 0;
  for (auto& p : *products) {
    auto it = images.records.find(p.ASIN);
    if (it != images.records.end() && it->second.WeightG > 0) {
      p.WeightG = it->second.WeightG;
      ++from_pages;
    } else if (p.WeightG > 0) {
      ++from_csv;
    } else {
      ++missing;
    }
  }
  *ctx.out << fmt::format("  weights: {} from product pages, {} from the CSV, {} missing\n", from_pages, from_csv,
                          missing);
}

// Never returns: the kInterrupted kind makes Execute end with its interrupted status instead of
// printing an error.
void StopInterrupted(const Context& ctx, size_t saved, const std::string& path) {
  *ctx.out << fmt::format("\nInterrupted: {} products saved to {}\n", saved, util::ShownPath(path));
  throw Error("interrupted", Error::Kind::kInterrupted);
}

// Avoids naming the product twice: "timeout" for B01 becomes "B01: timeout", but a cause that
// already contains B01 is returned unchanged.
std::string ProductFailure(const std::string& asin, const std::string& cause) {
  return util::Contains(cause, asin) ? cause : asin + ": " + cause;
}

void PrintReused(const Context& ctx, const std::string& dir, int reused) {
  if (reused > 0) *ctx.out << fmt::format("  reused from {}: {} products\n", dir, reused);
}

}  // namespace marbek::cli
