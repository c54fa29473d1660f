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
  enum class Kind { kNone, kDismissDialog, kCloseWindow, kDocumentStatus, kRequestPaused };
  Kind kind = Kind::kNone;
  std::string session;    // the tab of the dialog or of the document
  std::string target_id;  // the window to close
  std::string loader_id;  // the navigation the document answers
  int status = 0;         // the document's HTTP status; 0 when not given
  bool leaving = false;   // the dialog asks "leave this page?"
  // A request the tab holds until we let it through or refuse it.
  std::string request_id;
  std::string url;
  std::string resource_type;  // "Document", "Script", "Image"...
  std::string frame_id;       // of the frame that asks
};

// Reads an event; a field of another type than the protocol's reads as absent.
EventAction ReadEvent(const Json& event);

// What a tab loads while we read its pages. Its page's host is set by each navigation.
struct TabReading {
  std::string main_frame;  // the tab's own frame (its target id)
  std::string host;        // of the page the tab was last sent to
  bool own_site_only = false;
};

// The host of a web address, in lower case; empty when it has none.
std::string HostOf(const std::string& url);

// Whether the host belongs to the site of the page's host: the same host, one below it, or one
// below the page host's parent domain (www.amazon.co.jp and m.amazon.co.jp, not
// m.media-amazon.com); the parent of an address or of a name of two labels is not taken. An
// address without a host (blob:) stays within the page.
bool SameSite(const std::string& page_host, const std::string& host);

// Whether a paused request is let through. Reading a page never needs its images, media or
// fonts (the images we keep are downloaded by us); under `own_site_only` nothing from another
// site is loaded either, except the tab's own navigation, wherever it leads.
bool ReadingLoads(const EventAction& request, const TabReading& tab);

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
  // The tab holds every request for the reader to decide on (TabReading); until it is ended,
  // the reader lets through or refuses each as ReadingLoads says.
  void StartReading(const std::string& session, TabReading reading);
  // The host of the page the tab is being sent to.
  void ReadingHost(const std::string& session, const std::string& host);
  void EndReading(const std::string& session);
  // Requests of the tab that the browser holds for us (Fetch.requestPaused) are answered by
  // `server` instead of the network; an empty one stops serving the tab.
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
  std::set<std::string> leaving_;              // tabs we are navigating away
  std::map<std::string, TabReading> reading_;  // by session
  std::map<std::string, Server> servers_;      // tabs whose requests we answer
  bool dead_ = false;
  bool exited_ = false;
  bool shut_down_ = false;
  std::string dead_reason_;
  int64_t next_id_ = 1;
  std::mutex send_mu_;
};

}  // namespace marbek::browser
