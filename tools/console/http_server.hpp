// The console's HTTP server: many connections on one event thread, each
// bounded in memory and in time, the answers made on worker threads.
//
// Every connection's request head lives in a fixed memory pool
// (`HttpLimits::head_bytes`): a longer head is answered 431 and the pool
// freed with the connection. A connection must deliver its whole request
// (head and body) within `request_seconds` of its start or of its previous
// answer, and is closed after `idle_seconds` without a byte either way, so
// a client sending a byte now and then, or nothing, holds a connection for
// a bounded time and nothing else. At most `max_connections` are open;
// further ones are closed at once. A body over `body_bytes` is answered
// 413 without being read.
//
// Once a request's head is in, `HttpService::screen` (on the event thread,
// before the body is read) either answers it (a refusal) or names the
// work: `Work::at_once` is answered on the event thread (small answers
// with no reading), `Work::pages` on one of `page_workers` threads,
// `Work::pictures` on one of `picture_workers`, the connection set aside
// meanwhile so the event thread goes on with the others. More than
// `queued_jobs` waiting for a kind of worker are answered by
// `HttpService::busy` at once. An answer whose `not_before` is ahead is
// held (the connection set aside) until then. `answer` may throw; the
// server then sends `HttpService::failure(what)`.
//
// Every answer carries `default_headers` unless it sets a header of the
// same name. `listen` binds the address (a name is looked up); false
// when it cannot. It raises the process's open-file limit to what the
// connections need (or takes fewer connections when the hard limit is
// lower). `start` answers from then on. `stop` (from
// any thread) finishes the work in hand, then closes every connection.
// Not copyable; the service must outlive the server.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/console/http_request.hpp"

namespace lorvane::console {

enum class Work { at_once, pages, pictures };

struct HttpLimits {
  std::size_t max_connections = 2000;
  std::size_t head_bytes = 32 * 1024;
  std::size_t body_bytes = 64 * 1024;
  unsigned idle_seconds = 10;
  unsigned request_seconds = 10;
  std::size_t page_workers = 4;
  std::size_t picture_workers = 2;
  std::size_t queued_jobs = 256;
};

struct Screening {
  std::optional<HttpResponse> answer;  // set: sent as it is, the body unread
  Work work = Work::pages;
};

struct HttpService {
  std::function<Screening(const HttpRequest& head)> screen;
  std::function<HttpResponse(const HttpRequest& request)> answer;
  std::function<HttpResponse()> busy;
  std::function<HttpResponse(const std::string& what)> failure;
  std::vector<std::pair<std::string, std::string>> default_headers;
};

class HttpServer {
 public:
  HttpServer(HttpLimits limits, const HttpService& service);
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer();

  // `host` without brackets; port 0 lets the system choose.
  [[nodiscard]] bool listen(const std::string& host, int port);
  void start();
  // The port listened on (the chosen one after port 0).
  [[nodiscard]] int port() const;
  [[nodiscard]] std::size_t max_connections() const;
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace lorvane::console
