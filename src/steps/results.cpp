#include "steps/results.h"

#include <algorithm>
#include <future>
#include <memory>
#include <ostream>

#include <fmt/format.h>

#include "price/engine.h"
#include "price/inputs.h"
#include "steps/made_from.h"
#include "store/kinds.h"
#include "title/title.h"
#include "util/error.h"
#include "util/files.h"
#include "util/platform.h"
#include "util/run_dir.h"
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

namespace {

bool ByCalculator(const model::PriceResult& r) {
  // Records of earlier versions say nothing: the calculator's carry the page's text.
  return r.Made.Source == model::kByCalculator || (r.Made.Source.empty() && !r.RawOutput.empty());
}

bool ByLocalEngine(const model::PriceResult& r) { return !ByCalculator(r); }

// "  note: 3 price results do not say what they were made from (saved by an earlier version):
// used as they are\n"
void NoteUnknown(const Context& ctx, size_t n, const char* what) {
  if (n == 0) return;
  *ctx.out << fmt::format(
      "  note: {} {} results do not say what they were made from (saved by an earlier version): used as they "
      "are\n",
      n, what);
}

// The product as a price for it is made: its weight the page's where the page showed one.
model::Product AsPriced(const model::Product& p, const std::map<std::string, model::ImageInfo>& images) {
  model::Product q = p;
  if (auto it = images.find(p.ASIN); it != images.end() && it->second.WeightG > 0) q.WeightG = it->second.WeightG;
  return q;
}

// The Singapore prices: the web calculator's when it has priced the product's current inputs,
// else the local engine's; a local price made from other inputs is made again, a calculator's
// is left out and named. Nothing is taken from a failed price.
class PriceChoice {
 public:
  // The price results of the products, the calculator's and the local engine's.
  static std::vector<store::Found<model::PriceResult>> Read(const Context& ctx, const std::set<std::string>& asins) {
    return store::FindEach(ctx.run_dir, store::kPrices, asins, {ByCalculator, ByLocalEngine});
  }

  // `found` is what Read gave for the ASINs of `products`, `asins`.
  PriceChoice(const Context& ctx, const std::vector<model::Product>& products, const std::set<std::string>& asins,
              std::vector<store::Found<model::PriceResult>> found, const StepResults& r)
      : ctx_(ctx), fees_(FeesIdentity(ctx)) {
    calc_ = std::move(found[0]);
    local_ = std::move(found[1]);
    // Both selections come from the same files: their faults are told once.
    store::Found<model::PriceResult> faults;
    faults.errors = calc_.errors;
    faults.skipped = calc_.skipped;
    faults.damaged = calc_.damaged;
    faults.older_than_damaged = calc_.older_than_damaged + local_.older_than_damaged;
    Warn(ctx, faults, store::kPrices, "price", &notes_);
    for (const auto& p : products) Choose(AsPriced(p, r.images));
    KeepLocalMarkets(asins);
  }

  void Into(StepResults* r) {
    Remake();
    r->prices = std::move(chosen_);
    r->given.sg_source = std::move(sources_);
    r->given.local_prices = std::move(markets_);
    r->given.price_failed.insert(failed_.begin(), failed_.end());
    r->given.price_failed.insert(local_failed_.begin(), local_failed_.end());
    r->notes.insert(r->notes.end(), notes_.begin(), notes_.end());
    for (const auto* found : {&calc_.sources, &local_.sources}) r->sources.insert(found->begin(), found->end());
    Print();
  }

