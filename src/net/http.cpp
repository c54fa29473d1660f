#include "net/http.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#include "util/error.h"
#include "util/os.h"
#include "util/platform.h"
#include "util/text.h"

namespace marbek::net {

namespace {

void GlobalInit() {
  static bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

struct Transfer {
  Response* response;
  size_t limit;
  bool too_large = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->response->body.size() + n > t->limit) {
    t->too_large = true;
    return 0;
  }
  t->response->body.append(data, n);
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (util::StartsWith(line, "HTTP/")) {
    t->response->headers.clear();  // a new response after a redirect
    return n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->response->headers.emplace_back(util::AsciiLower(util::TrimSpace(line.substr(0, colon))),
                                      std::string(util::TrimSpace(line.substr(colon + 1))));
  }
  return n;
}

// libcurl calls this about once a second while waiting, and more often while data flows.
int OnProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return util::Interrupted() ? 1 : 0; }

std::string CaBundle() {
  for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
    if (std::string v = util::os::EnvVar(name); !v.empty()) return v;
  }
  return "";
}

using CurlPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using ListPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

}  // namespace

std::string Response::Header(const std::string& lower_name) const {
  for (const auto& [k, v] : headers) {
    if (k == lower_name) return v;
  }
  return "";
}

Response Send(const Request& req) {
  GlobalInit();
  if (req.https_only && !util::StartsWith(util::AsciiLower(req.url), "https://")) {
    throw Error(fmt::format("refusing to connect to {}: only https addresses are allowed", req.url));
  }
  CurlPtr curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) throw Error("cannot create HTTP client");
  CURL* c = curl.get();
  Response resp;
  Transfer transfer{&resp, req.max_body_bytes};
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, req.https_only ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (std::string ca = CaBundle(); !ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  if (!req.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, req.user_agent.c_str());
  if (req.interruptible) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }

  if (req.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  ListPtr headers(nullptr, &curl_slist_free_all);
  bool has_expect = false;
  for (const auto& [k, v] : req.headers) {
    headers.reset(curl_slist_append(headers.release(), (k + ": " + v).c_str()));
    if (util::AsciiLower(k) == "expect") has_expect = true;
  }
  // Without this, curl waits up to a second for "100 Continue" on larger uploads.
  if (!has_expect && req.method != "GET") headers.reset(curl_slist_append(headers.release(), "Expect:"));
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  std::string userpwd;
  if (!req.aws_sigv4.empty()) {
    curl_easy_setopt(c, CURLOPT_AWS_SIGV4, req.aws_sigv4.c_str());
    userpwd = req.aws_access_key + ":" + req.aws_secret_key;
    curl_easy_setopt(c, CURLOPT_USERPWD, userpwd.c_str());
  }

  CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.status);
  // Callers report an answer that is not a success by its status, so a large error page is
  // no reason to fail differently: its body is returned cut at the limit.
  if (transfer.too_large && resp.status / 100 == 2) {
    throw Error(fmt::format("{} {}: response body exceeds {} bytes", req.method, req.url, req.max_body_bytes));
  }
  if (transfer.too_large) return resp;
  if (rc == CURLE_ABORTED_BY_CALLBACK) throw Error("interrupted", Error::Kind::kInterrupted);
  if (rc != CURLE_OK) {
    std::string detail = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
    Error::Kind kind = rc == CURLE_OPERATION_TIMEDOUT ? Error::Kind::kTimeout : Error::Kind::kGeneric;
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      detail = fmt::format("timed out after {} ms", req.timeout.count());
    }
    throw Error(fmt::format("{} {}: {}", req.method, req.url, detail), kind);
  }
  return resp;
}

std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : text) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 0xF];
    }
  }
  return out;
}

std::optional<std::chrono::system_clock::time_point> ParseHttpDate(const std::string& text) {
  if (text.empty()) return std::nullopt;
  time_t t = curl_getdate(text.c_str(), nullptr);
  if (t == -1) return std::nullopt;
  return std::chrono::system_clock::from_time_t(t);
}

}  // namespace marbek::net
