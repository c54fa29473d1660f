#include "browser/connection.h"

#include <fmt/format.h>

#include "util/error.h"
#include "util/platform.h"

namespace marbek::browser {

namespace {

constexpr auto kWatchInterval = std::chrono::milliseconds(100);

std::string ProtocolErrorText(const Json& error) {
  std::string text = error.value("message", "protocol error");
  if (error.contains("data") && error["data"].is_string()) text += ": " + error["data"].get<std::string>();
  return text;
}

}  // namespace

Connection::Connection(std::unique_ptr<Process> process, std::string profile_dir)
    : process_(std::move(process)), profile_dir_(std::move(profile_dir)) {
  reader_ = std::thread([this] { ReadLoop(); });
}

Connection::~Connection() { Shutdown(); }

void Connection::ReadLoop() {
  std::string buffer;
  size_t scanned = 0;
  char chunk[65536];
  for (;;) {
    long n = process_->Read(chunk, sizeof chunk, kWatchInterval);
    if (n == 0) {
      if (ProcessEnded()) return;
      continue;
    }
    if (n < 0) {
      // The browser closed its end: it has ended or is about to. Reap it for the reason.
      for (int i = 0; i < 50 && !ProcessEnded(); ++i) std::this_thread::sleep_for(kWatchInterval);
      MarkDead("browser connection closed");
      return;
    }
    buffer.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nul; (nul = buffer.find('\0', scanned)) != std::string::npos; scanned = start) {
      Deliver(buffer.substr(start, nul - start));
      start = nul + 1;
    }
    buffer.erase(0, start);
    scanned = buffer.size();
  }
}

void Connection::Deliver(const std::string& message) {
  Json msg = Json::parse(message, nullptr, false);
  // Events are not needed by any operation; only answers to our commands are kept.
  if (msg.is_discarded() || !msg.is_object() || !msg.contains("id") || !msg["id"].is_number_integer()) return;
  int64_t id = msg["id"].get<int64_t>();
  std::lock_guard<std::mutex> lock(mu_);
  answers_[id] = std::move(msg);
  cv_.notify_all();
}

void Connection::MarkDead(const std::string& reason) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!dead_) {
    dead_ = true;
    dead_reason_ = reason;
  }
  cv_.notify_all();
}

bool Connection::ProcessEnded() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (exited_) return true;
  }
  std::optional<std::string> ended = process_->Ended();
  if (!ended) return false;
  MarkDead(*ended);
  std::lock_guard<std::mutex> lock(mu_);
  exited_ = true;
  return true;
}

bool Connection::Alive() {
  std::lock_guard<std::mutex> lock(mu_);
  return !dead_;
}

void Connection::Send(const std::string& text) {
  std::lock_guard<std::mutex> lock(send_mu_);
  try {
    process_->Write(text);
  } catch (const Error&) {
    // A browser that has just died closes its end before we learn why: wait briefly for
    // its exit so the caller sees "browser exited unexpectedly" and can start a new one.
    for (int i = 0; i < 50 && !ProcessEnded(); ++i) std::this_thread::sleep_for(kWatchInterval);
    std::lock_guard<std::mutex> state(mu_);
    if (dead_) throw Error(dead_reason_);
    throw;
  }
}

Json Connection::Call(const std::string& method, const Json& params, const std::string& session,
                      const Deadline& deadline) {
  int64_t id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (dead_) throw Error(dead_reason_);
    id = next_id_++;
  }
  if (deadline.Passed()) throw Error(kDeadlineExceeded, Error::Kind::kTimeout);
  Json msg = {{"id", id}, {"method", method}, {"params", params}};
  if (!session.empty()) msg["sessionId"] = session;
  Send(msg.dump(-1, ' ', false, Json::error_handler_t::replace) + '\0');

  std::unique_lock<std::mutex> lock(mu_);
  auto ready = [&] { return dead_ || answers_.count(id) > 0; };
  if (deadline.at()) {
    if (!cv_.wait_until(lock, *deadline.at(), ready)) throw Error(kDeadlineExceeded, Error::Kind::kTimeout);
  } else {
    cv_.wait(lock, ready);
  }
  auto it = answers_.find(id);
  if (it == answers_.end()) throw Error(dead_reason_);
  Json answer = std::move(it->second);
  answers_.erase(it);
  if (answer.contains("error")) throw Error(ProtocolErrorText(answer["error"]));
  return answer.value("result", Json::object());
}

void Connection::Shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  if (Alive()) {
    try {
      Call("Browser.close", Json::object(), "", Deadline::In(std::chrono::seconds(5)));
    } catch (const std::exception&) {
      // The browser may end before it answers; the wait below settles it either way.
    }
  }
  for (int i = 0; i < 50 && !ProcessEnded(); ++i) std::this_thread::sleep_for(kWatchInterval);
  // Helpers of the browser that outlived it must not keep writing into the profile.
  process_->Kill();
  ProcessEnded();
  if (reader_.joinable()) reader_.join();
  process_->Release();
  if (!profile_dir_.empty()) util::RemoveTree(profile_dir_);
}

}  // namespace marbek::browser
