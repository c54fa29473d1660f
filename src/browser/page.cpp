// Operations on one tab.

#include <thread>

#include <fmt/format.h>
#include <sodium.h>

#include "browser/connection.h"
#include "util/error.h"
#include "util/platform.h"
#include "util/text.h"

namespace marbek::browser {

namespace {

// The element operations, as one function evaluated in the page with the operation's name,
// the selector and one argument. It answers null while the element is missing or not ready,
// so the caller polls. Plain loops and no page-reachable helpers beyond the DOM itself.
constexpr const char* kDomHelper = R"JS((op, sel, arg) => {
  const el = document.querySelector(sel);
  if (!el) return null;
  const usable = !el.disabled;
  if (op === 'exists') return true;
  if (op === 'selectAll') {
    el.focus();
    if (typeof el.select === 'function') {
      el.select();
    } else {
      const range = document.createRange();
      range.selectNodeContents(el);
      const sel2 = window.getSelection();
      sel2.removeAllRanges();
      sel2.addRange(range);
    }
    return true;
  }
  if (op === 'writable') {
    if (!usable || el.readOnly) return null;
    el.focus();
    return true;
  }
  if (op === 'fireInput') {
    el.dispatchEvent(new Event('input', {bubbles: true}));
    el.dispatchEvent(new Event('change', {bubbles: true}));
    return true;
  }
  if (op === 'clickPoint') {
    el.scrollIntoView({block: 'center', inline: 'center'});
    if (!usable) return null;
    const r = el.getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2];
  }
  if (op === 'text') {
    const tag = el.tagName;
    if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') return el.value || el.placeholder || '';
    return el.innerText;
  }
  return null;
})JS";

constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr auto kNewDocumentPoll = std::chrono::milliseconds(10);

// JSON text is a valid JavaScript literal; ASCII-only so no line separator can sneak in.
std::string Literal(const Json& value) { return value.dump(-1, ' ', true, Json::error_handler_t::replace); }

// Protocol answers that mean the document's script context is not there (yet or any more).
bool ContextMissing(const std::string& message) {
  return util::Contains(message, "Cannot find default execution context") ||
         util::Contains(message, "Execution context was destroyed") ||
         util::Contains(message, "Cannot find context with specified id");
}

// Ctrl-C abandons the product in progress: every wait on a page ends with this error.
void ThrowIfInterrupted() {
  if (util::Interrupted()) throw Error("interrupted", Error::Kind::kInterrupted);
}

void SleepWithin(std::chrono::milliseconds pause, const Deadline& deadline) {
  ThrowIfInterrupted();
  if (deadline.at()) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline.at() - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) throw Error(kDeadlineExceeded, Error::Kind::kTimeout);
    pause = std::min(pause, left);
  }
  std::this_thread::sleep_for(pause);
  ThrowIfInterrupted();
}

std::string ExceptionText(const Json& details) {
  if (details.contains("exception") && details["exception"].contains("description")) {
    return details["exception"]["description"].get<std::string>();
  }
  return details.value("text", "script failed");
}

}  // namespace

Page::Page(std::shared_ptr<Connection> conn, std::string target_id, std::string session_id, std::chrono::seconds limit)
    : conn_(std::move(conn)), target_id_(std::move(target_id)), session_id_(std::move(session_id)), limit_(limit) {}

Page::~Page() { Close(); }

template <typename Op>
auto Page::Bounded(const Deadline& deadline, Op op) -> decltype(op(deadline)) {
  if (GivenUp()) throw Error(failure_, Error::Kind::kTimeout);
  if (deadline.at()) return op(deadline);
  try {
    return op(Deadline::In(limit_));
  } catch (const Error& e) {
    if (e.kind() != Error::Kind::kTimeout) throw;
    GiveUp();
    throw Error(failure_, Error::Kind::kTimeout);
  }
}

// A page whose own script never ends (or that never shows what we wait for) would hold the step
// forever. Its script is stopped so that the tab closes at once; nothing more is read from it.
void Page::GiveUp() {
  failure_ = fmt::format("page did not answer within {} s", limit_.count());
  conn_->Post("Runtime.terminateExecution", Json::object(), session_id_);
  Close();
}

Json Page::Call(const std::string& method, Json params, const Deadline& deadline) {
  return conn_->Call(method, params, session_id_, deadline, /*interruptible=*/true);
}

// While set, a "leave this page?" of the tab is accepted.
class Leaving {
 public:
  Leaving(Connection& conn, const std::string& session) : conn_(conn), session_(session) {
    conn_.SetLeaving(session_, true);
  }
  ~Leaving() { conn_.SetLeaving(session_, false); }
  Leaving(const Leaving&) = delete;
  Leaving& operator=(const Leaving&) = delete;

 private:
  Connection& conn_;
  const std::string& session_;
};

std::string Page::CurrentLoader(const Deadline& deadline) {
  Json tree = Call("Page.getFrameTree", Json::object(), deadline);
  const Json* frame = tree.contains("frameTree") ? &tree["frameTree"] : nullptr;
  if (frame && frame->is_object() && frame->contains("frame")) frame = &(*frame)["frame"];
  if (!frame || !frame->is_object()) return "";
  auto loader = frame->find("loaderId");
  return loader != frame->end() && loader->is_string() ? loader->get<std::string>() : "";
}

