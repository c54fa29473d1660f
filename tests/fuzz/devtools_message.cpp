// The DevTools message parser: the byte stream from the browser split into NUL-terminated
// messages (the same messages however the reads cut the stream), each read as an answer, with
// its result or error taken out as a command's caller does, or as an event.

#include <cstdlib>
#include <string>
#include <vector>

#include "browser/connection.h"
#include "fuzz/fuzz_support.h"
#include "util/error.h"

namespace {

using marbek::browser::MessageSplitter;

std::vector<std::string> Split(std::string_view stream, size_t cut) {
  std::vector<std::string> messages;
  MessageSplitter splitter;
  auto keep = [&](std::string_view m) { messages.emplace_back(m); };
  splitter.Feed(stream.substr(0, cut), keep);
  splitter.Feed(stream.substr(cut), keep);
  return messages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view stream = marbek::fuzz::Bytes(data, size);
  std::vector<std::string> messages = Split(stream, 0);
  if (size > 0 && Split(stream, data[0] % size) != messages) std::abort();
  for (const std::string& m : messages) {
    std::optional<marbek::browser::Json> msg = marbek::browser::ParseMessage(m);
    if (!msg) continue;
    if (!msg->contains("id")) {
      marbek::browser::ReadEvent(*msg);
      continue;
    }
    if (!marbek::browser::AnswerId(*msg)) continue;
    try {
      marbek::browser::AnswerResult(*msg);
    } catch (const marbek::Error&) {
    }
  }
  return 0;
}