 private:
  void Choose(const model::Product& p) {
    if (done_.count(p.ASIN) > 0) return;
    done_.insert(p.ASIN);
    const model::PriceResult* calc = Get(calc_, p.ASIN);
    const model::PriceResult* local = Get(local_, p.ASIN);
    // The local engine's run priced every market: those prices stand for the current inputs
    // only, else every market is priced again.
    bool local_known = local && !local->Made.Source.empty();
    if (local && (!local_known || Fits(*local, p, model::kByLocalEngine, false))) {
      local_run_[p.ASIN] = local_.from[p.ASIN];
    } else if (local_known) {
      remake_.push_back(p);
    }
    if (calc && Fits(*calc, p, model::kByCalculator)) return Use(*calc, &from_calc_);
    if (local && Fits(*local, p, model::kByLocalEngine)) return Use(*local, &from_local_);
    if (calc && calc->Made.Source.empty() && calc->ShopeePriceSGD > 0) return Use(*calc, &unknown_, &from_calc_);
    if (local && !local_known && local->ShopeePriceSGD > 0) return Use(*local, &unknown_, &from_local_);
    // What is left priced nothing: a failure when it stands for the current inputs, as a record
    // of an earlier version is taken to.
    bool calc_known = calc && !calc->Made.Source.empty();
    if (calc && (!calc_known || Fits(*calc, p, model::kByCalculator, false))) {
      failed_.push_back(p.ASIN);
    } else if (local_run_.count(p.ASIN) > 0) {
      local_failed_.push_back(p.ASIN);
    } else if (calc_known && !local_known) {
      stale_calc_.push_back(p.ASIN);
    }
  }

  // Every market's local prices from the run whose Singapore price stands for the current inputs.
  void KeepLocalMarkets(const std::set<std::string>& asins) {
    if (local_run_.empty()) return;
    auto found = store::Find(ctx_.run_dir, price::kLocalPrices, asins);
    Warn(ctx_, found, price::kLocalPrices, "local price", &notes_);
    for (auto& [asin, rec] : found.records) {
      auto run = local_run_.find(asin);
      if (run != local_run_.end() && found.from[asin] == run->second) markets_[asin] = MarketsOf(rec);
    }
  }

  static std::vector<report::MarketPrice> MarketsOf(const price::LocalPriceResult& r) {
    std::vector<report::MarketPrice> markets;
    for (const auto& m : r.Prices) {
      if (m.Price > 0) markets.push_back({m.Country, m.Currency, m.Price, "local engine"});
    }
    return markets;
  }

  static const model::PriceResult* Get(const store::Found<model::PriceResult>& found, const std::string& asin) {
    auto it = found.records.find(asin);
    return it == found.records.end() ? nullptr : &it->second;
  }

  bool Fits(const model::PriceResult& r, const model::Product& p, const char* source, bool priced = true) const {
    if (priced && !(r.ShopeePriceSGD > 0)) return false;
    return !r.Made.Source.empty() && SameInputs(r.Made, PriceInputsOf(ctx_, p, source, fees_));
  }

  void Use(const model::PriceResult& r, size_t* count, size_t* also = nullptr) {
    chosen_[r.ASIN] = r.ShopeePriceSGD;
    sources_[r.ASIN] = ByCalculator(r) ? "calculator" : "local engine";
    ++*count;
    if (also) ++*also;
  }

  // The local prices made from other inputs, made again from the current ones.
  void Remake() {
    if (remake_.empty()) return;
    price::PricingOptions options;
    options.TargetProfitRate = ctx_.cfg.TargetProfitRate;
    options.DomesticShipping = ctx_.cfg.DomesticShipping;
    options.ShippingType = ctx_.cfg.ShippingType;
    options.RunDir = ctx_.run_dir;
    options.ExchangeRateAPIURL = ctx_.cfg.ExchangeRateAPIURL;
    try {
      for (const auto& r : price::CalculateLocal(remake_, FeesPath(ctx_.opts), options, *ctx_.out)) {
        markets_[r.ASIN] = MarketsOf(r);
        if (!markets_[r.ASIN].empty()) ++remade_;
        if (r.ShopeePriceSGD() > 0 && chosen_.count(r.ASIN) == 0) {
          chosen_[r.ASIN] = r.ShopeePriceSGD();
          sources_[r.ASIN] = "local engine";
          ++from_local_;
        }
      }
    } catch (const std::exception& e) {
      remake_error_ = e.what();
    }
  }

  std::string Ids(const std::vector<std::string>& asins) const { return price::ListOf(asins); }

  // The product CSV as the seller typed it, for the command lines we suggest.
  std::string Input() const { return ctx_.opts.input.empty() ? "FILE" : util::ShownPath(ctx_.opts.input); }

