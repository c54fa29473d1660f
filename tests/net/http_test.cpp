// Linux only: needs the in-process HTTP(S) fixture server.
#include "net/http.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/http_server.h"
#include "util/error.h"
#include "util/platform.h"

namespace marbek::net {
namespace {

using testing::HttpRequest;
using testing::HttpResponse;
using testing::HttpServer;

// Answers depend on the path alone, apart from the user agent repeated by /ok and the method and
// body repeated by /echo. The sizes and times are tied to the tests: 2048 bytes lie above the
// limit of 1000 and below 4096, and the delay of 5000 ms is longer than the time limits used with
// /slow.
HttpServer::Handler Routes() {
  return [](const HttpRequest& r) -> HttpResponse {
    if (r.path == "/ok") {
      auto ua = r.headers.find("user-agent");
      return testing::Text(200, "hello " + (ua == r.headers.end() ? std::string() : ua->second));
    }
    if (r.path == "/redirect") {
      HttpResponse resp = testing::Text(302, "");
      resp.headers.emplace_back("Location", "/ok");
      return resp;
    }
    // Redirects to itself, so a client without a cap on redirects would never finish.
    if (r.path == "/loop") {
      HttpResponse resp = testing::Text(302, "");
      resp.headers.emplace_back("Location", "/loop");
      return resp;
    }
    if (r.path == "/big") return testing::Text(200, std::string(2048, 'x'));
    if (r.path == "/big-error") return testing::Text(500, std::string(2048, 'x'));
    if (r.path == "/slow") {
      HttpResponse resp = testing::Text(200, "late");
      resp.delay_ms = 5000;
      return resp;
    }
    if (r.path == "/echo") return testing::Text(200, r.method + ":" + r.body);
    return testing::Text(404, "missing");
  };
}

// One Request is sent several times with fields changed in between, so whatever a step sets stays
// in force for the next until it is put back.
TEST(HttpClient, StatusBodyRedirectAndUserAgent) {
  HttpServer server(Routes());
  Request req;
  req.url = server.url() + "/redirect";
  req.user_agent = "marbek-test";
  Response resp = Send(req);
  // The status is that of /ok and not the 302. The body shows that the user agent was still sent
  // on the request after the redirect.
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "hello marbek-test");

  req.url = server.url() + "/nothing";
  EXPECT_EQ(Send(req).status, 404);  // a status is an answer, not an error

  // An error page above the body limit is still its status, with the body cut at the limit.
  req.url = server.url() + "/big-error";
  req.max_body_bytes = 1000;
  Response big = Send(req);
  EXPECT_EQ(big.status, 500);
  EXPECT_LE(big.body.size(), 1000u);
  // Raises the limit again, as the request object is used once more below.
  req.max_body_bytes = 64u << 20;

  req.method = "POST";
  req.url = server.url() + "/echo";
  req.body = R"({"platform":"linux-amd64"})";
  EXPECT_EQ(Send(req).body, R"(POST:{"platform":"linux-amd64"})");
}

TEST(HttpClient, FaultsAreClearErrors) {
  HttpServer server(Routes());
  // Each case trips one limit and leaves room in the others: /slow gets 300 ms against a delay of
  // 5000, and /big gets 1000 bytes against a body of 2048. Only running out of time has a kind of
  // its own here; the other two are generic.
  struct Case {
    std::string path;
    std::chrono::milliseconds timeout;
    size_t limit;
    std::string want;
    Error::Kind kind;
  } cases[] = {
      {"/slow", std::chrono::milliseconds(300), 1 << 20, "timed out after 300 ms", Error::Kind::kTimeout},
      {"/big", std::chrono::milliseconds(5000), 1000, "response body exceeds 1000 bytes", Error::Kind::kGeneric},
      {"/loop", std::chrono::milliseconds(5000), 1 << 20, "Maximum (10) redirects followed", Error::Kind::kGeneric},
  };
  for (const auto& c : cases) {
    Request req;
    req.url = server.url() + c.path;
    req.timeout = c.timeout;
    req.max_body_bytes = c.limit;
    try {
      Send(req);
      // ADD_FAILURE notes the fault and lets the loop go on, where FAIL would leave the test and
      // skip the remaining cases.
      ADD_FAILURE() << c.path << " did not fail";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.want), std::string::npos) << e.what();
      EXPECT_EQ(e.kind(), c.kind) << c.path;
    }
  }
}

