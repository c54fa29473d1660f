// The browser's byte stream read into answers, without a browser.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "browser/connection.h"
#include "support/error_text.h"

namespace marbek::browser {
namespace {

using namespace std::string_literals;

// Feeds the stream to one splitter in two reads, the first of `cut` bytes, and returns the
// messages it hands out. A message lying across the cut comes out whole only if the splitter keeps
// the unfinished rest between the two calls. Each view is copied into a string of its own, so the
// result does not depend on the splitter's memory.
std::vector<std::string> SplitInTwo(const std::string& stream, size_t cut) {
  std::vector<std::string> out;
  MessageSplitter splitter;
  auto keep = [&](std::string_view m) { out.emplace_back(m); };
  splitter.Feed(std::string_view(stream).substr(0, cut), keep);
  splitter.Feed(std::string_view(stream).substr(cut), keep);
  return out;
}

TEST(DevToolsMessages, SplitAtEveryNulWhereverTheReadsCut) {
  // The s suffix keeps the embedded NULs; as a plain C string the stream would end at the first
  // one. It has 31 bytes, so the loop tries 32 cuts, among them an empty first read (0), an empty
  // second read (31) and a cut between the two adjacent NULs (9).
  const std::string stream = "{\"id\":1}\0\0{\"method\":\"x\"}\0{\"id\":"s;
  // Two NULs in a row yield an empty message, while the tail {"id": has no NUL after it and must
  // not be handed out.
  const std::vector<std::string> want = {"{\"id\":1}", "", "{\"method\":\"x\"}"};
  for (size_t cut = 0; cut <= stream.size(); ++cut) EXPECT_EQ(SplitInTwo(stream, cut), want) << "cut at " << cut;
}

TEST(DevToolsMessages, OnlyObjectsWithAnIntegerIdAreAnswers) {
  struct Case {
    std::string message;
    bool object;
    std::optional<int64_t> id;
  };
  // An id counts only as a JSON integer, negative ones included; the string "7" and the number 1.5
  // leave the message an object without an id, just like an event. An array, a cut-off object and
  // an empty message are no objects at all, so ParseMessage() gives nothing for them.
  const std::vector<Case> cases = {
      {R"({"id":7,"result":{}})", true, 7},
      {R"({"id":-3})", true, -3},
      {R"({"method":"Page.loadEventFired","params":{}})", true, std::nullopt},
      {R"({"id":"7"})", true, std::nullopt},
      {R"({"id":1.5})", true, std::nullopt},
      {R"([{"id":1}])", false, std::nullopt},
      {R"({"id":1)", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<Json> msg = ParseMessage(c.message);
    EXPECT_EQ(msg.has_value(), c.object) << c.message;
    // AnswerId() needs a parsed object, so the id is compared only where there is one.
    if (msg) {
      EXPECT_EQ(AnswerId(*msg), c.id) << c.message;
    }
  }
}

TEST(DevToolsMessages, ResultOrTheBrowsersError) {
  EXPECT_EQ(AnswerResult(Json::parse(R"({"id":1,"result":{"value":"ok"}})")), Json::parse(R"({"value":"ok"})"));
  // An answer with neither result nor error is a success with an empty object, not a failure.
  EXPECT_EQ(AnswerResult(Json::parse(R"({"id":1})")), Json::object());
  // The error's text is its message, followed by ": " and the data when both are strings. Without
  // a usable message it falls back to "protocol error". The mere presence of the error key makes
  // the answer a failure, even when its value is null.
  const std::vector<std::pair<std::string, std::string>> errors = {
      {R"({"id":1,"error":{"code":-32000,"message":"Cannot navigate to invalid URL","data":"net::ERR"}})",
       "Cannot navigate to invalid URL: net::ERR"},
      {R"({"id":1,"error":{"code":-32601}})", "protocol error"},
      // Errors of another shape ended the step with a message of the JSON library.
      {R"({"id":1,"error":null})", "protocol error"},
      {R"({"id":1,"error":"gone"})", "protocol error"},
      {R"({"id":1,"error":{"message":42,"data":["x"]}})", "protocol error"},
  };
  for (const auto& [answer, text] : errors) {
    EXPECT_EQ(testing::ErrorText([&] { AnswerResult(Json::parse(answer)); }), text) << answer;
  }
}

}  // namespace
}  // namespace marbek::browser

namespace marbek::browser {
namespace {

// Events whose fields had another type than the protocol's threw in the reader thread,
// which ended the whole program.
TEST(DevToolsMessages, EventsOfAnyShapeAreReadWithoutThrowing) {
  using Kind = EventAction::Kind;
  // What ReadEvent() should report. Fields that an event's kind does not fill are expected empty
  // or 0.
  struct Case {
    std::string event;
    Kind kind;
    std::string session, target_id, loader_id;
    int status;
    bool leaving = false;
  };
  // Well-formed events stand beside ones with missing or wrongly typed fields. A wrong type reads
  // as if the field were absent: the session 7 becomes "", and the statuses "200" and 1e300, the
  // latter far beyond an int, become 0. The kind can survive this, so a dialog with a broken
  // session is still dismissed. A new page is closed only when it has a string openerId: T2 is, T3
  // is not. Of the dialogs, only beforeunload sets `leaving`.
  const std::vector<Case> cases = {
      {R"({"method":"Page.javascriptDialogOpening","sessionId":"S1","params":{"type":"alert"}})", Kind::kDismissDialog,
       "S1", "", "", 0},
      {R"({"method":"Target.targetCreated","params":{"targetInfo":{"type":"page","openerId":"T1","targetId":"T2"}}})",
       Kind::kCloseWindow, "", "T2", "", 0},
      {R"({"method":"Target.targetCreated","params":{"targetInfo":{"type":"page","targetId":"T3"}}})", Kind::kNone, "",
       "", "", 0},
      {R"({"method":"Network.responseReceived","sessionId":"S1","params":{"type":"Document","loaderId":"L1","response":{"status":404}}})",
       Kind::kDocumentStatus, "S1", "", "L1", 404},
      {R"({"method":"Network.responseReceived","params":{"type":"Image","loaderId":"L1","response":{"status":200}}})",
       Kind::kNone, "", "", "", 0},
      {R"({"method":5})", Kind::kNone, "", "", "", 0},
      {R"({"method":"Page.javascriptDialogOpening","sessionId":"S2","params":{"type":"beforeunload"}})",
       Kind::kDismissDialog, "S2", "", "", 0, true},
      {R"({"method":"Page.javascriptDialogOpening","sessionId":7})", Kind::kDismissDialog, "", "", "", 0},
      {R"({"method":"Target.targetCreated","params":{"targetInfo":"page"}})", Kind::kNone, "", "", "", 0},
      {R"({"method":"Target.targetCreated","params":{"targetInfo":{"type":"page","openerId":["T1"]}}})", Kind::kNone,
       "", "", "", 0},
      {R"({"method":"Network.responseReceived","params":{"type":"Document","loaderId":{},"response":{"status":1e300}}})",
       Kind::kDocumentStatus, "", "", "", 0},
      {R"({"method":"Network.responseReceived","params":{"type":"Document","response":{"status":"200"}}})",
       Kind::kDocumentStatus, "", "", "", 0},
      {R"({"method":"Network.responseReceived","params":[]})", Kind::kNone, "", "", "", 0},
      {R"({"method":"Fetch.requestPaused","sessionId":"S3","params":{"requestId":"R1","request":{"url":"http://127.0.0.1/dp/B0"}}})",
       Kind::kRequestPaused, "S3", "", "", 0},
      {R"({"method":"Fetch.requestPaused","sessionId":"S3","params":{"requestId":1,"request":"x"}})", Kind::kRequestPaused, "S3",
       "", "", 0},
  };
  for (const Case& c : cases) {
    // An exception from ReadEvent() would end the test here, so reaching the comparisons already
    // shows that the event's shape was tolerated.
    EventAction a = ReadEvent(Json::parse(c.event));
    EXPECT_EQ(a.kind, c.kind) << c.event;
    EXPECT_EQ(a.session, c.session) << c.event;
    EXPECT_EQ(a.target_id, c.target_id) << c.event;
    EXPECT_EQ(a.loader_id, c.loader_id) << c.event;
    EXPECT_EQ(a.status, c.status) << c.event;
    EXPECT_EQ(a.leaving, c.leaving) << c.event;
  }
}

TEST(DevToolsMessages, PausedRequestsAreLetThroughAsReadingNeeds) {
  // The two readings differ only in the last flag: `own` restricts requests to the page's site,
  // `any` does not. Each case lists the expected decision for both, in that order.
  const TabReading own{"MAIN", "www.amazon.co.jp", true};
  const TabReading any{"MAIN", "www.amazon.co.jp", false};
  struct Case {
    std::string type, url, frame;
    bool own_site, any_site;  // let through under each
  } cases[] = {
      {"Document", "https://www.amazon.co.jp/dp/B0X", "MAIN", true, true},
      {"Script", "https://www.amazon.co.jp/a.js", "MAIN", true, true},
      {"XHR", "https://m.amazon.co.jp/api", "MAIN", true, true},
      {"Script", "https://m.media-amazon.com/a.js", "MAIN", false, true},
      {"Stylesheet", "https://fls-fe.amazon-adsystem.com/x.css", "MAIN", false, true},
      // The tab's own navigation goes wherever it leads; another site's frame does not load.
      {"Document", "https://www.amazon.com/dp/B0X", "MAIN", true, true},
      {"Document", "https://ads.example.com/frame", "F2", false, true},
      {"Image", "https://www.amazon.co.jp/photo.jpg", "MAIN", false, false},
      {"Media", "https://www.amazon.co.jp/clip.mp4", "MAIN", false, false},
      {"Font", "https://www.amazon.co.jp/f.woff2", "MAIN", false, false},
      {"Script", "blob:https://www.amazon.co.jp/0f1e", "MAIN", true, true},
      {"Script", "wss://push.example.com/socket", "MAIN", false, true},
  };
  for (const Case& c : cases) {
    // dump() supplies the quotes and escapes around the URL; type and frame are pasted between
    // handwritten quotes, so they must not contain characters that JSON escapes.
    EventAction request = ReadEvent(
        Json::parse(R"({"method":"Fetch.requestPaused","sessionId":"S1","params":{"requestId":"R1","request":{"url":)" +
                    Json(c.url).dump() + R"(},"resourceType":")" + c.type + R"(","frameId":")" + c.frame + R"("}})"));
    // With another kind the fields below would mean nothing, so a mismatch stops the test.
    ASSERT_EQ(request.kind, EventAction::Kind::kRequestPaused);
    EXPECT_EQ(request.session, "S1");
    EXPECT_EQ(request.request_id, "R1");
    EXPECT_EQ(ReadingLoads(request, own), c.own_site) << c.type << " " << c.url;
    EXPECT_EQ(ReadingLoads(request, any), c.any_site) << c.type << " " << c.url;
  }
}

TEST(DevToolsMessages, HostsOfOneSite) {
  struct Case {
    const char* page;
    const char* host;
    bool same;
  } cases[] = {
      {"www.amazon.co.jp", "www.amazon.co.jp", true},
      {"www.amazon.co.jp", "m.amazon.co.jp", true},
      {"www.amazon.co.jp", "amazon.co.jp", true},
      {"www.amazon.co.jp", "m.media-amazon.com", false},
      {"www.amazon.co.jp", "evil-amazon.co.jp", false},
      {"example.com", "cdn.example.com", true},
      {"example.com", "example.org", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "10.0.0.1", false},
      {"127.0.0.1", "localhost", false},
      {"[::1]", "[::2]", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SameSite(c.page, c.host), c.same) << c.page << " " << c.host;
  // The host comes back in lower case without scheme, port, path or query, which is the form
  // SameSite() is given above. An address without a host gives an empty string.
  EXPECT_EQ(HostOf("HTTPS://WWW.Amazon.co.jp:443/dp/B0X?x=1"), "www.amazon.co.jp");
  EXPECT_EQ(HostOf("about:blank"), "");
}

}  // namespace
}  // namespace marbek::browser
