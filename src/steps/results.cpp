#include "steps/results.h"

#include <future>
#include <ostream>

#include <fmt/format.h>

#include "store/kinds.h"
#include "util/error.h"
#include "util/files.h"
#include "util/text.h"

namespace marbek::steps {

namespace {

std::set<std::string> Asins(const std::vector<model::Product>& products) {
  std::set<std::string> asins;
  for (const auto& p : products) asins.insert(p.ASIN);
  return asins;
}

// Each file that could not be used and each damaged line left out is a warning naming `what`;
// so are the products that took their results from a run older than a damaged file, once.
// With `notes`, each is also a note for the report.
template <typename T>
void Warn(const Context& ctx, const store::Found<T>& found, store::Kind<T> kind, const char* what,
          std::vector<std::string>* notes = nullptr) {
  auto note = [&](const std::string& text) {
    if (notes != nullptr) notes->push_back(text);
  };
  for (const auto& error : found.errors) {
    *ctx.out << fmt::format("  warning: could not load {} data: {}\n", what, error);
    note(fmt::format("{}.json could not be read: {}", kind.name, error));
  }
  for (const auto& line : found.skipped) {
    *ctx.out << fmt::format("  warning: skipped damaged {}\n", line);
    note(fmt::format("skipped damaged {}", line));
  }
  if (found.older_than_damaged > 0) {
    std::string text = fmt::format("{} data of {} products taken from runs older than the damaged {}", what,
                                   found.older_than_damaged, util::ShownPath(found.damaged));
    *ctx.out << "  warning: " << text << "\n";
    note(text);
  }
}

// A JAN result without a code says the lookup found nothing: it holds no JAN for the product.
bool HasCode(const model::JANResult& r) { return !r.JANCode.empty(); }

}  // namespace

StepResults LoadStepResults(const Context& ctx, const std::vector<model::Product>& products) {
  std::set<std::string> asins = Asins(products);
  StepResults r;
  // The image results are most of what there is to read: they are read beside the others.
  auto reading_images = std::async(std::launch::async, [&] { return store::Find(ctx.run_dir, store::kImages, asins); });
  auto prices = store::Find(ctx.run_dir, store::kPrices, asins);
  auto titles = store::Find(ctx.run_dir, store::kTitles, asins);
  auto jans = store::Find(ctx.run_dir, store::kJAN, asins, HasCode);
  auto images = reading_images.get();
  Warn(ctx, images, store::kImages, "image", &r.notes);
  Warn(ctx, prices, store::kPrices, "price");
  Warn(ctx, titles, store::kTitles, "title", &r.notes);
  Warn(ctx, jans, store::kJAN, "JAN", &r.notes);
  r.images = std::move(images.records);
  for (auto& [asin, rec] : prices.records) r.prices[asin] = rec.ShopeePriceSGD;
  for (auto& [asin, rec] : titles.records) r.titles[asin] = std::move(rec.GeneratedTitle);
  for (auto& [asin, rec] : jans.records) r.jans[asin] = std::move(rec.JANCode);
  for (const auto* sources : {&images.sources, &prices.sources, &titles.sources, &jans.sources}) {
    r.sources.insert(sources->begin(), sources->end());
  }
  return r;
}

PageWeights::PageWeights(const Context& ctx, const std::vector<model::Product>& products) {
  auto images = store::Find(ctx.run_dir, store::kImages, Asins(products));
  Warn(ctx, images, store::kImages, "image");
  for (const auto& [asin, info] : images.records) found_[asin] = info.WeightG;
  any_ = !found_.empty();
}

void PageWeights::Apply(model::Product* p, std::optional<int64_t> read) {
  if (!read) {
    auto it = found_.find(p->ASIN);
    if (it != found_.end()) read = it->second;
  }
  any_ = any_ || read.has_value();
  if (read && *read > 0) {
    p->WeightG = *read;
    ++from_pages_;
  } else if (p->WeightG > 0) {
    ++from_csv_;
  } else {
    ++missing_;
  }
}

std::string PageWeights::Counts() const {
  if (!any_) return "";
  return fmt::format("  weights: {} from product pages, {} from the CSV, {} missing\n", from_pages_, from_csv_,
                     missing_);
}

void UsePageWeights(const Context& ctx, std::vector<model::Product>* products) {
  PageWeights weights(ctx, *products);
  for (auto& p : *products) weights.Apply(&p);
  *ctx.out << weights.Counts();
}

}  // namespace marbek::steps
