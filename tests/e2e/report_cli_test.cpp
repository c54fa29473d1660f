// Linux only: runs the Linux binary against fixture sites; tests/windows/e2e.py runs marbek.exe.
// `marbek report` end to end: the page of a fixture run opened in the real headless Chromium,
// and run directories whose files are damaged or missing.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>

#include "browser/browser.h"
#include "config/config.h"
#include "image/test_images.h"
#include "store/json.h"
#include "support/cli_runner.h"
#include "util/files.h"
#include "util/text.h"

namespace marbek::testing {
namespace {

// Relative to the working directory that the CLI is given. It lies under `out`, the output_dir
// that SetUp configures, and its name is all digits, so a bare `report` can find it as well as one
// with --run.
constexpr const char* kRun = "out/20260101000000";

// Three products that later expectations tell apart: one with a short title and photos, one with a
// title that is too long, and B0ROBOT001, which gets no photos and no price. The expected counts
// and warnings are worked out from these rows, so a row added here changes them.
constexpr const char* kProductsCSV =
    "asin,amazon_price_jpy,weight_g,shopee_product_name,category\n"
    "B0TEA00001,1980,120,Matcha,100645\n"
    "B0LONG0001,860,150,Green Tea Bags,100645\n"
    "B0ROBOT001,650,40,Hair Clips,100645\n";

// With SG's limit of 40 characters only the second title is too long: it has 51 characters, the
// first has 15 and the third 10.
constexpr const char* kTitles =
    R"([{"asin":"B0TEA00001","generated_title":"Uji Matcha 100g"},)"
    R"({"asin":"B0LONG0001","generated_title":"Organic Japanese Green Tea Bags 2g x 50 Family Pack"},)"
    R"({"asin":"B0ROBOT001","generated_title":"Hair Clips"}])";

// B0LONG0001 has a record with an empty code, and B0ROBOT001 has no record at all. Neither may
// count as having a JAN code, so the page's count is 1.
constexpr const char* kJan =
    R"([{"asin":"B0TEA00001","jan_code":"4901234567894"},{"asin":"B0LONG0001","jan_code":""}])";

// The record with price 0 must be treated as a failed price. That is why the expected output
// speaks of 2 price results although this list has 3 entries.
constexpr const char* kPrices = R"([{"asin":"B0TEA00001","shopee_price_sgd":38.76,"raw_output":"SGD 38.76"},)"
                                R"({"asin":"B0LONG0001","shopee_price_sgd":14.2,"raw_output":"SGD 14.20"},)"
                                R"({"asin":"B0ROBOT001","shopee_price_sgd":0,"raw_output":"Price unavailable"}])";

// Starts with a space because the tests put the number and the kind of result in front, as in "
// note: 2 image" followed by this text.
constexpr const char* kUnknown =
    " results do not say what they were made from (saved by an earlier version): used as they are\n";

// B0ROBOT001's price record holds no price.
constexpr const char* kPriceFailed =
    "  warning: no price for 1 products whose pricing failed: B0ROBOT001 (`marbek price -i FILE` tries them again)\n";

// The same product also fails pricing in kPrices, so the page's failure list has two groups that
// both name B0ROBOT001.
constexpr const char* kFailures = R"([{"asin":"B0ROBOT001","error":"blocked by a robot check"}])";

// Everything the page does, read back in one go: image sizes once decoded, the counts, the
// warnings per row, the rows left after filtering, and every address the page loaded.
constexpr const char* kInspect = R"(async () => {
  const images = Array.from(document.images).filter(i => i.getAttribute('src'));
  // The script draws the rows, so their lazy images start loading once laid out.
  for (let k = 0; k < 200 && images.some(i => i.naturalWidth === 0); k++) await new Promise(done => setTimeout(done, 50));
  // Chromium keeps no resource timing for file addresses, so the elements that load something
  // name what the page asked for.
  const loaded = performance.getEntriesByType('resource').map(e => e.name).concat(
      Array.from(document.querySelectorAll('img[src], script[src], link[href], iframe, object, embed, source'))
          .map(e => e.currentSrc || e.src || e.href || e.data || '(' + e.tagName + ')'));
  const rows = () => Array.from(document.querySelectorAll('#products tbody tr'));
  const count = key => Number(document.querySelector('[data-count="' + key + '"]').textContent);
  const shown = () => rows().filter(r => !r.hidden).map(r => r.cells[1].textContent);
  const before = rows().filter(r => !r.hidden).length;
  const warnings = Object.fromEntries(rows().map(r => [r.cells[1].textContent,
      Array.from(r.querySelectorAll('ul.warn li')).map(li => li.textContent)]));
  const onlyWarnings = document.getElementById('only-warnings');
  onlyWarnings.click();
  const after = shown();
  onlyWarnings.click();
  const rule = document.getElementById('rule');
  rule.value = 'SG: title too long';
  rule.dispatchEvent(new Event('change'));
  const by_rule = shown();
  rule.value = '';
  document.querySelector('#failures a[data-failure="1"]').click();
  return {
    widths: images.map(i => i.naturalWidth),
    counts: {products: count('products'), framed: count('framed'), jan: count('jan'), priced: count('priced')},
    warnings: warnings,
    before: before,
    after: after,
    by_rule: by_rule,
    by_failure: Array.from(document.querySelectorAll('#products tbody tr')).map(r => r.cells[1].textContent),
    not_injected: window.injected === undefined,
    rules: Array.from(rule.options).map(o => o.textContent),
    refusals: document.getElementById('refusals').textContent,
    headings: Array.from(document.querySelectorAll('#products th')).map(th => th.textContent),
    failures: document.getElementById('failures').textContent,
    loaded: loaded,
  };
})";

