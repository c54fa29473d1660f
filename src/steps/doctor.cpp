// `marbek doctor`: checks the setup end to end and says, one line each, what works and what to
// do about what does not. It reads and asks, and writes nothing into the output folder: the
// only object it makes (in R2) it removes again.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <ostream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "assets/embedded.h"
#include "assets/templates.h"
#include "browser/browser.h"
#include "input/csv_reader.h"
#include "net/http.h"
#include "output/output.h"
#include "output/templates.h"
#include "price/exchange.h"
#include "price/fees.h"
#include "scrape/scrape.h"
#include "steps/doctor.h"
#include "steps/steps.h"
#include "storage/r2.h"
#include "util/error.h"
#include "util/files.h"
#include "util/platform.h"
#include "util/text.h"

namespace marbek::steps {

namespace {

// A product page that stays on sale, read when no --input names one.
constexpr const char* kWellKnownASIN = "B07WXL5YPW";
// CheckTestPage answers this address itself, comparing the whole string, so no server has to
// listen there. Its last part is the ASIN handed to the reader.
constexpr const char* kTestPageAddress = "http://127.0.0.1/dp/B0MARBEK00";
// Below these the images of a few hundred products do not fit.
constexpr uintmax_t kDiskFailBytes = uintmax_t{200} << 20;
// Between the two limits, 200 MiB and 2 GiB, the disk check warns; below the lower one it fails.
constexpr uintmax_t kDiskWarnBytes = uintmax_t{2} << 30;
// R2 refuses a request signed more than 15 minutes off its own clock.
constexpr auto kClockFail = std::chrono::minutes(15);
constexpr auto kClockWarn = std::chrono::minutes(2);

// Ok and Skip leave the fix empty, and FormatCheck then prints no arrow.
Check Ok(std::string name, std::string detail) { return {std::move(name), Level::kOk, std::move(detail), ""}; }
Check Warn(std::string name, std::string detail, std::string fix) {
  return {std::move(name), Level::kWarn, std::move(detail), std::move(fix)};
}
Check Fail(std::string name, std::string detail, std::string fix) {
  return {std::move(name), Level::kFail, std::move(detail), std::move(fix)};
}
Check Skip(std::string name, std::string detail) { return {std::move(name), Level::kSkip, std::move(detail), ""}; }

// What the checks share: the settings, the browser once started, the rate service's Date.
struct Doctor {
  // Held by reference, so the context must outlive the checks; the configuration they use is the
  // copy below, not ctx.cfg.
  Context& ctx;
  // Starts as the built-in settings and is replaced only when CheckConfig loads the file, so the
  // other checks can still run after a broken configuration.
  config::Config cfg;
  std::vector<Check> checks;
  // Null when no browser could be started; the checks that need a page then report a skip rather
  // than a second failure.
  std::unique_ptr<browser::Browser> browser;
  // Set by RatesCheck on its own thread and read by CheckClock only after that check's future has
  // been collected.
  std::optional<std::chrono::system_clock::time_point> service_time;

