// Linux only: draws the page in a real Chromium.
// The report of a sync run: its counts and the rows that changed, drawn by the page's own
// script under its Content-Security-Policy, with no markup from the download's texts.

#include "report/sync_section.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "browser/browser.h"
#include "browser/chromium_support.h"
#include "config/config.h"
#include "support/cli_runner.h"
#include "util/files.h"
#include "util/text.h"

namespace marbek::report {
namespace {

// Renders a hand-made sync page to HTML, checks the raw text, then opens it in a browser and reads
// back what the script drew. The sample has four lines: a price change in two markets, an
// unchanged one, a stock change, and one whose variation ID holds markup. The text checks show how
// the data is escaped in the file; the browser checks show that the same text reaches the table as
// plain characters.
SyncPage Page() {
  SyncPage page;
  page.run_dir = "out/20991231235959";
  page.shop_market = "SG";
  // Set by hand and not derived from the lines below, so changing a line does not change the
  // counts shown.
  page.counts = {4, 1, 1, 1, 1, 1};
  page.uploads = {"mass_update_sales_info_1_20991231235959_synced.xlsx"};
  // MY is listed before SG on purpose: the drawn row must put the shop's own market first.
  page.lines = {
      {"dl.xlsx",
       "B0SYNC0001",
       "101",
       "1010",
       {{"MY", {"30.00", "33.00"}}, {"SG", {"10.00", "11.00"}}},
       "5",
       "5",
       "price up on Amazon"},
      {"dl.xlsx", "B0SYNC0002", "102", "1020", {{"SG", {"10.00", "10.00"}}}, "5", "5", ""},  // unchanged: not shown
      {"dl.xlsx", "B0SYNC0003", "103", "1030", {{"SG", {"10.00", "10.00"}}}, "5", "0", "out of stock"},
      // A hand-edited cell of the download holds markup.
      {"dl.xlsx",
       "B0SYNC0004",
       "104",
       "</script><img src=x id=injected>",
       {{"SG", {"", ""}}},
       "",
       "",
       "price cell empty in the download: left unchanged"},
  };
  // Only this ASIN gets links to its saved screen and page. The files need not exist, as the test
  // compares the link targets and never opens them.
  page.evidence = {"B0SYNC0003"};
  return page;
}

TEST(SyncReport, DrawsTheRowsWithAReasonAndNoMarkupFromTheDownload) {
  std::string html = RenderSyncHTML(Page());
  // This page has no image of its own, so a single "<img" could only come from the download's
  // text.
  EXPECT_FALSE(util::Contains(html, "<img")) << html;
  EXPECT_TRUE(util::Contains(html, "\\u003c/script>\\u003cimg src=x id=injected>")) << html;
  EXPECT_TRUE(util::Contains(html, "<b data-count=\"held-back\">1</b>held back")) << html;

  testing::TempDir dir;
  dir.Write("report.html", html);
  testing::BrowserTestEnv env(dir.path());
  auto browser = browser::Browser::Launch({browser::FindChromium(config::DefaultConfig()), true});
  auto tab = browser->NewPage({"", false, false});
  // One deadline of 30 seconds is handed to the navigation, the wait and the evaluation alike.
  browser::Deadline deadline = browser::Deadline::In(std::chrono::seconds(30));
  tab->Navigate("file://" + std::filesystem::absolute(dir.Path("report.html")).string(), deadline);
  tab->WaitForSelector("#sync tbody tr", deadline);  // the script ran: its digest is the one allowed
  // innerText gives the text as laid out, which is why two markets' prices come back separated by
  // a line break.
  browser::Json drawn = tab->Evaluate(
      "() => ({rows: Array.from(document.querySelectorAll('#sync tbody tr')).map(tr => Array.from(tr.cells).map(td "
      "=> td.innerText)), changed: Array.from(document.querySelectorAll('#sync .changed')).map(e => e.innerText), "
      "injected: document.getElementById('injected') !== null, links: "
      "Array.from(document.querySelectorAll('a.evidence')).map(a => a.getAttribute('href')), shown: "
      "document.getElementById('sync-shown').innerText})",
      deadline);
  // B0SYNC0002 has no reason and is left out. An arrow appears only where old and new differ: 5
  // and 5 give "5", 5 and 0 give "5 → 0", and empty prices leave the bare market name.
  EXPECT_EQ(drawn["rows"], browser::Json::parse(R"([
    ["B0SYNC0001", "101 / 1010", "SG 10.00 → 11.00\nMY 30.00 → 33.00", "5", "price up on Amazon", "dl.xlsx"],
    ["B0SYNC0003 screen page", "103 / 1030", "SG 10.00", "5 → 0", "out of stock", "dl.xlsx"],
    ["B0SYNC0004", "104 / </script><img src=x id=injected>", "SG", "", "price cell empty in the download: left unchanged", "dl.xlsx"]
  ])"))
      << drawn.dump();
  // Values that stayed the same, such as SG 10.00 of B0SYNC0003, must not be marked as changed.
  EXPECT_EQ(drawn["changed"], browser::Json::parse(R"(["SG 10.00 → 11.00", "MY 30.00 → 33.00", "5 → 0"])"));
  // The cell's text is visible in the third row above, yet no element with that id was created
  // from it.
  EXPECT_EQ(drawn["injected"], false);
  EXPECT_EQ(drawn["links"],
            browser::Json::parse(R"(["evidence/B0SYNC0003/screen.png", "evidence/B0SYNC0003/page.html.gz"])"));
  EXPECT_EQ(drawn["shown"], "3 rows");
}

}  // namespace
}  // namespace marbek::report
