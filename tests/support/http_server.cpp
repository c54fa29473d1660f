// Linux only: the fixture server uses POSIX sockets and OpenSSL.
#include "support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <stdexcept>

namespace marbek::testing {

namespace {

// A code not listed still gets a well-formed status line, such as "HTTP/1.1 418 Status".
const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string Lower(std::string s) {
  // tolower is undefined for negative values, which a plain char above 127 can be, hence the cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One connection, plain or TLS.
class Conn {
 public:
  Conn(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  // Owns both the TLS session and the descriptor. The session goes first because its shutdown
  // still writes to the socket.
  ~Conn() {
    if (ssl_ != nullptr) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    close(fd_);
  }
  // Callers treat zero and negative results alike, as the end of the connection.
  long Read(char* buf, size_t n) {
    if (ssl_ != nullptr) return SSL_read(ssl_, buf, static_cast<int>(n));
    return ::recv(fd_, buf, n, 0);
  }
  // A send may take only part of the data, so it loops from where the last one stopped. False
  // means that the client is gone or the connection failed.
  bool Write(const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      long n = ssl_ != nullptr ? SSL_write(ssl_, data.data() + off, static_cast<int>(data.size() - off))
                               : ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_;
};

// Reads one request: first up to the blank line, then the body up to Content-Length. Returns false
// if the client closes before either is complete. A Content-Length that is not a number makes
// stoul throw, which the worker thread catches.
bool ReadRequest(Conn& conn, HttpRequest* req) {
  std::string data;
  char buf[16384];
  size_t header_end;
  // Searches all the data again after each read, since the blank line may be split between two
  // reads.
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    long n = conn.Read(buf, sizeof buf);
    if (n <= 0) return false;
    data.append(buf, static_cast<size_t>(n));
  }
  std::string head = data.substr(0, header_end);
  size_t line_end = head.find("\r\n");
  std::string request_line = head.substr(0, line_end);
  // "GET /a?b=1 HTTP/1.1" has its spaces at 3 and 10, so the target is the 6 characters from 4,
  // "/a?b=1", which then splits into path "/a" and query "b=1".
  size_t sp1 = request_line.find(' ');
  size_t sp2 = request_line.rfind(' ');
  req->method = request_line.substr(0, sp1);
  req->target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t q = req->target.find('?');
  req->path = req->target.substr(0, q);
  req->query = q == std::string::npos ? "" : req->target.substr(q + 1);
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    // The last header has no line end here, because head stops just before the blank line.
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      // When a header is repeated, the last value replaces the earlier ones.
      req->headers[Lower(line.substr(0, colon))] = value;
    }
    pos = e + 2;
  }
  // The reads above may already have taken in some or all of the body. Only the rest is read
  // below, and nothing more without a Content-Length.
  req->body = data.substr(header_end + 4);
  size_t want = 0;
  if (auto it = req->headers.find("content-length"); it != req->headers.end()) want = std::stoul(it->second);
  while (req->body.size() < want) {
    long n = conn.Read(buf, sizeof buf);
    if (n <= 0) return false;
    req->body.append(buf, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

HttpResponse Html(const std::string& body) {
  return Text(200, body, "text/html; charset=utf-8");
}

HttpResponse Text(int status, const std::string& body, const std::string& content_type) {
  HttpResponse r;
  r.status = status;
  r.body = body;
  r.headers.emplace_back("Content-Type", content_type);
  return r;
}

std::string TestCertPath() { return std::string(MARBEK_SOURCE_DIR) + "/tests/fixtures/tls/cert.pem"; }

// Sets up the certificate, then the socket, and starts the accept thread last, because that thread
// uses the members set before it. A failure to load the certificate or to listen throws.
HttpServer::HttpServer(Handler handler, bool tls) : handler_(std::move(handler)), tls_(tls) {
  signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test process
  if (tls_) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    std::string dir = std::string(MARBEK_SOURCE_DIR) + "/tests/fixtures/tls/";
    if (SSL_CTX_use_certificate_file(ctx, (dir + "cert.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, (dir + "key.pem").c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("cannot load the test certificate");
    }
    ssl_ctx_ = ctx;
  }
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one, so servers in parallel tests do not collide;
  // getsockname then tells which it was.
  addr.sin_port = 0;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd_, 64) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

// The order matters. The accept thread is joined first, so that no worker can be added after the
// list is taken. The TLS context is freed last, since workers use it until they end.
HttpServer::~HttpServer() {
  stopping_ = true;
  stop_cv_.notify_all();
  shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  close(listen_fd_);
  std::vector<Worker> workers;
  {
    // The list is swapped out so that the joins run without the lock: a worker may need mu_ to
    // finish.
    std::lock_guard<std::mutex> lock(mu_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.thread.join();
  if (ssl_ctx_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::string HttpServer::url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Returns a copy made under the lock, as workers may be appending at the same time.
std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

// Sleeps up to ms and returns false if the time ran out. If the server is already stopping it
// returns true without waiting.
bool HttpServer::WaitOrStop(int ms) {
  std::unique_lock<std::mutex> lock(mu_);
  return stop_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
}

void HttpServer::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 100 ms limit makes the loop look at stopping_ again even when no client connects.
    if (poll(&p, 1, 100) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Must come before the lock below: ReapWorkers takes mu_ itself, and the mutex is not
    // recursive.
    ReapWorkers();
    // Shared by the thread and its Worker entry, so the flag stays valid when the entry is moved
    // about in the vector.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> lock(mu_);
    workers_.push_back({std::thread([this, fd, done] {
                          // An exception that left the thread function would end the whole test
                          // process.
                          try {
                            Serve(fd);
                          } catch (const std::exception&) {
                            // A malformed request ends that connection only.
                          }
                          *done = true;
                        }),
                        done});
  }
}

// Moves the finished workers out under the lock and joins them after releasing it. The flag is the
// last thing a worker sets, so these joins hardly wait.
void HttpServer::ReapWorkers() {
  std::vector<Worker> finished;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto open = std::partition(workers_.begin(), workers_.end(), [](const Worker& w) { return !*w.done; });
    std::move(open, workers_.end(), std::back_inserter(finished));
    workers_.erase(open, workers_.end());
  }
  for (auto& w : finished) w.thread.join();
}

void HttpServer::Serve(int fd) {
  SSL* ssl = nullptr;
  if (tls_) {
    ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
    SSL_set_fd(ssl, fd);
    // No Conn exists yet, so a failed handshake has to free the session and the descriptor by
    // hand. From Conn on, its destructor does that on each return.
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      close(fd);
      return;
    }
  }
  Conn conn(fd, ssl);
  HttpRequest req;
  if (!ReadRequest(conn, &req)) return;
  {
    // Recorded before the handler runs, so a test can see the request even while its answer is
    // delayed or withheld. The handler is called without the lock and may run on several threads
    // at once.
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(req);
  }
  HttpResponse resp = handler_(req);
  if (resp.hang) {
    WaitOrStop(24 * 3600 * 1000);
    return;
  }
  // The delay comes before the drop, so a response with both set waits and then closes without an
  // answer.
  if (resp.delay_ms > 0 && WaitOrStop(resp.delay_ms)) return;
  if (resp.drop) return;
  std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + Reason(resp.status) + "\r\n";
  for (const auto& [k, v] : resp.headers) out += k + ": " + v + "\r\n";
  // Announces the full size even when fewer bytes follow. With a body of 10 and truncate_body_at 4
  // the client is promised 10 and gets 4; a HEAD answer has the length but no body.
  out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\nConnection: close\r\n\r\n";
  if (resp.truncate_body_at >= 0) {
    out += resp.body.substr(0, static_cast<size_t>(resp.truncate_body_at));
  } else if (req.method != "HEAD") {
    out += resp.body;
  }
  conn.Write(out);
}

}  // namespace marbek::testing
