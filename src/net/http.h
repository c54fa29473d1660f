#pragma once
// The one HTTP client of the project, on libcurl. Every request has a total time limit,
// certificate verification is always on (a test CA bundle may be given through
// CURL_CA_BUNDLE or SSL_CERT_FILE), redirects are followed, bodies are size-limited.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marbek::net {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{30000};  // connecting, redirects and the whole body
  bool follow_redirects = true;
  size_t max_body_bytes = 64u << 20;
  std::string user_agent;   // empty: no User-Agent header
  bool https_only = false;  // refuse anything but https:// before any request is made
  // Give up (Error kind kInterrupted) within about a second of util::Interrupted() turning true:
  // for downloads that belong to the product in progress, which an interrupt abandons.
  bool interruptible = false;
  // Asked before each request, redirects included; throws Error to refuse the address. When
  // set, redirects are followed here rather than inside libcurl.
  std::function<void(const std::string& url)> check_address;
  // Send nothing to a loopback, private or link-local address, whatever the host name resolves
  // to ("refusing to send to <url>: 10.0.0.5 is not a public address (private)"), checked once
  // connected and before the request is sent; loopback is let through when
  // `allow_loopback`.
  bool public_only = false;
  bool allow_loopback = false;
  // When set, the body goes here piece by piece as it arrives instead of into Response::body
  // (a large download then never sits in memory); max_body_bytes still holds, counted as the
  // pieces arrive. An exception from the sink ends the transfer and comes out of Send.
  std::function<void(std::string_view piece)> body_sink;
  // Told, about once a second and as data flows, how many body bytes have arrived and how many
  // the server announced (0 when it did not say).
  std::function<void(uint64_t received, uint64_t announced)> progress;
  // AWS Signature V4 ("aws:amz:auto:s3") with these credentials, when not empty.
  std::string aws_sigv4;
  std::string aws_access_key;
  std::string aws_secret_key;
};

struct Response {
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string Header(const std::string& lower_name) const;
};

// Sends the request. Throws Error for transport faults (kind kTimeout for the time limit),
// for a 2xx answer whose body is above the limit ("response body exceeds N bytes") and for a
// refused scheme. Any HTTP status is a response, not an error; the body of an answer that is
// not 2xx is cut at the limit.
Response Send(const Request& request);

// The host of an address ("127.0.0.1", "::1", "cdn.example"), lower case; empty when the
// address does not parse.
std::string UrlHost(const std::string& url);

// True for "localhost" and the loopback addresses (127.0.0.0/8, ::1).
bool IsLoopbackHost(const std::string& host);

namespace detail {
// How a numeric address as libcurl prints it ("10.0.0.5", "fe80::1") is reached: "loopback",
// "private", "link-local", "unspecified", or "" for a public address.
std::string AddressKind(const std::string& ip);
}  // namespace detail

// The time of an HTTP Date header ("Fri, 18 Dec 2026 03:55:49 GMT"); nothing when it is none.
std::optional<std::chrono::system_clock::time_point> ParseHttpDate(const std::string& text);

// Percent-encodes a text for a URL path segment or query value (RFC 3986 unreserved kept).
std::string UrlEncode(const std::string& text);

}  // namespace marbek::net
