#include "browser/connection.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "util/error.h"

namespace marbek::browser {

namespace {

constexpr auto kWatchInterval = std::chrono::milliseconds(100);

std::string ExitText(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return fmt::format("browser exited unexpectedly (exit status {})", info.si_status);
  return fmt::format("browser exited unexpectedly (killed by signal {})", info.si_status);
}

std::string ProtocolErrorText(const Json& error) {
  std::string text = error.value("message", "protocol error");
  if (error.contains("data") && error["data"].is_string()) text += ": " + error["data"].get<std::string>();
  return text;
}

}  // namespace

Connection::Connection(int send_fd, int recv_fd, pid_t pid, Profile profile)
    : send_fd_(send_fd), recv_fd_(recv_fd), pid_(pid), profile_(std::move(profile)) {
  reader_ = std::thread([this] { ReadLoop(); });
}

Connection::~Connection() { Shutdown(); }

void Connection::ReadLoop() {
  std::string buffer;
  size_t scanned = 0;
  char chunk[65536];
  for (;;) {
    pollfd p{recv_fd_, POLLIN, 0};
    int rc = poll(&p, 1, static_cast<int>(kWatchInterval.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc == 0) {
      if (ProcessEnded()) return;
      continue;
    }
    ssize_t n = read(recv_fd_, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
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
  // WNOWAIT leaves the process a zombie, so its id (and its group's) stays ours until
  // Shutdown has ended any helpers left in the group and reaps it.
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    MarkDead("browser process lost");
  } else if (info.si_pid == 0) {
    return false;
  } else {
    MarkDead(ExitText(info));
  }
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
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::send(send_fd_, text.data() + off, text.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      // A browser that has just died closes its end before we learn why: wait briefly for
      // its exit so the caller sees "browser exited unexpectedly" and can start a new one.
      for (int i = 0; i < 50 && !ProcessEnded(); ++i) std::this_thread::sleep_for(kWatchInterval);
      std::lock_guard<std::mutex> state(mu_);
      if (dead_) throw Error(dead_reason_);
      throw Error(fmt::format("sending to browser: {}", std::strerror(err)));
    }
    off += static_cast<size_t>(n);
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
  if (!ProcessEnded()) {
    kill(-pid_, SIGKILL);
    while (!ProcessEnded()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Helpers of the browser that outlived it must not keep writing into the profile. The
  // unreaped browser still holds the group's id, so this reaches nobody else.
  kill(-pid_, SIGKILL);
  if (reader_.joinable()) reader_.join();
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  close(send_fd_);
  close(recv_fd_);
  profile_.Remove();
}

}  // namespace marbek::browser
