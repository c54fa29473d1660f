/*
 * Runs the message traffic of one browser process. A reader thread cuts the incoming bytes into
 * messages and files each answer under its command's id, where the thread blocked in Call picks it
 * up. Events are first turned into a plain EventAction by free functions that touch no shared
 * state, then acted on with Post, which waits for nothing. Callers and the reader share the
 * answers, the per-tab tables and the death flag under mu_, while send_mu_ keeps outgoing messages
 * whole. Where both locks are needed, send_mu_ is taken first. Shutdown ends the process before it
 * joins the reader, and removes the profile last.
 */
#include "browser/connection.h"

#include <cctype>

#include <curl/curl.h>
#include <fmt/format.h>
#include <sodium.h>

#include "util/error.h"
#include "util/platform.h"
#include "util/text.h"

namespace marbek::browser {

namespace {

// Also the pause between checks for the process's exit: the loops of 50 tries below wait about 5 s
// in all.
constexpr auto kWatchInterval = std::chrono::milliseconds(100);
constexpr auto kInterruptCheck = std::chrono::milliseconds(50);

// The browser's message and detail when they are text; an error of any other shape still
// reads as an error.
std::string ProtocolErrorText(const Json& error) {
  // An error with message "Not found" and data "node 7" reads "Not found: node 7"; with neither
  // member the default text stands.
  std::string text = "protocol error";
  if (!error.is_object()) return text;
  if (auto m = error.find("message"); m != error.end() && m->is_string()) text = m->get<std::string>();
  if (auto d = error.find("data"); d != error.end() && d->is_string()) text += ": " + d->get<std::string>();
  return text;
}

// The member of an object, or null for a missing member and for anything but an object.
const Json& Member(const Json& object, const char* key) {
  // Static, so the returned reference stays valid and lookups can be chained through missing
  // members. A found member is a reference into `object`, which therefore has to outlive the
  // result.
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

std::string TextOf(const Json& v) { return v.is_string() ? v.get<std::string>() : ""; }

// An HTTP status, 0 for anything that cannot be one.
int StatusOf(const Json& v) {
  // Read as a double so that 200 and 200.0 both pass, and range-checked before the cast, since
  // casting a double that int cannot hold is undefined.
  double d = v.is_number() ? v.get<double>() : 0;
  return d >= 100 && d <= 999 ? static_cast<int>(d) : 0;
}

}  // namespace

// With "ab" held back, feeding "c\0d" searches from index 2, finds the NUL at 3, hands over "abc"
// and keeps "d". The view passed to on_message points into the buffer and is valid only during
// that call.
void MessageSplitter::Feed(std::string_view bytes, const std::function<void(std::string_view)>& on_message) {
  size_t scanned = buffer_.size();  // the bytes held back had no NUL
  buffer_.append(bytes);
  size_t start = 0;
  for (size_t nul; (nul = buffer_.find('\0', scanned)) != std::string::npos; scanned = start) {
    on_message(std::string_view(buffer_).substr(start, nul - start));
    start = nul + 1;
  }
  // Erased once after the loop rather than per message, so the offsets and the views handed out
  // stay right while it runs.
  buffer_.erase(0, start);
}

std::optional<Json> ParseMessage(std::string_view message) {
  // The false turns exceptions off: malformed text comes back as a discarded value instead of
  // throwing on the reader thread.
  Json msg = Json::parse(message, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return std::nullopt;
  return msg;
}

std::optional<int64_t> AnswerId(const Json& message) {
  auto id = message.find("id");
  if (id == message.end() || !id->is_number_integer()) return std::nullopt;
  return id->get<int64_t>();
}

EventAction ReadEvent(const Json& event) {
  using Kind = EventAction::Kind;
  const std::string method = TextOf(Member(event, "method"));
  const Json& params = Member(event, "params");
  EventAction action;
  if (method == "Page.javascriptDialogOpening") {
    // A dialog stops the page's scripts, and every operation of ours with them, until it is
    // answered. Alerts, confirms, prompts and "leave this page?" alike are answered at once.
    action.kind = Kind::kDismissDialog;
    action.session = TextOf(Member(event, "sessionId"));
    // Only records what kind of dialog it is; HandleEvent decides whether to accept it, since that
    // depends on what the tab is doing.
    action.leaving = TextOf(Member(params, "type")) == "beforeunload";
  } else if (method == "Target.targetCreated") {
    // We open every tab we use ourselves; a page with an opener was opened by a page.
    const Json& info = Member(params, "targetInfo");
    if (TextOf(Member(info, "type")) == "page" && !TextOf(Member(info, "openerId")).empty()) {
      action.kind = Kind::kCloseWindow;
      action.target_id = TextOf(Member(info, "targetId"));
    }
  } else if (method == "Network.responseReceived" && TextOf(Member(params, "type")) == "Document") {
    action.kind = Kind::kDocumentStatus;
    action.session = TextOf(Member(event, "sessionId"));
    // Documents in frames raise this event too, so the loader id is kept to tell their statuses
    // from the one the navigation asked for.
    action.loader_id = TextOf(Member(params, "loaderId"));
    action.status = StatusOf(Member(Member(params, "response"), "status"));
  } else if (method == "Fetch.requestPaused") {
    action.kind = Kind::kRequestPaused;
    action.session = TextOf(Member(event, "sessionId"));
    action.request_id = TextOf(Member(params, "requestId"));
    action.url = TextOf(Member(Member(params, "request"), "url"));
    action.resource_type = TextOf(Member(params, "resourceType"));
    action.frame_id = TextOf(Member(params, "frameId"));
  }
  return action;
}

std::string HostOf(const std::string& url) {
  CURLU* parsed = curl_url();
  std::string host;
  char* part = nullptr;
  // The flag lets curl parse addresses whose scheme it cannot transfer itself. Any failure leaves
  // the host empty, which SameSite counts as the page's own.
  if (parsed && curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    host = util::AsciiLower(part);
  }
  curl_free(part);
  curl_url_cleanup(parsed);
  return host;
}

bool SameSite(const std::string& page_host, const std::string& host) {
  // The dot in front keeps whole labels apart: for shop.example, img.shop.example matches and
  // myshop.example does not.
  if (page_host.empty() || host.empty() || host == page_host || util::EndsWith(host, "." + page_host)) return true;
  size_t last = page_host.rfind('.');
  // An IPv6 address starts with a bracket, and an IPv4 one has a digit after its last dot, as in
  // 10.0.0.5. Neither has a parent domain, so cutting off its first part would be meaningless.
  bool address = page_host.front() == '[' || (last != std::string::npos && last + 1 < page_host.size() &&
                                              std::isdigit(static_cast<unsigned char>(page_host[last + 1])));
  size_t first = page_host.find('.');
  // No dot (localhost) or a single one (shop.example) stops here, as the parent would be nothing
  // or a bare top-level label.
  if (address || first == std::string::npos || first == last) return false;
  std::string parent = page_host.substr(first + 1);
  return host == parent || util::EndsWith(host, "." + parent);
}

bool ReadingLoads(const EventAction& request, const TabReading& tab) {
  const std::string& type = request.resource_type;
  if (type == "Image" || type == "Media" || type == "Font") return false;
  // The frame is compared because an embedded frame's page is also a "Document"; that one goes on
  // to the host check like a script would.
  if (!tab.own_site_only || (type == "Document" && request.frame_id == tab.main_frame)) return true;
  return SameSite(tab.host, HostOf(request.url));
}

Json AnswerResult(const Json& answer) {
  if (answer.contains("error")) throw Error(ProtocolErrorText(answer["error"]));
  // An answer without a result gives an empty object, so callers can look up members without
  // testing for null.
  return answer.value("result", Json::object());
}

Connection::Connection(std::unique_ptr<Process> process, Profile profile)
    : process_(std::move(process)), profile_(std::move(profile)) {
  // Started in the body, not in the initializer list: the thread uses mu_, cv_ and the tables,
  // which are declared after reader_ and would not be constructed yet.
  reader_ = std::thread([this] { ReadLoop(); });
}

Connection::~Connection() { Shutdown(); }

void Connection::ReadLoop() {
  // Lives as long as the loop, because a message may be spread over several reads.
  MessageSplitter splitter;
  char chunk[65536];
  for (;;) {
    long n = process_->Read(chunk, sizeof chunk, kWatchInterval);
    if (n == 0) {
      // A quiet interval is when the process gets checked, so an exit is noticed even if the
      // channel never reports its end.
      if (ProcessEnded()) return;
      continue;
    }
    if (n < 0) {
      // The browser closed its end: it has ended or is about to. Reap it for the reason.
      for (int i = 0; i < 50 && !ProcessEnded(); ++i) std::this_thread::sleep_for(kWatchInterval);
      // Changes the reason only if no exit was seen in those 5 s; MarkDead keeps the first one.
      MarkDead("browser connection closed");
      return;
    }
    splitter.Feed(std::string_view(chunk, static_cast<size_t>(n)), [this](std::string_view m) { Deliver(m); });
  }
}

void Connection::Deliver(std::string_view message) {
  std::optional<Json> msg = ParseMessage(message);
  if (!msg) return;
  if (!msg->contains("id")) {
    HandleEvent(*msg);
    return;
  }
  std::optional<int64_t> id = AnswerId(*msg);
  // An id that is not an integer matches no command, so the message is dropped rather than read as
  // an event.
  if (!id) return;
  std::lock_guard<std::mutex> lock(mu_);
  // Erasing while testing keeps the set from growing: each id is forgotten once its answer has
  // come.
  if (unwanted_.erase(*id) > 0) return;
  answers_[*id] = std::move(*msg);
  // All waiters share one condition variable, so all are woken and each looks for its own id;
  // waking just one could pick the wrong caller.
  cv_.notify_all();
}

void Connection::HandleEvent(const Json& msg) {
  EventAction action = ReadEvent(msg);
  switch (action.kind) {
    case EventAction::Kind::kDismissDialog: {
      bool leave;
      {
        std::lock_guard<std::mutex> lock(mu_);
        leave = action.leaving && leaving_.count(action.session) > 0;
      }
      // Post rather than Call, here and below: this is the reader thread, and waiting for an
      // answer that only it can deliver would never end. The lock is released first because Post
      // takes mu_ itself.
      Post("Page.handleJavaScriptDialog", {{"accept", leave}}, action.session);
      break;
    }
    case EventAction::Kind::kCloseWindow:
      Post("Target.closeTarget", {{"targetId", action.target_id}}, "");
      break;
    case EventAction::Kind::kDocumentStatus: {
      std::lock_guard<std::mutex> lock(mu_);
      document_status_[action.session][action.loader_id] = action.status;
      break;
    }
    case EventAction::Kind::kRequestPaused: {
      // Every paused request is answered, or its page would wait for it forever.
      bool served = false;
      bool loads = true;
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Serving takes precedence over the reading rules, and a tab in neither table has its
        // requests let through.
        served = servers_.count(action.session) > 0;
        auto tab = reading_.find(action.session);
        loads = tab == reading_.end() || ReadingLoads(action, tab->second);
      }
      if (served) {
        Answer(action);
      } else if (loads) {
        Post("Fetch.continueRequest", {{"requestId", action.request_id}}, action.session);
      } else {
        Post("Fetch.failRequest", {{"requestId", action.request_id}, {"errorReason", "BlockedByClient"}},
             action.session);
      }
      break;
    }
    case EventAction::Kind::kNone:
      break;
  }
}

void Connection::Answer(const EventAction& action) {
  // Copied out so that the server runs without mu_ held and may be replaced meanwhile. If it was
  // removed since the check, the default 404 is sent.
  Server server;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = servers_.find(action.session);
    if (it != servers_.end()) server = it->second;
  }
  Served served;
  if (server) {
    try {
      served = server(action.url);
    } catch (const std::exception& e) {
      // An exception must not escape the reader thread, which would end the program, so it becomes
      // a 500 with its text as the body.
      served = {500, "text/plain", e.what()};
    }
  }
  // The encoded length includes a terminating NUL: a 3-byte body gives 4 characters and 5 bytes.
  // The resize below cuts the NUL off, or it would be sent as part of the body.
  std::string body(sodium_base64_ENCODED_LEN(served.body.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(body.data(), body.size(), reinterpret_cast<const unsigned char*>(served.body.data()),
                    served.body.size(), sodium_base64_VARIANT_ORIGINAL);
  body.resize(body.find('\0'));
  Post("Fetch.fulfillRequest",
       {{"requestId", action.request_id},
        {"responseCode", served.status},
        {"responseHeaders", Json::array({{{"name", "Content-Type"}, {"value", served.content_type}}})},
        {"body", body}},
       action.session);
}

void Connection::Serve(const std::string& session, Server server) {
  std::lock_guard<std::mutex> lock(mu_);
  if (server) {
    servers_[session] = std::move(server);
  } else {
    servers_.erase(session);
  }
}

void Connection::MarkDead(const std::string& reason) {
  std::lock_guard<std::mutex> lock(mu_);
  // The first reason wins, so a later "connection closed" does not hide why the process ended.
  if (!dead_) {
    dead_ = true;
    dead_reason_ = reason;
  }
  cv_.notify_all();
}

bool Connection::ProcessEnded() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Kept apart from dead_, which is also set when only the channel has closed while the process
    // may still be running.
    if (exited_) return true;
  }
  std::optional<std::string> ended = process_->Ended();
  if (!ended) return false;
  // Called without the lock, as MarkDead takes mu_ and the mutex is not recursive.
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
  // Held for the whole write, so that messages from callers and from the reader's Post cannot mix
  // on the channel.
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
                      const Deadline& deadline, bool interruptible) {
  int64_t id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (dead_) throw Error(dead_reason_);
    id = next_id_++;
  }
  // Checked before sending, so a command that is already late never reaches the browser; the id it
  // took is simply skipped.
  if (deadline.Passed()) throw Error(kDeadlineExceeded, Error::Kind::kTimeout);
  if (interruptible && util::Interrupted()) throw Error("interrupted", Error::Kind::kInterrupted);
  Json msg = {{"id", id}, {"method", method}, {"params", params}};
  if (!session.empty()) msg["sessionId"] = session;
  // Invalid UTF-8, which page addresses or texts may carry, is replaced instead of making dump
  // throw. JSON escapes control characters inside strings, so the NUL added here is the only one
  // in the message.
  Send(msg.dump(-1, ' ', false, Json::error_handler_t::replace) + '\0');