// Regression: the update's archive was held in memory whole (about 600 MB at its cap); a body
// given to a sink must arrive piece by piece, stop at the cap, and report its progress.
TEST(HttpClient, ABodySinkGetsThePiecesUpToTheLimit) {
  HttpServer server(Routes());
  // The body has 2048 bytes, so the first limit lets it all through and the second stops it
  // midway.
  struct Case {
    size_t limit;
    std::string want_error;  // empty: no error
  } cases[] = {{4096, ""}, {1000, "response body exceeds 1000 bytes"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    std::string sunk;
    uint64_t last_received = 0, last_announced = 0;
    Request req;
    req.url = server.url() + "/big";
    req.max_body_bytes = c.limit;
    req.body_sink = [&](std::string_view piece) { sunk += piece; };
    req.progress = [&](uint64_t received, uint64_t announced) {
      last_received = received;
      last_announced = announced;
    };
    std::string error;
    try {
      Response resp = Send(req);
      EXPECT_EQ(resp.status, 200);
      // With a sink set, the body goes to the sink alone and the response keeps none of it.
      EXPECT_EQ(resp.body, "");
    } catch (const Error& e) {
      error = e.what();
    }
    // An empty want_error is found in any string, so this line proves nothing for the case without
    // an error; the next line covers that.
    EXPECT_NE(error.find(c.want_error), std::string::npos) << error;
    EXPECT_EQ(error.empty(), c.want_error.empty()) << error;
    // Holds in the failing case too: pieces sunk before the stop may not add up to more than the
    // limit.
    EXPECT_LE(sunk.size(), c.limit);
    if (c.want_error.empty()) {
      EXPECT_EQ(sunk, std::string(2048, 'x'));
      EXPECT_EQ(last_received, 2048u);
      EXPECT_EQ(last_announced, 2048u);
    }
  }
  // A sink that fails ends the transfer with its own error.
  Request req;
  req.url = server.url() + "/big";
  // The sink throws in the middle of the transfer. The caller must get that very message, not one
  // about an aborted transfer.
  req.body_sink = [](std::string_view) { throw Error("write update.tmp: no space left on device"); };
  try {
    Send(req);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "write update.tmp: no space left on device");
  }
}

// Ctrl-C abandons the product in progress: its downloads give up at once instead of waiting
// for their time limit, and only theirs.
TEST(HttpClient, AnInterruptEndsOnlyInterruptibleRequests) {
  HttpServer server(Routes());
  // The flag is shared by the whole process and is set before the requests start, so a request
  // that begins after the interrupt has to notice it as well.
  util::SetInterrupted(true);
  for (bool interruptible : {true, false}) {
    Request req;
    req.url = server.url() + "/slow";
    // Shorter than the server's delay of 5000 ms, so the request that ignores the interrupt ends
    // with a timeout and not with an answer.
    req.timeout = std::chrono::milliseconds(1500);
    req.interruptible = interruptible;
    try {
      Send(req);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), interruptible ? Error::Kind::kInterrupted : Error::Kind::kTimeout) << e.what();
    }
  }
  // Cleared again, or interruptible requests of later tests in the same process would end at once.
  util::SetInterrupted(false);
}

TEST(HttpClient, UnreachablePortFails) {
  int port;
  {
    // The server lives only inside this block. Its port number is kept while the server is
    // destroyed, which gives an address where nothing is expected to listen.
    HttpServer gone(Routes());
    port = gone.port();
  }
  Request req;
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/ok";
  EXPECT_THROW(Send(req), Error);
}

TEST(HttpClient, HttpsVerifiesTheCertificate) {
  HttpServer server(Routes(), /*tls=*/true);
  Request req;
  req.url = server.url() + "/ok";
  // The same request is sent twice with only the environment changed. /dev/null as certificate
  // file offers no certificate to trust; after that the file holds the server's own.
  req.https_only = true;
  ::unsetenv("CURL_CA_BUNDLE");
  ::setenv("SSL_CERT_FILE", "/dev/null", 1);
  EXPECT_THROW(Send(req), Error);  // an unknown certificate is refused
  ::setenv("SSL_CERT_FILE", testing::TestCertPath().c_str(), 1);
  // Succeeding here shows that the refusal above came from the missing trust and not from the
  // server or the address.
  EXPECT_EQ(Send(req).status, 200);
  ::unsetenv("SSL_CERT_FILE");
}

TEST(HttpClient, HttpsOnlyRefusesPlainAddressesBeforeConnecting) {
  HttpServer server(Routes());
  Request req;
  req.url = server.url() + "/ok";
  req.https_only = true;
  try {
    Send(req);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "refusing to connect to " + req.url + ": only https addresses are allowed");
  }
  // The address is judged before any traffic: the server must not have seen a single request.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace marbek::net
