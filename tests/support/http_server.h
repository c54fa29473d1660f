#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests, plain or TLS (with the test certificate
// in tests/fixtures/tls). Each connection gets one answer from the handler, then closes.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace marbek::testing {

struct HttpRequest {
  std::string method;
  std::string target;  // path with query, as sent
  std::string path;    // without the query
  std::string query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct HttpResponse {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  int delay_ms = 0;    // wait before answering (cut short when the server stops)
  bool drop = false;   // close the connection without answering
  bool hang = false;   // never answer until the server stops
  // Send the headers and this many bytes of the body, then close (a broken transfer).
  int truncate_body_at = -1;
};

HttpResponse Html(const std::string& body);
HttpResponse Text(int status, const std::string& body, const std::string& content_type = "text/plain");

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  explicit HttpServer(Handler handler, bool tls = false);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT"
  std::string url() const;
  std::vector<HttpRequest> requests() const;

 private:
  // A connection's thread, and whether it has answered.
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void AcceptLoop();
  // Joins the threads of connections already answered, so that a long run keeps only those
  // still open.
  void ReapWorkers();
  void Serve(int fd);
  bool WaitOrStop(int ms);  // true when the server is stopping

  Handler handler_;
  bool tls_;
  void* ssl_ctx_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::condition_variable stop_cv_;
  std::vector<HttpRequest> requests_;
  std::vector<Worker> workers_;
};

// Path of the PEM certificate that TLS servers present (also usable as CA bundle).
std::string TestCertPath();

}  // namespace marbek::testing
