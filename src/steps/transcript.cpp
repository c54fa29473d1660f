/*
 * Both streams funnel into Write, which under one mutex either appends to an ordered list of
 * pieces or, after GoLive, forwards to the real stream.
 */
#include "steps/transcript.h"

namespace marbek::steps {

Transcript::Transcript() : out_buf_(this, 0), err_buf_(this, 1), out_(&out_buf_), err_(&err_buf_) {}

void Transcript::GoLive(std::ostream& out, std::ostream& err) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replaying under the lock keeps a concurrent write from landing ahead of older text.
  for (const auto& [stream, text] : held_) (stream == 0 ? out : err) << text << std::flush;
  held_.clear();
  live_[0] = &out;
  live_[1] = &err;
}

Transcript::Buf::int_type Transcript::Buf::overflow(int_type c) {
  if (c != traits_type::eof()) {
    char ch = traits_type::to_char_type(c);
    owner_->Write(stream_, std::string_view(&ch, 1));
  }
  return traits_type::not_eof(c);
}

std::streamsize Transcript::Buf::xsputn(const char* s, std::streamsize n) {
  owner_->Write(stream_, std::string_view(s, static_cast<size_t>(n)));
  return n;
}

void Transcript::Write(int stream, std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  if (live_[stream] != nullptr) {
    *live_[stream] << text;
  } else if (!held_.empty() && held_.back().first == stream) {
    // Neighbouring writes to one stream merge: out "a", out "b", err "c" is held as two pieces.
    held_.back().second += text;
  } else {
    held_.emplace_back(stream, std::string(text));
  }
}

}  // namespace marbek::steps