  void Print() {
    std::ostream& out = *ctx_.out;
    NoteUnknown(ctx_, unknown_, "price");
    if (remade_ > 0) {
      out << fmt::format(
          "  prices made again with the local engine for {} products whose cost, weight, profit rate, shipping or "
          "fee file changed\n",
          remade_);
    }
    std::vector<std::string> unmade;
    for (const auto& p : remake_) {
      if (chosen_.count(p.ASIN) == 0) unmade.push_back(p.ASIN);
    }
    if (!unmade.empty()) {
      out << fmt::format("  warning: no price for {} products whose local price was made from other inputs: {} ({})\n",
                         unmade.size(), Ids(unmade),
                         remake_error_.empty() ? "the local engine gives no price" : remake_error_);
    }
    if (!stale_calc_.empty()) {
      out << fmt::format(
          "  warning: no price for {} products whose calculator price was made from another cost, weight, profit "
          "rate or shipping: {} (`marbek price -i {}` prices them again)\n",
          stale_calc_.size(), Ids(stale_calc_), Input());
    }
    if (!failed_.empty()) {
      out << fmt::format(
          "  warning: no price for {} products whose pricing failed: {} (`marbek price -i {}` tries "
          "them again)\n",
          failed_.size(), Ids(failed_), Input());
    }
    if (!local_failed_.empty()) {
      out << fmt::format("  warning: no price for {} products that the local engine could not price: {}\n",
                         local_failed_.size(), Ids(local_failed_));
    }
    if (from_calc_ + from_local_ > 0) {
      out << fmt::format("  Singapore prices: {} from the web calculator, {} from the local engine\n", from_calc_,
                         from_local_);
    }
  }

  const Context& ctx_;
  std::string fees_;
  store::Found<model::PriceResult> calc_, local_;
  std::set<std::string> done_;
  std::map<std::string, double> chosen_;
  std::map<std::string, std::string> sources_;    // by ASIN: where chosen_'s price came from
  std::map<std::string, std::string> local_run_;  // by ASIN: the run whose local prices stand
  std::map<std::string, std::vector<report::MarketPrice>> markets_;
  std::vector<std::string> notes_;
  std::vector<model::Product> remake_;
  std::vector<std::string> stale_calc_, failed_, local_failed_;
  std::string remake_error_;
  size_t from_calc_ = 0, from_local_ = 0, unknown_ = 0, remade_ = 0;
};

// The titles: each made from the product's current name and rules, made again where the saved
// one was made from others.
void ChooseTitles(const Context& ctx, const std::vector<model::Product>& products,
                  store::Found<model::TitleResult>& found, StepResults* r) {
  size_t unknown = 0, remade = 0;
  for (const auto& p : products) {
    auto it = found.records.find(p.ASIN);
    if (it == found.records.end() || r->titles.count(p.ASIN) > 0) continue;
    const model::TitleResult& t = it->second;
    if (t.Made.RulesVersion == 0) {
      ++unknown;
      r->titles[p.ASIN] = t.GeneratedTitle;
    } else if (SameInputs(t.Made, TitleInputsOf(ctx, p.ShopeeProductName))) {
      r->titles[p.ASIN] = t.GeneratedTitle;
    } else {
      ++remade;
      r->titles[p.ASIN] = title::generateRuleBased(p.ShopeeProductName, ctx.cfg.TitlePrefix);
    }
  }
  NoteUnknown(ctx, unknown, "title");
  if (remade > 0) {
    *ctx.out << fmt::format("  titles made again for {} products whose name or title rules changed\n", remade);
  }
}

// A run folder dated in the future would hide every real run: its results are passed over.
void WarnFutureRuns(const Context& ctx) {
  std::vector<std::string> future;
  util::RunDirsNewestFirst(util::DirName(ctx.run_dir), &future);
  for (const auto& dir : future) {
    *ctx.out << fmt::format(
        "  warning: results of {} not used: its name or marker says it starts more than a day from now\n",
        util::ShownPath(dir));
  }
}

// The run directories from the newest: this invocation's own first, then its siblings.
std::map<std::string, size_t> RunRanks(const Context& ctx) {
  std::map<std::string, size_t> ranks;
  std::string own = util::JoinPath(ctx.run_dir, ".");
  ranks[own] = 0;
  for (const auto& dir : util::RunDirsNewestFirst(util::DirName(ctx.run_dir))) ranks.emplace(dir, ranks.size());
  return ranks;
}

// The page results of the products. A page that could not be read in a run newer than its
// newest result hides that result: what the page showed then is no longer known. Such products
// are named in `failed` with the cause.
store::Found<model::ImageInfo> FindPages(const Context& ctx, const std::set<std::string>& asins,
                                         std::map<std::string, std::string>* failed, std::vector<std::string>* notes) {
  auto images = store::Find(ctx.run_dir, store::kImages, asins);
  auto failures = store::Find(ctx.run_dir, store::kImageFailures, asins);
  Warn(ctx, images, store::kImages, "image", notes);
  Warn(ctx, failures, store::kImageFailures, "page failure", notes);
  if (failures.records.empty()) return images;
  std::map<std::string, size_t> ranks = RunRanks(ctx);
  auto rank = [&](const std::string& dir) {
    auto it = ranks.find(dir);
    return it == ranks.end() ? ranks.size() : it->second;
  };
  for (const auto& [asin, failure] : failures.records) {
    auto it = images.records.find(asin);
    if (it != images.records.end() && rank(images.from[asin]) <= rank(failures.from[asin])) continue;
    if (it != images.records.end()) images.records.erase(it);
    if (failed) (*failed)[asin] = failure.Error;
  }
  return images;
}

// Holds the run folders beside `run_dir` against `clean` while their results are read.
class ReadingRuns {
 public:
  explicit ReadingRuns(const Context& ctx) {
    for (const auto& dir : util::RunDirsNewestFirst(util::DirName(ctx.run_dir))) {
      locks_.push_back(std::make_unique<util::DirLock>(dir, util::DirLock::Mode::kWriting));
    }
  }

