#pragma once
// The protocol connection to one browser process: commands go out on the browser's
// descriptor 3, answers come back on its descriptor 4, each message NUL-terminated JSON
// (on Windows: the two pipe handles it inherits).
// A background thread reads the answers and watches the process; callers wait for their
// answer, the process's end or their deadline, whichever comes first. The same thread
// answers what a page may do to us at any moment: it dismisses every JavaScript dialog and
// closes every window a page opens, so that no page can hold up an operation or outlive its
// product.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "browser/browser.h"
#include "browser/process.h"
#include "browser/profile.h"

namespace marbek::browser {

// Splits the browser's byte stream into its NUL-terminated messages, however the reads cut it.
class MessageSplitter {
 public:
  // Appends the bytes and hands over, in order, every message they complete.
  void Feed(std::string_view bytes, const std::function<void(std::string_view)>& on_message);

 private:
  std::string buffer_;
};

// One message as a JSON object; nothing for anything else.
std::optional<Json> ParseMessage(std::string_view message);

// The id of the command a message answers; nothing for events (no id) and for ids that are
// not integers.
std::optional<int64_t> AnswerId(const Json& message);

// The result of an answer, or Error with the browser's message when the answer is an error.
Json AnswerResult(const Json& answer);

// What the reader does about one event from the browser.
struct EventAction {
  enum class Kind { kNone, kDismissDialog, kCloseWindow, kDocumentStatus, kServe };
  Kind kind = Kind::kNone;
  std::string session;     // the tab of the dialog or of the document
  std::string target_id;   // the window to close
  std::string loader_id;   // the navigation the document answers
  int status = 0;          // the document's HTTP status; 0 when not given
  bool leaving = false;    // the dialog asks "leave this page?"
  std::string request_id;  // the request to answer ourselves
  std::string url;         // its address
};

// Reads an event; a field of another type than the protocol's reads as absent.
EventAction ReadEvent(const Json& event);

class Connection {
 public:
  // Takes over the browser's process with its channels, and its profile directory, removed
  // once the browser is gone.
  Connection(std::unique_ptr<Process> process, Profile profile);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends a command (to a tab when `session` is not empty) and waits for its result.
  // An interruptible call gives up with Error("interrupted", kInterrupted) within 50 ms of
  // Ctrl-C (util::Interrupted), as a page's operations do; closing the browser is not.
  Json Call(const std::string& method, const Json& params, const std::string& session, const Deadline& deadline,
            bool interruptible = false);
  // Sends a command without waiting; its answer is dropped.
  void Post(const std::string& method, const Json& params, const std::string& session);
  // The HTTP status of the document a navigation of the tab loaded (0 while not known).
  int DocumentStatus(const std::string& session, const std::string& loader_id);
  // Drops what was recorded for a tab: closed, or about to load another document.
  void ForgetSession(const std::string& session);
  // While set, a "leave this page?" of the tab is accepted rather than dismissed: we are
  // navigating it ourselves and are done with the page that asks.
  void SetLeaving(const std::string& session, bool leaving);
  // Requests of the tab that the browser holds for us (Fetch.requestPaused) are answered by
  // `server`; an empty one stops serving the tab.
  void Serve(const std::string& session, Server server);
  bool Alive();
  // Asks the browser to close, ends it when it does not within a few seconds, reaps it and
  // removes the profile directory.
  void Shutdown();

 private:
  void ReadLoop();
  void Deliver(std::string_view message);
  void HandleEvent(const Json& msg);
  void Answer(const EventAction& action);
  // Marks the connection dead with the reason callers will read; takes `mu_`.
  void MarkDead(const std::string& reason);
  // Non-blocking check of the process; marks the connection dead once it has ended.
  bool ProcessEnded();
  void Send(const std::string& text);

  std::unique_ptr<Process> process_;
  Profile profile_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<int64_t, Json> answers_;
  std::set<int64_t> unwanted_;  // commands whose answer nobody waits for
  // Per tab: the status of each document response by the loader that asked for it.
  std::map<std::string, std::map<std::string, int>> document_status_;
  std::set<std::string> leaving_;          // tabs we are navigating away
  std::map<std::string, Server> servers_;  // tabs whose requests we answer
  bool dead_ = false;
  bool exited_ = false;
  bool shut_down_ = false;
  std::string dead_reason_;
  int64_t next_id_ = 1;
  std::mutex send_mu_;
};

}  // namespace marbek::browser
