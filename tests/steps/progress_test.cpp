#include "steps/progress.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/fake_clock.h"

namespace marbek::steps {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ProgressText, CountsFailuresAndTimeLeft) {
  struct Case {
    size_t done, total, failed;
    milliseconds spent;
    std::string want;
  } cases[] = {
      {0, 0, 0, seconds(5), "jan: starting"},  // no product finished: the count is not known yet
      {1, 4, 0, seconds(6), "jan: 1/4, about 18 s left"},
      {3, 10, 1, seconds(30), "jan: 3/10, 1 failed, about 70 s left"},
      {2, 500, 0, seconds(12), "jan: 2/500, about 50 min left"},
      {4, 4, 2, seconds(20), "jan: 4/4, 2 failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgressText("jan", c.done, c.total, c.failed, c.spent), c.want);
}

TEST(ProgressBoard, RedrawsItsLinesInPlaceOnlyOnATerminal) {
  for (bool live : {true, false}) {
    std::ostringstream out;
    testing::FakeClock clock;
    {
      ProgressBoard board(out, clock, live);
      util::Progress* images = board.Start("images");
      util::Progress* jan = board.Start("jan");
      jan->Done(1, 2, false);
      board.Finish(images);
      board.Print([&] { out << "block\n"; });
    }
    std::string want = live ? "  images: starting\n"
                              "\x1b[1F\x1b[J  images: starting\n  jan: starting\n"
                              "\x1b[2F\x1b[J  images: starting\n  jan: 1/2, 1 failed, about 0 s left\n"
                              "\x1b[2F\x1b[J  jan: 1/2, 1 failed, about 0 s left\n"
                              "\x1b[1F\x1b[Jblock\n  jan: 1/2, 1 failed, about 0 s left\n"
                              "\x1b[1F\x1b[J"  // the board goes away with the run
                            : "block\n";
    EXPECT_EQ(out.str(), want) << live;
  }
}

}  // namespace
}  // namespace marbek::steps

namespace marbek::steps {
namespace {

// A slow update download said nothing until it ended; the line now shows what has arrived,
// redrawn only when its text changes, and nothing without a terminal.
TEST(DownloadLine, RedrawsOnlyOnATerminal) {
  for (bool live : {true, false}) {
    std::ostringstream out;
    DownloadLine line(out, live);
    line.Show(0, 0);
    line.Show(1'250'000, 0);
    line.Show(1'260'000, 45'600'000);
    line.Show(1'270'000, 45'600'000);  // the same text: not drawn again
    line.Show(45'600'000, 45'600'000);
    std::string want = live ? "\rダウンロード中... 0.0 MB\rダウンロード中... 1.2 MB\rダウンロード中... 1.3 / 45.6 MB"
                              "\rダウンロード中... 45.6 / 45.6 MB"
                            : "";
    EXPECT_EQ(out.str(), want) << live;
  }
}

}  // namespace
}  // namespace marbek::steps
