#pragma once
// What a piece of work prints to standard output and standard error, kept in the order written.
// A transcript holds its text until it goes live, then lets every later write straight through:
// a product framed on a worker thread prints after the products before it, and a step run beside
// others prints as one block once the steps before it are done.

#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace marbek::steps {

class Transcript {
 public:
  Transcript();
  Transcript(const Transcript&) = delete;
  Transcript& operator=(const Transcript&) = delete;

  // Safe to write from one thread while another calls GoLive.
  std::ostream& out() { return out_; }
  std::ostream& err() { return err_; }

  // Writes what is held, flushing after each piece so that the two streams interleave as they
  // were written, and passes every later write through.
  void GoLive(std::ostream& out, std::ostream& err);

 private:
  class Buf : public std::streambuf {
   public:
    Buf(Transcript* owner, int stream) : owner_(owner), stream_(stream) {}

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

   private:
    Transcript* owner_;
    int stream_;
  };

  void Write(int stream, std::string_view text);

  std::mutex mu_;
  std::vector<std::pair<int, std::string>> held_;  // 0: standard output, 1: standard error
  std::ostream* live_[2] = {nullptr, nullptr};
  Buf out_buf_, err_buf_;
  std::ostream out_, err_;
};

}  // namespace marbek::steps