// GoogleTest builds a new fixture object for each test, so every test starts with its own
// directory holding only what SetUp writes, and adds the run folders it needs. The commands run in
// that directory, which keeps all paths in arguments and expected output relative.
class ReportCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("config.yaml", "output_dir: out\n");
    // SG is the only market, so the page has one rules column. No smallest image size is set here;
    // the test that needs one writes this file again.
    dir_.Write("data/fees.yaml", "countries:\n  SG: {currency: SGD, title_max_chars: 40}\n");
    dir_.Write("data/category_all.json",
               R"([{"id":100629,"name":"Food","parent_id":0},{"id":100645,"name":"Tea","parent_id":100629}])");
  }

  // A run as `run` leaves it: its converted CSV, framed and resized photos, and the results.
  void WriteFixtureRun() {
    // Writes files only and runs no command. The paths in images.json start with `out/`, so they
    // are relative to the working directory and not to the run directory.
    std::string run = kRun;
    dir_.Write(run + "/intermediate/products.csv", kProductsCSV);
    std::string images = "[";
    // B0ROBOT001 is left out on purpose: it becomes the product without a cover image, and
    // kFailures names it instead.
    for (const char* asin : {"B0TEA00001", "B0LONG0001"}) {
      std::string base = run + "/images/" + asin + "/";
      // A cover of 64×64 passes a minimum of 40 pixels, while the sub image of 48×32 fails it
      // through its height alone.
      dir_.Write(base + "main_framed.jpg", EncodeJPEG(Solid(64, 64, {40, 140, 60})));
      dir_.Write(base + "sub_1_resized.jpg", EncodeJPEG(Solid(48, 32, {200, 200, 40})));
      // `images` starts as "[" with size 1, so the comma is put before the second entry but not
      // before the first. The product name closes a script element and opens one that sets
      // window.injected: a page that put the name in unescaped would run it. The cover_image_url
      // is a web address, so a page that loaded it instead of the framed photo would show up in
      // `loaded`.
      images += std::string(images.size() > 1 ? "," : "") + R"({"asin":")" + asin +
                R"(","product_name":"抹茶 <b></script><script>window.injected = 1</script>",)" +
                R"("framed_image_path":")" + base + R"(main_framed.jpg","sub_image_paths":[")" + base +
                R"(sub_1_resized.jpg"],"cover_image_url":"https://cdn.example.test/c.jpg","weight_g":250,)" +
                R"("in_stock":true,"is_amazon_shipped":true})";
    }
    dir_.Write(run + "/intermediate/images.json", images + "]");
    dir_.Write(run + "/intermediate/images_failed.json", kFailures);
    dir_.Write(run + "/intermediate/titles.json", kTitles);
    dir_.Write(run + "/intermediate/jan.json", kJan);
    dir_.Write(run + "/intermediate/prices.json", kPrices);
  }

  // Puts `report` in front of the arguments and runs in the fixture's directory. Tests that need
  // another command or their own environment call RunCli directly.
  CliResult Report(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"report"};
    all.insert(all.end(), args.begin(), args.end());
    return RunCli(all, {.cwd = dir_.path()});
  }

  // How many entries of an intermediate file pass `counts`.
  size_t CountIn(const std::string& name, bool (*counts)(const store::Json&)) const {
    // The expected count is taken from the file on disk, so it follows the fixture data. `counts`
    // is a plain function pointer, so only a lambda without captures can be passed.
    auto list = store::Json::parse(dir_.Read(std::string(kRun) + "/intermediate/" + name + ".json"));
    return std::count_if(list.begin(), list.end(), counts);
  }

  TempDir dir_;
};