  std::unique_lock<std::mutex> lock(mu_);
  auto ready = [&] { return dead_ || answers_.count(id) > 0; };
  // With neither a deadline nor interrupts to watch, only the answer or the connection's death
  // ends the wait, and the loop below is then skipped. That is why the loop may dereference the
  // deadline of a call that is not interruptible.
  if (!deadline.at() && !interruptible) cv_.wait(lock, ready);
  while (!ready()) {
    auto until = interruptible ? std::chrono::steady_clock::now() + kInterruptCheck : *deadline.at();
    // An interruptible call with 120 ms left wakes at about 50, 100 and 120 ms.
    if (deadline.at()) until = std::min(until, *deadline.at());
    if (cv_.wait_until(lock, until, ready)) break;
    bool passed = deadline.Passed();
    if (passed || (interruptible && util::Interrupted())) {
      // Done under the same lock that found no answer, so Deliver cannot store one in between that
      // nobody would collect.
      unwanted_.insert(id);  // a late answer is dropped when it comes
      if (passed) throw Error(kDeadlineExceeded, Error::Kind::kTimeout);
      throw Error("interrupted", Error::Kind::kInterrupted);
    }
  }
  // Looked up before the death is reported: an answer that arrived just before the browser ended
  // is still returned.
  auto it = answers_.find(id);
  if (it == answers_.end()) throw Error(dead_reason_);
  Json answer = std::move(it->second);
  answers_.erase(it);
  return AnswerResult(answer);
}

