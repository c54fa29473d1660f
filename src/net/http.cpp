/*
 * Performs HTTP requests through libcurl's easy interface and turns the outcome into a Response or
 * an Error. Send either hands the request to SendOnce whole, letting libcurl follow redirects, or,
 * when check_address is set, walks the redirects itself so that every hop is checked first.
 * SendOnce creates a fresh handle per call and shares one Transfer with the callbacks, which
 * cannot throw through libcurl and so leave there why they stopped. After the transfer it reads
 * those notes before libcurl's own result code, because the code alone does not tell the causes
 * apart. The remaining functions classify addresses and handle URL and date text.
 */
#include "net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "util/error.h"
#include "util/os.h"
#include "util/platform.h"
#include "util/text.h"

namespace marbek::net {

namespace {

constexpr int kMaxRedirects = 10;

// The address a redirect names, resolved against the one that answered.
std::string ResolveLocation(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  char* joined = nullptr;
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK ||
      curl_url_get(u.get(), CURLUPART_URL, &joined, 0) != CURLUE_OK) {
    throw Error(fmt::format("redirected to an address that does not parse: {}", location));
  }
  // The text belongs to libcurl's allocator, so it is copied and then released with curl_free.
  std::string text = joined;
  curl_free(joined);
  return text;
}

void GlobalInit() {
  // A static local is initialized once even when several threads arrive together, so
  // curl_global_init runs a single time, before the first handle is made.
  static bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

// What the callbacks of one transfer share with SendOnce. It points at the caller's Request and at
// SendOnce's Response, so both must outlive curl_easy_perform.
struct Transfer {
  Response* response;
  size_t limit;
  bool too_large = false;
  const Request* request = nullptr;
  std::string refused_ip;  // the address the connection reached, when it was not let through
  size_t received = 0;     // body bytes so far, in the body or given to the sink
  std::exception_ptr sink_error;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // A piece that would pass the limit is dropped whole, so the body ends with the last piece that
  // fitted. With a limit of 100, 90 bytes held and 20 arriving, 90 remain. Returning 0 for a
  // non-empty piece makes libcurl stop with a write error.
  if (t->received + n > t->limit) {
    t->too_large = true;
    return 0;
  }
  t->received += n;
  if (!t->request->body_sink) {
    t->response->body.append(data, n);
    return n;
  }
  try {  // no exception may pass through libcurl
    t->request->body_sink(std::string_view(data, n));
  } catch (...) {
    // Kept here and rethrown by SendOnce once libcurl has returned.
    t->sink_error = std::current_exception();
    return 0;
  }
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
int OnProgress(void* user, curl_off_t announced, curl_off_t received, curl_off_t, curl_off_t) {
  const Request* req = static_cast<Transfer*>(user)->request;
  if (req->progress) req->progress(static_cast<uint64_t>(received), static_cast<uint64_t>(announced));
  return req->interruptible && util::Interrupted() ? 1 : 0;
}

// libcurl calls this once connected, before anything is sent.
int OnConnected(void* user, char* primary_ip, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  std::string kind = detail::AddressKind(primary_ip);
  if (kind.empty() || (kind == "loopback" && t->request->allow_loopback)) return CURL_PREREQFUNC_OK;
  t->refused_ip = primary_ip;
  return CURL_PREREQFUNC_ABORT;
}

std::optional<uint32_t> ParseIPv4(std::string_view text) {
  uint32_t value = 0;
  int parts = 0;
  for (size_t start = 0; start <= text.size(); ++parts) {
    size_t dot = std::min(text.find('.', start), text.size());
    auto part = util::ParseInt(std::string(text.substr(start, dot - start)));
    if (!part || *part < 0 || *part > 255 || parts == 4) return std::nullopt;
    value = value << 8 | static_cast<uint32_t>(*part);
    start = dot + 1;
  }
  if (parts != 4) return std::nullopt;
  return value;
}

std::string IPv4Kind(uint32_t a) {
  if (a >> 24 == 127) return "loopback";
  // Each shift leaves just the network prefix to compare. For 172.16/12 the top 12 bits are 172
  // followed by the four bits 0001, hence 172 << 4 | 1; for 100.64/10 the two bits after 100 are
  // 01.
  if (a >> 24 == 10 || a >> 20 == (172u << 4 | 1) || a >> 16 == (192u << 8 | 168) || a >> 22 == (100u << 2 | 1)) {
    return "private";  // 10/8, 172.16/12, 192.168/16, 100.64/10
  }
  if (a >> 16 == (169u << 8 | 254)) return "link-local";
  if (a >> 24 == 0) return "unspecified";
  return "";
}

// CURL_CA_BUNDLE wins over SSL_CERT_FILE; when neither is set, the empty result leaves libcurl's
// default bundle in use.
std::string CaBundle() {
  for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
    if (std::string v = util::os::EnvVar(name); !v.empty()) return v;
  }
  return "";
}

using CurlPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using ListPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// One request as libcurl makes it.
Response SendOnce(const Request& req);

}  // namespace

namespace detail {

std::string AddressKind(const std::string& ip) {
  if (auto v4 = ParseIPv4(ip)) return IPv4Kind(*v4);
  std::string a = util::AsciiLower(ip);
  if (util::StartsWith(a, "::ffff:")) {
    auto mapped = ParseIPv4(std::string_view(a).substr(7));
    return mapped ? IPv4Kind(*mapped) : "private";
  }
  if (a == "::1") return "loopback";
  if (a == "::") return "unspecified";
  // The link-local block fe80::/10 fixes ten bits, so its first group runs from fe80 to febf,
  // which these four prefixes cover.
  if (util::StartsWith(a, "fe8") || util::StartsWith(a, "fe9") || util::StartsWith(a, "fea") ||
      util::StartsWith(a, "feb")) {
    return "link-local";
  }
  if (util::StartsWith(a, "fc") || util::StartsWith(a, "fd")) return "private";
  if (a.find(':') == std::string::npos) return "private";  // not an address at all: never trusted
  return "";
}

}  // namespace detail

// Compares exactly, so the name must be given in lower case. Returns the first of repeated
// headers, and "" both for a missing header and for an empty one.
std::string Response::Header(const std::string& lower_name) const {
  for (const auto& [k, v] : headers) {
    if (k == lower_name) return v;
  }
  return "";
}

Response Send(const Request& req) {
  if (!req.check_address) return SendOnce(req);
  Request hop = req;
  // libcurl must hand back the 3xx answer itself, or it would go on to an address that
  // check_address never saw.
  hop.follow_redirects = false;
  for (int redirects = 0;; ++redirects) {
    req.check_address(hop.url);
    Response resp = SendOnce(hop);
    std::string location = resp.Header("location");
    if (!req.follow_redirects || resp.status / 100 != 3 || location.empty()) return resp;
    // Checked after the answer, so ten redirects are followed and an eleventh throws.
    if (redirects == kMaxRedirects) {
      throw Error(fmt::format("{} {}: Maximum ({}) redirects followed", req.method, hop.url, kMaxRedirects));
    }
    hop.url = ResolveLocation(hop.url, location);
  }
}

namespace {

Response SendOnce(const Request& req) {
  GlobalInit();
  if (req.https_only && !util::StartsWith(util::AsciiLower(req.url), "https://")) {
    throw Error(fmt::format("refusing to connect to {}: only https addresses are allowed", req.url));
  }
  CurlPtr curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) throw Error("cannot create HTTP client");
  CURL* c = curl.get();
  Response resp;
  Transfer transfer{&resp, req.max_body_bytes};
  transfer.request = &req;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for its timeouts, which is unsuitable in a program with
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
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
  if (req.public_only) {
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, OnConnected);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, &transfer);
  }
  if (req.interruptible || req.progress) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    // libcurl leaves the progress callback uncalled unless this is switched off.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }

  if (req.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    // libcurl keeps this pointer without copying the body, so req.body must stay unchanged until
    // the transfer ends. The size is given apart, so the body may contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  ListPtr headers(nullptr, &curl_slist_free_all);
  bool has_expect = false;
  for (const auto& [k, v] : req.headers) {
    // The list is released first because curl_slist_append normally returns the same head, and
    // reset would otherwise free the list it was just given.
    headers.reset(curl_slist_append(headers.release(), (k + ": " + v).c_str()));
    if (util::AsciiLower(k) == "expect") has_expect = true;
  }
  // Without this, curl waits up to a second for "100 Continue" on larger uploads.
  if (!has_expect && req.method != "GET") headers.reset(curl_slist_append(headers.release(), "Expect:"));
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  std::string userpwd;
  if (!req.aws_sigv4.empty()) {
    curl_easy_setopt(c, CURLOPT_AWS_SIGV4, req.aws_sigv4.c_str());
    // libcurl takes the key pair for the signature from the user:password option.
    userpwd = req.aws_access_key + ":" + req.aws_secret_key;
    curl_easy_setopt(c, CURLOPT_USERPWD, userpwd.c_str());
  }

  CURLcode rc = curl_easy_perform(c);
  // The order of the checks from here on matters: a sink exception and an oversized body both
  // surface as a write error, and a refused address as an abort, so each is handled before `rc` is
  // looked at.
  if (transfer.sink_error) std::rethrow_exception(transfer.sink_error);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.status);
  // Callers report an answer that is not a success by its status, so a large error page is
  // no reason to fail differently: its body is returned cut at the limit.
  if (transfer.too_large && resp.status / 100 == 2) {
    throw Error(fmt::format("{} {}: response body exceeds {} bytes", req.method, req.url, req.max_body_bytes));
  }
  if (transfer.too_large) return resp;
  if (!transfer.refused_ip.empty()) {
    throw Error(fmt::format("refusing to send to {}: {} is not a public address ({})", req.url, transfer.refused_ip,
                            detail::AddressKind(transfer.refused_ip)));
  }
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

}  // namespace

std::string UrlHost(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  char* host = nullptr;
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    return "";
  }
  std::string text = util::AsciiLower(host);
  curl_free(host);
  // libcurl returns an IPv6 host in brackets; "[::1]" becomes "::1", the form IsLoopbackHost
  // compares with.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  return text;
}

bool IsLoopbackHost(const std::string& host) {
  // Requiring digits and dots alone keeps a name such as "127.example.com" from passing as
  // loopback.
  bool ipv4 = !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
  return host == "localhost" || host == "::1" || (ipv4 && util::StartsWith(host, "127."));
}

std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Works on bytes, unsigned so that ch >> 4 stays within 0 to 15: a space becomes "%20" and the
  // UTF-8 "é" becomes "%C3%A9".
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
