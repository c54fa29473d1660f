#include "cli/paced_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

namespace marbek::cli {
namespace {

// What reaches the console, as one text; written by the pacing thread, read by the test.
class Console : public std::streambuf {
 public:
  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

  // Waits (at most a few seconds) until the text is `want`.
  std::string WaitFor(const std::string& want) {
    for (int i = 0; i < 500 && Text() != want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Text();
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.append(s, static_cast<size_t>(n));
    return n;
  }
  int overflow(int c) override {
    char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

TEST(PacedOutput, EverythingArrivesInOrderByTheEnd) {
  Console console;
  std::ostream out(&console);
  std::string want;
  {
    PacedOutput paced(out);
    for (int i = 1; i <= 20000; ++i) {
      std::string line = "  [" + std::to_string(i) + "/20000] Generating title for B" + std::to_string(i) + "...\n";
      out << line.substr(0, 5) << line.substr(5);
      want += line;
    }
    out << "no line feed at the end";
    want += "no line feed at the end";
  }
  EXPECT_EQ(console.Text(), want);
  out << "after";  // the stream has its own buffer back
  EXPECT_EQ(console.Text(), want + "after");
}

// A progress line must show while the program works on, without a flush.
TEST(PacedOutput, LinesShowWithoutAFlush) {
  Console console;
  std::ostream out(&console);
  PacedOutput paced(out);
  out << "  [1/2] Scraping B1...\n";
  EXPECT_EQ(console.WaitFor("  [1/2] Scraping B1...\n"), "  [1/2] Scraping B1...\n");
  out << "Processing";  // a partial line goes out once nothing follows it
  EXPECT_EQ(console.WaitFor("  [1/2] Scraping B1...\nProcessing"), "  [1/2] Scraping B1...\nProcessing");
}

// Standard error is tied to standard output: a warning must come after the lines printed before
// it, as it did when every line was written at once.
TEST(PacedOutput, TiedStreamFlushesItFirst) {
  Console console;
  std::ostream out(&console);
  std::ostream err(&console);
  err.tie(&out);
  PacedOutput paced(out);
  out << "  [1/2] Tea\n" << "Generating";
  err << "  warning: B1: no title\n";
  EXPECT_EQ(console.Text(), "  [1/2] Tea\nGenerating  warning: B1: no title\n");
  out << " done\n" << std::flush;
  EXPECT_EQ(console.Text(), "  [1/2] Tea\nGenerating  warning: B1: no title\n done\n");
}

}  // namespace
}  // namespace marbek::cli