void Page::Navigate(const std::string& url, const Deadline& deadline) {
  Bounded(deadline, [&](const Deadline& d) {
    // A reused tab shows the page of the product before until the new document replaces it.
    // (The browser answers about the frame only once a pending navigation is stopped.)
    Call("Page.stopLoading", Json::object(), d);
    std::string before = CurrentLoader(d);
    conn_->ForgetSession(session_id_);
    conn_->ReadingHost(session_id_, HostOf(url));
    Leaving leaving(*conn_, session_id_);
    Json result = Call("Page.navigate", {{"url", url}}, d);
    std::string error = result.value("errorText", "");
    if (!error.empty()) throw Error(error);
    loader_id_ = result.value("loaderId", "");
    // A navigation within the document (only its fragment changed) has no loader of its own.
    if (before.empty() || loader_id_.empty()) return;
    while (CurrentLoader(d) == before) SleepWithin(kNewDocumentPoll, d);
  });
}

bool Page::Reusable() {
  if (GivenUp() || closed_ || !conn_->Alive()) return false;
  try {
    return EvaluateWithin("() => true", Deadline::In(std::chrono::seconds(1))) == true;
  } catch (const std::exception&) {
    return false;
  }
}

int Page::Status() const { return loader_id_.empty() ? 0 : conn_->DocumentStatus(session_id_, loader_id_); }

Json Page::Evaluate(const std::string& function, const Deadline& deadline) {
  return Bounded(deadline, [&](const Deadline& d) { return EvaluateWithin(function, d); });
}

Json Page::EvaluateWithin(const std::string& function, const Deadline& deadline) {
  Json params = {{"expression", "(" + function + ")()"}, {"awaitPromise", true}, {"returnByValue", true}};
  // A new document's script context comes a few milliseconds after it replaces the old one:
  // the first try again is soon, the later ones ever further apart.
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    Json result;
    try {
      result = Call("Runtime.evaluate", params, deadline);
    } catch (const Error& e) {
      if (!ContextMissing(e.what())) throw;
      SleepWithin(pause, deadline);
      pause = std::min(pause * 2, std::chrono::milliseconds(3000));
      continue;
    }
    if (result.contains("exceptionDetails")) throw Error(ExceptionText(result["exceptionDetails"]));
    const Json& value = result.value("result", Json::object());
    return value.contains("value") ? value["value"] : Json();
  }
}

Json Page::Dom(const char* helper, const std::string& selector, const Json& arg, const Deadline& deadline) {
  std::string call =
      fmt::format("() => ({})({}, {}, {})", kDomHelper, Literal(helper), Literal(selector), Literal(arg));
  return EvaluateWithin(call, deadline);
}

Json Page::PollDom(const char* helper, const std::string& selector, const Json& arg, const Deadline& deadline) {
  for (;;) {
    Json answer = Dom(helper, selector, arg, deadline);
    if (!answer.is_null()) return answer;
    SleepWithin(kPollInterval, deadline);
  }
}

void Page::WaitForSelector(const std::string& selector, const Deadline& deadline) {
  Bounded(deadline, [&](const Deadline& d) { PollDom("exists", selector, nullptr, d); });
}

void Page::SelectAll(const std::string& selector, const Deadline& deadline) {
  Bounded(deadline, [&](const Deadline& d) { PollDom("selectAll", selector, nullptr, d); });
}

void Page::InsertText(const std::string& selector, const std::string& text, const Deadline& deadline) {
  Bounded(deadline, [&](const Deadline& d) {
    PollDom("writable", selector, nullptr, d);
    Call("Input.insertText", {{"text", text}}, d);
    Dom("fireInput", selector, nullptr, d);
  });
}

void Page::Click(const std::string& selector, const Deadline& deadline) {
  Bounded(deadline, [&](const Deadline& d) {
    Json point = PollDom("clickPoint", selector, nullptr, d);
    double x = point[0].get<double>(), y = point[1].get<double>();
    Call("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", x}, {"y", y}}, d);
    for (const char* type : {"mousePressed", "mouseReleased"}) {
      Call("Input.dispatchMouseEvent", {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}}, d);
    }
  });
}

std::string Page::Text(const std::string& selector, const Deadline& deadline) {
  return Bounded(deadline, [&](const Deadline& d) {
    Json text = PollDom("text", selector, nullptr, d);
    return text.is_string() ? text.get<std::string>() : std::string();
  });
}

void Page::ServeFrom(Server server) {
  conn_->Serve(session_id_, std::move(server));
  Bounded({}, [&](const Deadline& d) {
    return Call("Fetch.enable", {{"patterns", Json::array({{{"urlPattern", "*"}}})}}, d);
  });
}

std::string Page::Html(const Deadline& deadline) {
  Json html = Evaluate("() => document.documentElement ? document.documentElement.outerHTML : ''", deadline);
  return html.is_string() ? html.get<std::string>() : "";
}

std::string Page::Screenshot(const Deadline& deadline) {
  Json shot = Bounded(deadline, [&](const Deadline& d) {
    return Call("Page.captureScreenshot", {{"format", "png"}}, d);
  });
  std::string text = shot.value("data", "");
  std::string png(text.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(png.data()), png.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw Error("the browser's screenshot is not Base64");
  }
  png.resize(len);
  return png;
}

void Page::Close() {
  if (closed_) return;
  closed_ = true;
  conn_->ForgetSession(session_id_);
  conn_->EndReading(session_id_);
  conn_->Serve(session_id_, nullptr);
  if (!conn_->Alive()) return;
  try {
    conn_->Call("Target.closeTarget", {{"targetId", target_id_}}, "", Deadline::In(std::chrono::seconds(5)));
  } catch (const std::exception&) {
    // A tab that will not close goes with the browser at the end of the step.
  }
}

}  // namespace marbek::browser