void Connection::Post(const std::string& method, const Json& params, const std::string& session) {
  int64_t id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (dead_) return;
    id = next_id_++;
    // Registered before sending, as the answer may arrive before Send returns.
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
  // Clears the statuses only; leaving, reading and serving each have their own call to end them.
  document_status_.erase(session);
}

void Connection::SetLeaving(const std::string& session, bool leaving) {
  std::lock_guard<std::mutex> lock(mu_);
  if (leaving) {
    leaving_.insert(session);
  } else {
    leaving_.erase(session);
  }
}

void Connection::StartReading(const std::string& session, TabReading reading) {
  std::lock_guard<std::mutex> lock(mu_);
  reading_[session] = std::move(reading);
}

void Connection::ReadingHost(const std::string& session, const std::string& host) {
  std::lock_guard<std::mutex> lock(mu_);
  auto tab = reading_.find(session);
  // Does nothing for a tab that StartReading has not registered, so that call has to come first.
  if (tab != reading_.end()) tab->second.host = host;
}

void Connection::EndReading(const std::string& session) {
  std::lock_guard<std::mutex> lock(mu_);
  reading_.erase(session);
}

void Connection::Shutdown() {
  // Lets the destructor run after an explicit Shutdown without repeating it. Must not be called on
  // the reader thread, which it joins.
  if (shut_down_) return;
  shut_down_ = true;
  // After Ctrl-C the browser is not asked to close: one that is still starting would never
  // answer, and the seller is waiting.
  bool polite = Alive() && !util::Interrupted();
  if (polite) {
    try {
      // Not interruptible, so a Ctrl-C during the close does not cut it short; the deadline bounds
      // it to 5 s.
      Call("Browser.close", Json::object(), "", Deadline::In(std::chrono::seconds(5)));
    } catch (const std::exception&) {
      // The browser may end before it answers; the wait below settles it either way.
    }
  }
  for (int i = 0; polite && i < 50 && !ProcessEnded(); ++i) std::this_thread::sleep_for(kWatchInterval);
  // Helpers of the browser that outlived it must not keep writing into the profile.
  process_->Kill();
  ProcessEnded();
  // The reader uses process_ until it returns, so it is joined before the release. It can finish
  // because the process has been killed by now.
  if (reader_.joinable()) reader_.join();
  process_->Release();
  profile_.Remove();
}

}  // namespace marbek::browser