// Checks the command's output word for word first, then opens the page once and reads everything
// through kInspect. The script clicks through the filters in a fixed order, and each later value
// depends on the state that the clicks before it left.
TEST_F(ReportCommand, PageOfAFixtureRunInChromium) {
  WriteFixtureRun();
  // Replaces the file from SetUp before the command runs, adding the smallest image size that the
  // sub images break.
  dir_.Write("data/fees.yaml", "countries:\n  SG: {currency: SGD, title_max_chars: 40, image_min_px: 40}\n");
  CliResult r = Report({"--run", kRun});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The fixture's results come from an earlier version: they do not say what they were made from.
  EXPECT_EQ(r.out, std::string("Kolvane dev\n\n") + "  note: 2 image" + kUnknown + "  note: 2 price" + kUnknown +
                       kPriceFailed + "  Singapore prices: 2 from the web calculator, 0 from the local engine\n" +
                       "  note: 3 title" + kUnknown + kRun + "/report.html\n");

  // A file address needs an absolute path, while the command prints and takes relative ones.
  std::string page = std::filesystem::absolute(dir_.Path(std::string(kRun) + "/report.html")).string();
  auto browser = browser::Browser::Launch({browser::FindChromium(config::DefaultConfig()), true});
  auto tab = browser->NewPage({"", false, false});  // the report's own images load
  // One deadline covers loading, waiting and the script. kInspect may itself wait up to 200 times
  // 50 ms, which is 10 seconds, for images, so a shorter deadline could end the script before it
  // reports which image did not load.
  browser::Deadline deadline = browser::Deadline::In(std::chrono::seconds(30));
  tab->Navigate("file://" + page, deadline);
  tab->WaitForSelector("#zoom", deadline);  // the page's last element: the script has run
  browser::Json seen = tab->Evaluate(kInspect, deadline);

  ASSERT_EQ(seen["widths"].size(), 4u) << seen.dump();  // two covers, two sub images
  // naturalWidth stays 0 for an image that could not be loaded or decoded, so a wrong path in the
  // page fails here.
  for (const auto& w : seen["widths"]) EXPECT_GT(w.get<int>(), 0) << seen.dump();
  // All three products are rows, although only two of them have an entry in images.json.
  EXPECT_EQ(seen["counts"]["products"], 3);
  EXPECT_EQ(seen["counts"]["framed"],
            CountIn("images", [](const store::Json& e) { return !e.value("framed_image_path", "").empty(); }));
  EXPECT_EQ(seen["counts"]["jan"],
            CountIn("jan", [](const store::Json& e) { return !e.value("jan_code", "").empty(); }));
  // The record with price 0 is in the file but does not count, which gives 2.
  EXPECT_EQ(seen["counts"]["priced"],
            CountIn("prices", [](const store::Json& e) { return e.value("shopee_price_sgd", 0.0) > 0; }));
  // The sub images (48×32) are below SG's 40 pixels; the SG column leaves out the market's name.
  EXPECT_EQ(seen["warnings"]["B0TEA00001"], browser::Json({"image sub_1_resized.jpg 48×32 pixels, at least 40×40"}));
  // A row can break several rules at once. This one has both the title of 51 characters and the
  // sub image that is 32 pixels high.
  EXPECT_EQ(seen["warnings"]["B0LONG0001"],
            browser::Json({"title 51 characters, at most 40", "image sub_1_resized.jpg 48×32 pixels, at least 40×40"}));
  // The numbers per rule add up to 4 for 3 products, because B0LONG0001 is counted under two
  // rules. The first number counts products, not warnings.
  EXPECT_EQ(seen["refusals"],
            "3 products would be refused in SG (image too small: 2, no cover image: 1, title too long: 1)");
  // The option texts carry a count, but kInspect selects by the value 'SG: title too long', so the
  // option values must stay without it. The missing cover has no market in front.
  EXPECT_EQ(seen["rules"],
            browser::Json({"every rule", "SG: image too small (2)", "SG: title too long (1)", "no cover image (1)"}));
  EXPECT_EQ(seen["by_rule"], browser::Json({"B0LONG0001"}));
  EXPECT_EQ(seen["headings"].back(), "SG rules");
  // textContent joins neighbouring elements without a space, hence "B0ROBOT001show in the
  // tablerobot check".
  EXPECT_EQ(seen["failures"],
            "price failed (1): B0ROBOT001show in the tablerobot check (1): B0ROBOT001show in the table");
  // This list is read without leaving out hidden rows, so a single entry means that the other rows
  // are gone from the table, not merely hidden.
  EXPECT_EQ(seen["by_failure"], browser::Json({"B0ROBOT001"}));
  EXPECT_TRUE(seen["not_injected"].get<bool>());
  // Every product has at least one warning, so the warnings filter must keep all three rows:
  // `before` and `after` describe the same set.
  EXPECT_EQ(seen["before"], 3);
  EXPECT_EQ(seen["after"], browser::Json({"B0TEA00001", "B0LONG0001", "B0ROBOT001"}));
  // The closing slash matters: without it a neighbouring folder whose name begins with the run's
  // name would pass as inside.
  std::string inside = "file://" + std::filesystem::path(page).parent_path().string() + "/";
  // Exactly the two covers and two sub images. A script, style sheet or frame loaded from a file
  // of its own would raise the number.
  EXPECT_EQ(seen["loaded"].size(), 4u) << seen.dump();
  for (const auto& url : seen["loaded"]) {
    EXPECT_TRUE(util::StartsWith(url.get<std::string>(), inside)) << url << " is outside " << inside;
  }
}