 private:
  std::vector<std::unique_ptr<util::DirLock>> locks_;
};

// The fee file once, for the descriptions' limits and the listing checks.
void LoadFees(const Context& ctx, StepResults* r) {
  try {
    r->fees = price::LoadFeeConfig(FeesPath(ctx.opts));
  } catch (const std::exception& e) {
    r->notes.push_back(fmt::format("listings not checked against the markets' rules: {}", e.what()));
  }
}

}  // namespace

StepResults LoadStepResults(const Context& ctx, const std::vector<model::Product>& products) {
  std::set<std::string> asins = Asins(products);
  StepResults r;
  WarnFutureRuns(ctx);
  // The image results are most of what there is to read: they are read beside the others.
  ReadingRuns reading(ctx);
  std::vector<std::string> image_notes;
  auto reading_images =
      std::async(std::launch::async, [&] { return FindPages(ctx, asins, &r.given.page_failed, &image_notes); });
  auto titles = store::Find(ctx.run_dir, store::kTitles, asins);
  auto jans = store::Find(ctx.run_dir, store::kJAN, asins, HasCode);
  auto prices = PriceChoice::Read(ctx, asins);
  auto images = reading_images.get();
  r.images = std::move(images.records);
  r.notes = std::move(image_notes);
  for (const auto& [asin, error] : r.given.page_failed) r.failed_pages.push_back(asin);
  NoteUnknown(ctx,
              std::count_if(r.images.begin(), r.images.end(), [](const auto& i) { return i.second.ReadAt.empty(); }),
              "image");
  PriceChoice(ctx, products, asins, std::move(prices), r).Into(&r);
  Warn(ctx, titles, store::kTitles, "title", &r.notes);
  Warn(ctx, jans, store::kJAN, "JAN", &r.notes);
  ChooseTitles(ctx, products, titles, &r);
  for (auto& [asin, rec] : jans.records) r.jans[asin] = std::move(rec.JANCode);
  for (const auto* sources : {&images.sources, &titles.sources, &jans.sources}) {
    r.sources.insert(sources->begin(), sources->end());
  }
  LoadFees(ctx, &r);
  return r;
}

PageWeights::PageWeights(const Context& ctx, const std::vector<model::Product>& products) {
  ReadingRuns reading(ctx);
  auto images = FindPages(ctx, Asins(products), nullptr, nullptr);
  for (const auto& [asin, info] : images.records) found_[asin] = info.WeightG;
  any_ = !found_.empty();
}

void PageWeights::Apply(model::Product* p, std::optional<int64_t> read, bool this_run) {
  if (!read && !this_run) {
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
