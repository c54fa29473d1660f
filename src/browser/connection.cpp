#include "browser/connection.h"

#include <fmt/format.h>

#include "util/error.h"

namespace marbek::browser {

namespace {

constexpr auto kWatchInterval = std::chrono::milliseconds(100);

std::string ProtocolErrorText(const Json& error) {
  std::string text = error.value("message", "protocol error");
  if (error.contains("data") && error["data"].is_string()) text += ": " + error["data"].get<std::string>();
  return text;
}

}  // namespace

Connection::Connection(std::unique_ptr<Process> process, Profile profile)
    : process_(std::move(process)), profile_(std::move(profile)) {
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
  if (msg.is_discarded() || !msg.is_object()) return;
  if (!msg.contains("id")) {
    HandleEvent(msg);
    return;
  }
  if (!msg["id"].is_number_integer()) return;
  int64_t id = msg["id"].get<int64_t>();
  std::lock_guard<std::mutex> lock(mu_);
  if (unwanted_.erase(id) > 0) return;
  answers_[id] = std::move(msg);
  cv_.notify_all();
}

void Connection::HandleEvent(const Json& msg) {
  const std::string method = msg.value("method", "");
  const Json& params = msg.contains("params") && msg["params"].is_object() ? msg["params"] : Json::object();
  if (method == "Page.javascriptDialogOpening") {
    // A dialog stops the page's scripts, and every operation of ours with them, until it is
    // answered. Alerts, confirms, prompts and "leave this page?" alike are dismissed at once.
    Post("Page.handleJavaScriptDialog", {{"accept", false}}, msg.value("sessionId", ""));
  } else if (method == "Target.targetCreated") {
    // We open every tab we use ourselves; a page with an opener was opened by a page.
    const Json& info = params.value("targetInfo", Json::object());
    if (info.value("type", "") == "page" && !info.value("openerId", "").empty()) {
      Post("Target.closeTarget", {{"targetId", info.value("targetId", "")}}, "");
    }
  } else if (method == "Network.responseReceived" && params.value("type", "") == "Document") {
    const Json& response = params.value("response", Json::object());
    int status = response.contains("status") && response["status"].is_number() ? response["status"].get<int>() : 0;
    std::lock_guard<std::mutex> lock(mu_);
    document_status_[msg.value("sessionId", "")][params.value("loaderId", "")] = status;
  }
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
    if (!cv_.wait_until(lock, *deadline.at(), ready)) {
      unwanted_.insert(id);  // a late answer is dropped when it comes
      throw Error(kDeadlineExceeded, Error::Kind::kTimeout);
    }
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

void Connection::Post(const std::string& method, const Json& params, const std::string& session) {
  int64_t id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (dead_) return;
    id = next_id_++;
    unwanted_.insert(id);
  }
  Json msg = {{"id", id}, {"method", method}, {"params", params}};
  if (!session.empty()) msg["sessionId"] = session;
  try {
    Send(msg.dump(-1, ' ', false, Json::error_handler_t::replace) + '\0');
  } catch (const Error&) {
    // The browser has gone; the reader notices and tells every caller.
  }
}

int Connection::DocumentStatus(const std::string& session, const std::string& loader_id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto tab = document_status_.find(session);
  if (tab == document_status_.end()) return 0;
  auto it = tab->second.find(loader_id);
  return it == tab->second.end() ? 0 : it->second;
}

void Connection::ForgetSession(const std::string& session) {
  std::lock_guard<std::mutex> lock(mu_);
  document_status_.erase(session);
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
  profile_.Remove();
}

}  // namespace marbek::browser