TEST_F(ReportCommand, DamagedOrMissingFilesGiveAReportWithWarnings) {
  std::string run = kRun;
  // No products.csv: the products are the ASINs that the readable results name.
  dir_.Write(run + "/intermediate/images.json", "[{\"asin\": ");
  // This is valid JSON but a single object where a list is expected, whereas images.json above is
  // cut off in the middle. Both must end in a warning and not in a failed command.
  dir_.Write(run + "/intermediate/prices.json", R"({"asin":"B0TEA00001"})");
  // The only readable result, and it names all three ASINs, so the page can still list every
  // product.
  dir_.Write(run + "/intermediate/titles.json", kTitles);
  CliResult r = Report({"--run", kRun});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(util::Contains(r.out, "  warning: could not load image data: ")) << r.out;
  EXPECT_TRUE(util::Contains(r.out, "  warning: could not load price data: ")) << r.out;
  EXPECT_TRUE(util::EndsWith(r.out, run + "/report.html\n")) << r.out;
  std::string html = dir_.Read(run + "/report.html");
  EXPECT_TRUE(util::Contains(html, "<li>images.json could not be read: ")) << html;
  EXPECT_TRUE(util::Contains(html, "<li>prices.json could not be read: ")) << html;
  for (const char* asin : {"B0TEA00001", "B0LONG0001", "B0ROBOT001"}) EXPECT_TRUE(util::Contains(html, asin));
}

// Regression: a damaged line in the middle of an interrupted run's journal discarded the
// journal, and `report --run` wrote a page of 0 products with exit status 0.
TEST_F(ReportCommand, ADamagedJournalLineCostsOnlyItsProduct) {
  std::string run = kRun;
  // Each line is a JSON object of its own. The second is cut off inside a string, so a reader must
  // go on at the next line break to reach B0ROBOT001.
  dir_.Write(run + "/intermediate/images.jsonl",
             "{\"asin\":\"B0TEA00001\",\"weight_g\":120}\n{\"asin\":\"B0LON\n"
             "{\"asin\":\"B0ROBOT001\",\"weight_g\":40}\n");
  CliResult r = Report({"--run", kRun});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string journal = run + "/intermediate/images.jsonl";
  // Lines are counted from 1. The leading line break in the expected text makes sure that the
  // warning begins a line of its own.
  EXPECT_TRUE(util::Contains(r.out, "\n  warning: skipped damaged line 2 of " + journal + ": ")) << r.out;
  std::string html = dir_.Read(run + "/report.html");
  EXPECT_TRUE(util::Contains(html, "<li>skipped damaged line 2 of " + journal + ": ")) << html;
  for (const char* asin : {"B0TEA00001", "B0ROBOT001"}) EXPECT_TRUE(util::Contains(html, asin)) << asin;
}