  // Takes no lock: the checks that run in parallel return their result, and the calling thread
  // adds it.
  void Add(Check c) { checks.push_back(std::move(c)); }
};

void CheckConfig(Doctor& d) {
  config::LoadReport report;
  try {
    // If Load throws, the assignment does not happen and d.cfg keeps the built-in settings.
    d.cfg = config::Load(d.ctx.opts.config, &report);
  } catch (const std::exception& e) {
    d.Add(Fail("config", fmt::format("loading config: {}", e.what()),
               fmt::format("correct {} where the message says (`marbek init` in an empty folder shows a working one)",
                           util::ShownPath(d.ctx.opts.config))));
    return;
  }
  if (!report.file_read) {
    d.Add(Warn("config", fmt::format("{} not found: the built-in settings hold", util::ShownPath(d.ctx.opts.config)),
               "run `marbek init` to create one"));
  } else {
    d.Add(Ok("config", util::ShownPath(d.ctx.opts.config)));
  }
  // Each warning gets a line of its own after the main one, so a file that loads can show both an
  // OK and several warnings.
  for (const auto& w : report.warnings) d.Add(Warn("config", w, "correct the setting in the configuration file"));
}

void CheckFees(Doctor& d) {
  // The path comes from the flags alone, so this check does not depend on whether the
  // configuration could be loaded.
  std::string path = FeesPath(d.ctx.opts);
  std::vector<std::string> warnings;
  try {
    price::FeeConfig fees = price::LoadFeeConfig(path, &warnings);
    d.Add(Ok("fees", fmt::format("{}: {} markets", util::ShownPath(path), fees.Countries.size())));
  } catch (const std::exception& e) {
    d.Add(Fail("fees", e.what(),
               fmt::format("correct {} (`marbek init` writes the example fee file into a new folder)",
                           util::ShownPath(path))));
    return;
  }
  for (const auto& w : warnings) d.Add(Warn("fees", w, "correct the fee file"));
}

void CheckBrowser(Doctor& d) {
  const char* fix =
      "install Google Chrome or Microsoft Edge, or set chromium_path in config.yaml (or CHROMIUM_PATH) to a "
      "Chromium-based browser";
  // Declared outside the try so that the handler can tell the two failures apart: still empty
  // means the search threw, filled means a browser was found but did not start.
  std::string path;
  try {
    path = browser::FindChromium(d.cfg);
    d.browser = browser::Browser::Launch({path, browser::NoSandboxRequested()});
    d.Add(Ok("browser", fmt::format("{} ({})", util::ShownPath(path), d.browser->Version())));
  } catch (const std::exception& e) {
    // Launch may have succeeded before Version threw; dropping the browser makes the later page
    // checks skip instead of using it.
    d.browser.reset();
    d.Add(Fail("browser",
               path.empty() ? e.what() : fmt::format("{} does not start: {}", util::ShownPath(path), e.what()), fix));
  }
}

// Product pages are read as the images step reads them, but without its fixed waits.
config::Config QuickReading(const config::Config& cfg) {
  // Works on a copy, so d.cfg keeps the wait mode the user set. In smart mode Settle polls until
  // the page is ready and treats the settle time as an upper limit.
  config::Config quick = cfg;
  quick.PageWaitMode = config::PageWait::kSmart;
  return quick;
}

void CheckTestPage(Doctor& d) {
  if (!d.browser) return d.Add(Skip("test page", "no browser"));
  const char* fix = "the browser cannot read pages: try another browser with chromium_path";
  try {
    auto page = d.browser->NewPage();
    std::string html(*assets::FindEmbedded("src/scrape/pages/test_page.html"));
    // The handler owns a copy of the page's text, since it may be called as long as the page
    // lives. Whatever else the page asks for gets a 404, so the result does not depend on the
    // network.
    page->ServeFrom([html](const std::string& url) -> browser::Served {
      if (url == kTestPageAddress) return {200, "text/html", html};
      return {404, "text/plain", "not found"};
    });
    scrape::PageRead read =
        scrape::ReadProductPage(*page, kTestPageAddress, "B0MARBEK00", QuickReading(d.cfg), *d.ctx.clock);
    std::string got = fmt::format("title \"{}\", {} images, {} g, {}", read.info.ProductName, read.urls.size(),
                                  read.info.WeightG, read.info.InStock ? "in stock" : "not in stock");
    // These values describe test_page.html and have to change together with it. A page that reads
    // without an error but gives, say, 1 image or 0 g still fails the check.
    bool right = read.info.ProductName == "marbek テストページ" && read.urls.size() == 2 && read.info.WeightG == 1250 &&
                 read.info.InStock;
    d.Add(right ? Ok("test page", got) : Fail("test page", "read wrongly: " + got, fix));
  } catch (const std::exception& e) {
    d.Add(Fail("test page", e.what(), fix));
  }
}

// The first ASIN of --input, else one that stays on sale.
std::string ProbeASIN(Doctor& d) {
  // With no --input there is nothing to read, so the built-in ASIN is used at once.
  if (d.ctx.opts.input.empty()) return kWellKnownASIN;
  try {
    // Takes the reader's messages, which would otherwise break into the report or the JSON.
    std::ostringstream quiet;
    auto products = input::ReadCSV(d.ctx.opts.input, d.cfg.AmazonBaseURL, quiet);
    if (!products.empty()) return products.front().ASIN;
  } catch (const std::exception&) {
  }
  // Reached when the input cannot be read or holds no products. That is not reported here, because
  // this check asks about the site and not about the file.
  return kWellKnownASIN;
}

Check AmazonCheck(Doctor& d, std::chrono::seconds wait) {
  if (!d.browser) return Skip("amazon", "no browser");
  // Chosen inside the check because it needs amazon_base_url from the loaded settings to read the
  // CSV.
  std::string asin = ProbeASIN(d);
  std::string url = d.cfg.AmazonBaseURL + "/dp/" + asin;
  try {
    auto page = d.browser->NewPage();
    scrape::PageRead read = scrape::ReadProductPage(*page, url, asin, QuickReading(d.cfg), *d.ctx.clock, wait);
    // The order of these tests matters: a robot check and a missing page also lack a gallery, and
    // tested later they would be blamed on a changed layout.
    if (read.robot_check) {
      return Fail("amazon", fmt::format("{} shows a robot check instead of the product", url),
                  "Amazon takes this connection for a robot: wait an hour, raise request_interval_ms, or try "
                  "another network");
    }
    if (read.status == 404) {
      // Only a warning, since an answer of 404 shows that the connection works and points at the
      // one product asked for.
      return Warn("amazon", fmt::format("{}: product page not found (HTTP 404)", url),
                  "the site answers; check the ASIN");
    }
    if (read.urls.empty()) {
      return Fail("amazon", fmt::format("{}: no gallery found ({})", url, read.odd),
                  "the page's layout may have changed: send `marbek doctor --bundle` after a run");
    }
    std::string got = fmt::format("{}: \"{}\", {} images, {} g", url, util::CutToChars(read.info.ProductName, 40),
                                  read.urls.size(), read.info.WeightG);
    // The product was read, but the reader noticed something unusual; that does not stop a run, so
    // it warns and shows the values beside the remark.
    if (!read.odd.empty()) {
      return Warn("amazon", fmt::format("{} ({})", got, read.odd),
                  "the page's layout may have changed: send `marbek doctor --bundle` after a run");
    }
    return Ok("amazon", got);
  } catch (const std::exception& e) {
    return Fail("amazon", e.what(), "check the internet connection (and amazon_base_url)");
  }
}

// A site whose form the step types into: its page answers and shows the field within the wait.
Check FormCheck(Doctor& d, const std::string& name, const std::string& setting, const std::string& url,
                const std::string& field, std::chrono::seconds wait) {
  // An unset address is tested before the browser, so the line names the missing setting even when
  // there is no browser either.
  if (url.empty()) return Skip(name, fmt::format("{} is not set", setting));
  if (!d.browser) return Skip(name, "no browser");
  try {
    auto page = d.browser->NewPage();
    // One deadline covers both steps: with a wait of 10 s, a navigation that takes 7 s leaves 3 s
    // for the field to appear.
    browser::Deadline deadline = browser::Deadline::In(wait);
    page->Navigate(url, deadline);
    page->WaitForSelector(field, deadline);
    return Ok(name, url);
  } catch (const std::exception& e) {
    return Fail(name, fmt::format("{}: {} not found: {}", url, field, e.what()),
                fmt::format("check {} and the internet connection", setting));
  }
}

// The rates, and the service's Date for the clock check, from one answer.
Check RatesCheck(Doctor& d, std::chrono::seconds wait) {
  std::string date;
  try {
    price::ExchangeRates rates = price::FetchExchangeRates(d.cfg.ExchangeRateAPIURL, wait, &date);
    // Without a readable date service_time stays empty and the clock check is skipped; the rates
    // themselves still count as working.
    if (auto t = net::ParseHttpDate(date)) d.service_time = *t;
    return Ok("rates", fmt::format("{}: {} currencies", d.cfg.ExchangeRateAPIURL, rates.Rates.size()));
  } catch (const std::exception& e) {
    return Fail("rates", e.what(),
                "check the internet connection (and exchange_rate_api_url); price-local uses the last rates it "
                "saved meanwhile");
  }
}

// Uploads the text through a file of the temporary folder, removed again at once.
std::string UploadText(storage::R2Client& r2, const std::string& key, const std::string& body) {
  std::filesystem::path dir = std::filesystem::temp_directory_path();
  // The temporary file takes the last part of the key: marbek-doctor/check-1700000000.txt is
  // written as check-1700000000.txt.
  std::string path = util::JoinPath(util::PathText(dir), util::PathText(util::FsPath(key).filename()));
  util::WriteFile(path, body);
  try {
    std::string url = r2.UploadFile(path, key);
    util::RemoveFile(path);
    return url;
  } catch (...) {
    // The file is removed on this path too, before the error goes on to R2Check.
    util::RemoveFile(path);
    throw;
  }
}

// Each of its requests (put, read back, delete) within the wait.
Check R2Check(Doctor& d, std::chrono::seconds wait) {
  if (!d.cfg.R2Enabled()) return Skip("r2", "not configured: images stay on this PC");
  const char* fix = "check R2_ACCESS_KEY_ID, R2_SECRET_ACCESS_KEY, R2_ACCOUNT_ID and R2_BUCKET in .env";
  // Lives outside the try blocks because the same client has to delete the object at the end.
  std::unique_ptr<storage::R2Client> r2;
  // The seconds in the name give runs at different times different objects, so a copy cached from
  // an earlier run is not mistaken for this one.
  std::string key =
      fmt::format("marbek-doctor/check-{}.txt",
                  std::chrono::duration_cast<std::chrono::seconds>(d.ctx.clock->Now().time_since_epoch()).count());
  // Contains the key, so the comparison after the download recognises this very object and not
  // merely some page answered with status 200.
  std::string body = "marbek doctor " + key + "\n";
  std::string url;
  try {
    r2 = storage::NewR2Client(d.cfg, wait);
    url = UploadText(*r2, key, body);
  } catch (const std::exception& e) {
    // Returns at once, unlike the later problems: the upload did not complete, so there is nothing
    // to read back.
    return Fail("r2", e.what(), fix);
  }
  // From here on a problem is noted instead of returned, because the uploaded object still has to
  // be deleted.
  std::string problem;
  if (d.cfg.R2PublicURL.empty()) {
    problem = "R2_PUBLIC_URL is not set: Shopee cannot fetch the images";
  } else {
    try {
      net::Request req;
      req.url = url;
      req.timeout = wait;
      // Goes through plain HTTP without the client's credentials, the way an outside service would
      // fetch an image.
      net::Response resp = net::Send(req);
      if (resp.status != 200 || resp.body != body)
        problem = fmt::format("{} answers status {} without the object", url, resp.status);
    } catch (const std::exception& e) {
      problem = fmt::format("{}: {}", url, e.what());
    }
  }
  try {
    // Runs whether or not the download worked, so that the check does not leave its object in the
    // bucket.
    r2->DeleteObject(key);
  } catch (const std::exception& e) {
    // The first problem wins: a failed delete is reported only when the download was in order.
    if (problem.empty()) problem = e.what();
  }
  if (!problem.empty())
    return Fail("r2", problem, "set R2_PUBLIC_URL to the bucket's public address (r2.dev or your domain)");
  return Ok("r2", fmt::format("bucket {}: put, read through {}, delete", d.cfg.R2Bucket, d.cfg.R2PublicURL));
}

void CheckTemplates(Doctor& d) {
  // Templates are looked for relative to the configuration file's folder, not the current one.
  std::string config_dir = util::DirName(d.ctx.opts.config);
  for (std::string_view family : output::kTemplateFamilies) {
    std::string name = fmt::format("template {}", family);
    std::string path = output::findTemplatePath(std::string(family), config_dir);
    if (!util::Exists(path)) {
      // Not having installed a template is no problem, as a built-in one serves in its place.
      d.Add(Ok(name, "built-in stand-in"));
      continue;
    }
    std::string fix = fmt::format(
        "download the {} template from your market's Seller Centre and run `marbek templates "
        "--install FILE`",
        family);
    try {
      xlsx::Workbook wb = assets::OpenTemplateWorkbook(path, std::string(family) + ".xlsx");
      output::KeyRow row = output::KeyRow::Read(wb);
      // Tested before the template's contents, so a file for another market gets that one
      // explanation instead of a list of differences that follow from it.
      if (auto other = output::OtherMarketProblem(row)) {
        d.Add(Fail(name, fmt::format("{}: {}", util::ShownPath(path), *other), fix));
        continue;
      }
      output::TemplateCheck check = output::CheckTemplate(family, row);
      if (!check.problems.empty()) {
        // Joins everything found into one line, so each family has exactly one line in the report
        // whatever is wrong with it.
        d.Add(Fail(name, fmt::format("{}: {}", util::ShownPath(path), fmt::join(check.problems, "; ")), fix));
        continue;
      }
      std::string channels = fmt::format("{}", fmt::join(row.Channels(), ", "));
      d.Add(Ok(name, fmt::format("{} (channel {})", util::ShownPath(path), channels.empty() ? "none" : channels)));
    } catch (const std::exception& e) {
      // One unreadable file does not end the loop; the remaining families are still checked.
      d.Add(Fail(name, fmt::format("{}: cannot be used: {}", util::ShownPath(path), e.what()), fix));
    }
  }
}

// The output folder, or the nearest folder above it that exists.
std::filesystem::path ExistingFolder(const std::string& path) {
  // An empty setting means the current folder. The path is made absolute first, because a bare
  // name such as output has no parent to climb to.
  std::filesystem::path p = std::filesystem::absolute(util::FsPath(path.empty() ? "." : path));
  // Before the first run the output folder may not exist, and free space can only be asked of
  // something that does. With only D:/shop present, D:/shop/output/new climbs two steps. The climb
  // ends at the root, whose parent is itself.
  std::error_code ec;
  while (!std::filesystem::exists(p, ec) && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
  return p;
}

void CheckDisk(Doctor& d) {
  std::error_code ec;
  std::filesystem::space_info space = std::filesystem::space(ExistingFolder(d.cfg.OutputDir), ec);
  // Unknown space warns rather than fails, as it does not show that the disk is full.
  if (ec) return d.Add(Warn("disk", fmt::format("free space unknown: {}", ec.message()), "check the output folder"));
  // Shifting by 20 divides by 1,048,576, so exactly 2 GiB is shown as 2048 MB.
  std::string detail = fmt::format("{} MB free for {}", space.available >> 20, util::ShownPath(d.cfg.OutputDir));
  std::string fix = "free disk space or set output_dir to another drive";
  // The lower limit is tested first; otherwise 100 MB would already match the warning.
  if (space.available < kDiskFailBytes) return d.Add(Fail("disk", detail, fix));
  if (space.available < kDiskWarnBytes) return d.Add(Warn("disk", detail, fix));
  d.Add(Ok("disk", detail));
}

void CheckClock(Doctor& d) {
  // Empty when the rates could not be fetched or their answer had no readable date, which is why
  // this check runs after AskTheSites.
  if (!d.service_time) return d.Add(Skip("clock", "the rate service gave no time"));
  // The sign is kept for the wording: positive means this PC is ahead of the service, negative
  // that it is behind.
  auto off = d.ctx.clock->Now() - *d.service_time;
  // Made positive and cut to whole seconds before the comparison. With the limits at 120 s and 900
  // s, 120 s is still fine, 121 s warns, 900 s still warns and 901 s fails.
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(off < off.zero() ? -off : off);
  std::string detail = fmt::format("{} s {} the rate service", secs.count(), off < off.zero() ? "behind" : "ahead of");
  const char* fix = "set Windows to take its time from the internet (Settings, Time & language)";
  if (secs > kClockFail) return d.Add(Fail("clock", detail + ": R2 refuses uploads", fix));
  if (secs > kClockWarn) return d.Add(Warn("clock", detail, fix));
  d.Add(Ok("clock", detail));
}

// How long each site or service is waited for. Amazon's check may take its settle time and the
// R2 check two waits more than that (a put answered, then a read and a delete that are not), so
// 25 s keeps the whole command within a minute.
std::chrono::seconds Wait(const config::Config& cfg) {
  // A setting of 0 or below becomes 1 s and 60 becomes 25 s, so no value can switch the wait off
  // or stretch it without limit.
  return std::chrono::seconds(std::clamp<int64_t>(cfg.DoctorWaitSeconds, 1, 25));
}

// The sites and services are asked at once, each within the wait: a network where nothing
// answers costs one wait, not one per check. Their lines keep their order.
void AskTheSites(Doctor& d) {
  const std::chrono::seconds wait = Wait(d.cfg);
  // The launch policy is needed: without it the library may put a check off until get() is called,
  // and the waits would add up one after another.
  auto ask = [](auto check) { return std::async(std::launch::async, check); };
  std::vector<std::future<Check>> asked;
  // The lambdas hold d and wait by reference. Both are declared before the futures, whose
  // destructors wait for their threads, so they outlive every check even if one throws.
  asked.push_back(ask([&] { return AmazonCheck(d, wait); }));
  asked.push_back(ask(
      [&] { return FormCheck(d, "jan site", "jan_lookup_url", d.cfg.JANLookupURL, "#MainContent_TextBox1", wait); }));
  asked.push_back(ask([&] { return FormCheck(d, "calculator", "price_calc_url", d.cfg.PriceCalcURL, "#cost", wait); }));
  asked.push_back(ask([&] { return RatesCheck(d, wait); }));
  asked.push_back(ask([&] { return R2Check(d, wait); }));
  // Collects in the order of asking, not of finishing, and blocks until the slowest is done. Only
  // then are the threads' writes to d, such as service_time, there for later checks to read.
  for (auto& check : asked) d.Add(check.get());
  // Closed only after all the futures are collected, since three of the checks open pages in this
  // one browser. The checks that follow need no page.
  if (d.browser) d.browser->Close();
}

const char* LevelText(Level level) {
  // Has no default case, so a compiler that warns about unhandled enumerators points here when a
  // level is added.
  switch (level) {
    case Level::kOk:
      return "ok";
    case Level::kWarn:
      return "warn";
    case Level::kFail:
      return "fail";
    case Level::kSkip:
      break;
  }
  return "skip";
}

int Failures(const std::vector<Check>& checks) {
  int n = 0;
  // Warnings and skips do not count, so a setup without R2 can still pass.
  for (const auto& c : checks) n += c.level == Level::kFail ? 1 : 0;
  return n;
}

void PrintText(const std::vector<Check>& checks, std::ostream& out) {
  for (const auto& c : checks) out << FormatCheck(c) << "\n";
  int failed = Failures(checks);
  if (failed == 0) {
    out << "\nA run can work.\n";
  } else {
    // The verb follows the number: "1 problem keeps a run from working", "2 problems keep a run
    // from working".
    out << fmt::format("\n{} problem{} keep{} a run from working.\n", failed, failed == 1 ? "" : "s",
                       failed == 1 ? "s" : "");
  }
}

void PrintJson(const std::vector<Check>& checks, std::ostream& out) {
  // The ordered variant keeps the keys as written here; the plain json type would sort them by
  // name.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& c : checks) {
    list.push_back({{"check", c.name}, {"status", LevelText(c.level)}, {"detail", c.detail}, {"fix", c.fix}});
  }
  // Uses the same count as the exit status, so ok is true exactly when the command ends with 0.
  nlohmann::ordered_json doc = {{"ok", Failures(checks) == 0}, {"checks", list}};
  // Details can carry text from web pages and system messages. Bytes that are not valid UTF-8 are
  // replaced, where the default handler would throw and no report would be printed.
  out << doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

}  // namespace

std::string FormatCheck(const Check& c) {
  // Indexed by the number of the level, so the order of the labels has to match the order of the
  // Level values.
  static constexpr const char* kLabels[] = {"[ OK ]", "[WARN]", "[FAIL]", "[SKIP]"};
  std::string line = fmt::format("{} {}: {}", kLabels[static_cast<int>(c.level)], c.name, c.detail);
  if (!c.fix.empty()) line += " => " + c.fix;
  return line;
}

// The order carries the data: the configuration comes first because the later checks read d.cfg,
// the browser before those that open pages, and the sites before the clock, which needs the
// service's time. A failed check does not stop the ones after it.
std::vector<Check> RunChecks(Context& ctx) {
  Doctor d{ctx, config::DefaultConfig(), {}, nullptr, std::nullopt};
  d.Add(Ok("version", fmt::format("marbek {}", ctx.version)));
  CheckConfig(d);
  CheckFees(d);
  CheckBrowser(d);
  CheckTestPage(d);
  AskTheSites(d);
  CheckTemplates(d);
  CheckDisk(d);
  CheckClock(d);
  return d.checks;
}

void runDoctor(Context& ctx) {
  // Packing a bundle replaces the checks altogether: none is run and ctx.status is not touched.
  if (!ctx.opts.bundle.empty()) return WriteBundle(ctx);
  // With --json nothing but the document may reach the output, or it could not be parsed. The
  // flush shows the heading before the checks, which can take a while.
  if (!ctx.opts.json) *ctx.out << "Kolvane " << ctx.version << "\n\n" << std::flush;
  std::vector<Check> checks = RunChecks(ctx);
  if (ctx.opts.json) {
    PrintJson(checks, *ctx.out);
  } else {
    PrintText(checks, *ctx.out);
  }
  // Warnings alone still give 0, so a script sees 1 only when at least one check failed.
  ctx.status = Failures(checks) == 0 ? 0 : 1;
}

}  // namespace marbek::steps