// Regression: "backup" and "old copy" sort after every start time, and `report` rebuilt the
// page of the seller's copy instead of the newest run's.
TEST_F(ReportCommand, OnlyFoldersNamedAsRunsAreTheNewestRun) {
  // Each folder holds readable titles, so only its name can rule it out. The third begins with a
  // valid run name, so comparing just the start of the name would not be enough.
  for (const char* foreign : {"out/backup", "out/old copy", "out/20260101000000 copy"}) {
    dir_.Write(std::string(foreign) + "/intermediate/titles.json", kTitles);
  }
  CliResult r = Report({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: no run directory in out\n");

  // Now a real run stands beside the three folders. Letters sort after digits, so taking the last
  // name in the list would still choose a wrong one.
  dir_.Write(std::string(kRun) + "/intermediate/titles.json", kTitles);
  r = Report({});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(util::EndsWith(r.out, std::string(kRun) + "/report.html\n")) << r.out;
  EXPECT_FALSE(util::Exists(dir_.Path("out/backup/report.html")));
}

// Regression: `report` in a run directory that named no products rewrote a good report.html
// with a page of 0 products and exit status 0.
TEST_F(ReportCommand, NoProductsKnownFailsAndKeepsTheReport) {
  struct Case {
    const char* run;
    const char* report;  // report.html before, or null for none
  };
  // One run has a page that must stay as it is, the other has none and must not get one.
  const Case cases[] = {{"out/20260102000000", "<p>the report of this run</p>"}, {"out/20260103000000", nullptr}};
  for (const auto& c : cases) {
    std::string run = c.run;
    // The empty file makes the run directory exist. Without it the command would stop earlier with
    // "run directory not found" and this case would not be reached.
    dir_.Write(run + "/intermediate/.keep", "");
    if (c.report) dir_.Write(run + "/report.html", c.report);
    CliResult r = Report({"--run", run});
    EXPECT_EQ(r.status, 1) << run;
    EXPECT_EQ(r.out, "Kolvane dev\n\n") << run;
    EXPECT_EQ(r.err, "Error: no products known for run " + run + ": give -i FILE\n") << run;
    if (c.report) {
      EXPECT_EQ(dir_.Read(run + "/report.html"), c.report);
    } else {
      EXPECT_FALSE(util::Exists(dir_.Path(run + "/report.html")));
    }
  }
}

// Regression: right after `export -i products.csv`, a bare `report` rebuilt that run's page
// with 0 products.
TEST_F(ReportCommand, ReportAfterExportRebuildsTheSamePage) {
  dir_.Write("products.csv", kProductsCSV);
  // An older run holds the only titles and prices on disk; the export below is given nothing but
  // the CSV. The rebuilt page must therefore use the same results again.
  dir_.Write("out/20200101000000/intermediate/titles.json", kTitles);
  dir_.Write("out/20200101000000/intermediate/prices.json", kPrices);
  CliResult r = RunCli({"export", "-i", "products.csv"}, {.cwd = dir_.path()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string run;  // the run directory export made
  // The new directory's name is not known beforehand, so it is found as the one in `out` that is
  // not the older run.
  for (const auto& e : std::filesystem::directory_iterator(dir_.Path("out"))) {
    if (e.path().filename() != "20200101000000") run = "out/" + e.path().filename().string();
  }
  std::string exported = dir_.Read(run + "/report.html");
  // Guards the comparison below: two pages without products would be equal as well.
  ASSERT_TRUE(util::Contains(exported, "B0ROBOT001"));

  r = Report({});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Kolvane dev\n\n" + std::string("  note: 2 price") + kUnknown + kPriceFailed +
                       "  Singapore prices: 2 from the web calculator, 0 from the local engine\n" + "  note: 3 title" +
                       kUnknown + run + "/report.html\n");
  // The pages are compared byte for byte, so anything that differs between two builds of one run,
  // such as the time of building, would break this.
  EXPECT_EQ(dir_.Read(run + "/report.html"), exported);

  // The CSV gone: the recorded ASINs still make the page, without the CSV's fields.
  std::string csv = std::filesystem::absolute(dir_.Path("products.csv")).string();
  // The warning expected next names the CSV by its absolute path, although export was given a
  // relative one.
  std::filesystem::remove(csv);
  r = Report({});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(util::StartsWith(r.out, "Kolvane dev\n\n  warning: could not read " + csv + ": ")) << r.out;
  std::string html = dir_.Read(run + "/report.html");
  EXPECT_TRUE(util::Contains(html, R"(<b data-count="products">3</b>)")) << html;
  for (const char* asin : {"B0TEA00001", "B0LONG0001", "B0ROBOT001"}) EXPECT_TRUE(util::Contains(html, asin));
}

// Many products: one page of rows at a time, the filters and the search over all of them.
constexpr const char* kPaging = R"(async () => {
  const visible = () => Array.from(document.querySelectorAll('#products tbody tr'))
      .filter(r => !r.hidden).map(r => r.cells[1].textContent);
  const pager = () => document.querySelectorAll('.pager')[0];
  const pages = () => Array.from(pager().querySelectorAll('button')).map(b => b.textContent);
  const seen = {first: visible(), pages: pages(),
                lazy: Array.from(document.images).every(i => i.loading === 'lazy'), images: document.images.length,
                requested: document.querySelectorAll('img[src]').length};
  document.querySelector('.pager button[data-page="2"]').click();
  seen.third = visible();
  seen.pagesOnThird = pages();
  const search = document.getElementById('search');
  search.value = 'item 43';
  search.dispatchEvent(new Event('input'));
  seen.searched = visible();
  search.value = 'item 301';
  search.dispatchEvent(new Event('input'));
  seen.requestedAfter = document.querySelectorAll('img[src]').length;
  search.value = '';
  search.dispatchEvent(new Event('input'));
  document.getElementById('only-warnings').click();
  seen.warned = visible();
  seen.warnedPager = pager().lastChild.textContent;
  document.querySelector('#products th:nth-child(2)').click();
  document.querySelector('#products th:nth-child(2)').click();
  seen.sortedDown = visible().slice(0, 2);
  return seen;
})";

// 30,000 products: the first page is drawn from the data, and paging, the search, the filters
// and sorting reach every product.
TEST_F(ReportCommand, ManyProductsArePagedInChromium) {
  std::string csv = "asin,amazon_price_jpy,weight_g,shopee_product_name,category\n";
  std::string images = "[";
  // The numbers are padded to seven digits, so sorting ASINs as text gives the same order as
  // sorting by number. Each product names a framed photo, but only i = 1, 151 and 301 get a file:
  // two on the first page of 200 rows and one on the second.
  for (int i = 1; i <= 30000; ++i) {
    std::string asin = fmt::format("B0P{:07}", i);
    csv += fmt::format("{},1000,{},Item {},100645\n", asin, i % 100 == 0 ? 0 : 100, i);  // every 100th weighs 0
    std::string framed = std::string(kRun) + "/images/" + asin + "/main_framed.jpg";
    if (i % 150 == 1 && i < 450) dir_.Write(framed, EncodeJPEG(Solid(8, 8, {40, 140, 60})));
    images += fmt::format(R"({}{{"asin":"{}","framed_image_path":"{}","cover_image_url":"https://cdn.test/{}.jpg",)"
                          R"("in_stock":true,"is_amazon_shipped":true}})",
                          i > 1 ? "," : "", asin, framed, asin);
  }
  dir_.Write(std::string(kRun) + "/intermediate/images.json", images + "]");
  dir_.Write("products.csv", csv);
  CliResult r = Report({"--run", kRun, "-i", "products.csv"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  std::string page = std::filesystem::absolute(dir_.Path(std::string(kRun) + "/report.html")).string();
  auto browser = browser::Browser::Launch({browser::FindChromium(config::DefaultConfig()), true});
  auto tab = browser->NewPage({"", false, false});  // the report's own images load
  browser::Deadline deadline = browser::Deadline::In(std::chrono::seconds(60));
  tab->Navigate("file://" + page, deadline);
  tab->WaitForSelector("#zoom", deadline);
  browser::Json seen = tab->Evaluate(kPaging, deadline);

  // The failure message is cut to 2000 characters because the whole result holds hundreds of
  // ASINs.
  ASSERT_EQ(seen["first"].size(), 200u) << seen.dump().substr(0, 2000);
  EXPECT_EQ(seen["first"][0], "B0P0000001");
  EXPECT_EQ(seen["first"][199], "B0P0000200");
  // 30,000 products at 200 a page make 150 pages. The first page has no "previous" button, and the
  // page numbers skip from 3 to the last.
  EXPECT_EQ(seen["pages"], browser::Json({"1", "2", "3", "150", "next"}));
  EXPECT_TRUE(seen["lazy"].get<bool>());
  EXPECT_EQ(seen["images"], 3);     // the two covers of the first page and the enlarged view
  EXPECT_EQ(seen["requested"], 2);  // B0P0000301's cover waits for its row to be drawn
  // 'item 301' finds Item 301 and Items 3010 to 3019, and only the first has a photo. The count of
  // 1 also shows that the covers of the rows drawn before have left the document.
  EXPECT_EQ(seen["requestedAfter"], 1);
  ASSERT_EQ(seen["third"].size(), 200u);
  // data-page counts from 0, so the button with 2 opens the third page, whose first row is 2 × 200
  // + 1 = 401.
  EXPECT_EQ(seen["third"][0], "B0P0000401");
  EXPECT_EQ(seen["pagesOnThird"], browser::Json({"previous", "1", "2", "3", "4", "5", "150", "next"}));
  // Item 43, 430 to 439 and 4300 to 4399.
  ASSERT_EQ(seen["searched"].size(), 111u);
  // The script types 'item 43' in lower case while the names begin with "Item", so the search must
  // ignore case. Its 1 + 10 + 100 matches fit on one page.
  EXPECT_EQ(seen["searched"][0], "B0P0000043");
  EXPECT_EQ(seen["searched"][110], "B0P0004399");
  ASSERT_EQ(seen["warned"].size(), 200u);
  EXPECT_EQ(seen["warned"][0], "B0P0000100");
  // Every hundredth product weighs 0 and has a warning: 30,000 / 100 = 300, which fills two pages.
  // The leading space belongs to the text after the pager's buttons.
  EXPECT_EQ(seen["warnedPager"], " 300 products, page 1 of 2");
  // The first click on the ASIN heading sorts upwards, the second downwards. The warnings filter
  // is still on, so 30000 is followed by 29900 and not by 29999.
  EXPECT_EQ(seen["sortedDown"], browser::Json({"B0P0030000", "B0P0029900"}));
}

// --open hands the page to the desktop's opener (xdg-open); without one the seller is told.
TEST_F(ReportCommand, OpenHandsThePageToTheDefaultProgram) {
  dir_.Write("products.csv", kProductsCSV);
  dir_.Write("out/20200101000000/intermediate/titles.json", kTitles);
  // The script writes its arguments, one to a line, to `opened` in its own folder. It gets by with
  // what the shell has built in, because PATH will hold nothing but this folder.
  std::string opener = dir_.Write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"${0%/*}/opened\"\n");
  // A program that is looked up through PATH must be executable.
  ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
  std::string page = "out/20200101000000/report.html";
  CliResult r =
      RunCli({"report", "-i", "products.csv", "--open"}, {.cwd = dir_.path(), .env = {{"PATH", dir_.Path("bin")}}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(util::EndsWith(r.out, page + "\n")) << r.out;
  EXPECT_EQ(r.err, "");
  // The opener must have been given exactly one argument, the page's path as the command printed
  // it; a second argument would add a line.
  EXPECT_EQ(dir_.Read("bin/opened"), page + "\n");

  // This PATH names a folder that does not exist, so no opener can be found. The page is still
  // written, so the command succeeds and only leaves a note on the error stream.
  r = RunCli({"report", "-i", "products.csv", "--open"}, {.cwd = dir_.path(), .env = {{"PATH", dir_.Path("none")}}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "  note: no program here opens web pages: open the file above in your browser\n");
}

TEST_F(ReportCommand, ErrorsWithoutARunDirectory) {
  // SetUp creates no `out` folder, so a missing output directory must give the same message as one
  // without any runs.
  CliResult r = Report({});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(util::StartsWith(r.err, "Error: no run directory in out\n")) << r.err;
  // A run named by the user is reported by its own path, unlike the search for the newest run
  // above.
  r = Report({"--run", "out/nothing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(util::StartsWith(r.err, "Error: run directory out/nothing not found\n")) << r.err;
}

}  // namespace
}  // namespace marbek::testing
