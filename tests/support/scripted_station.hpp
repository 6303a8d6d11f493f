// A scripted stand-in for the Lorvane station (or any HTTP service the worker
// talks to): a real HTTP server on the loopback address, inside the test
// process, that answers each path as the test scripted it and records every
// request it receives.
//
// Scripts are per path: a queue of replies used one per request, in order,
// and then the path's default reply. A path with neither answers 404 with
// the text "no script for {path}". A reply can answer (status, body, after
// an optional delay), close the connection without answering, send the
// status line, headers and half of the body and then close, or never answer
// (hold the request until the station stops).
//
// Every request is recorded on arrival, before its reply is applied: method,
// target as sent, path, headers, the body bytes exactly as received and the
// body parsed as JSON when it is JSON. Transfer-Encoding is recorded as a
// header; a chunked body is recorded de-chunked.
//
// The server listens on 127.0.0.1 from construction (a free port unless one
// is given) until `stop()` or destruction, which release every held request.
// Constructing it ignores SIGPIPE for the whole process (the server writes to
// sockets a client may have closed). Construction throws std::runtime_error
// when the port cannot be bound. All member functions are thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "worker/common/json_value.hpp"

namespace lorvane::test {

struct StationReply {
  enum class Action {
    answer,                // status, Content-Type and body
    close_without_answer,  // the connection is closed and nothing is sent
    close_mid_body,        // status and headers with the full length, half the body, close
    never_answer,          // held until the station stops
    answer_chunked,        // status and body, the body chunked with no length given
  };

  Action action = Action::answer;
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Waited before the reply is applied (cut short when the station stops).
  std::chrono::milliseconds delay{0};
  // Extra header lines of an answer (not of a chunked or cut-short one).
  std::vector<std::pair<std::string, std::string>> headers;

  // A JSON body with `status`.
  static StationReply json(std::string body, int status = 200);
  // A text/plain body with `status`.
  static StationReply text(std::string body, int status);
  static StationReply close_without_answer();
  static StationReply close_mid_body(std::string body, int status = 200);
  static StationReply never_answer();
  // `body` sent in chunks of 64 KiB without a Content-Length.
  static StationReply chunked(std::string body, int status = 200);
  // The same reply after `wait`.
  [[nodiscard]] StationReply after(std::chrono::milliseconds wait) const;
  // The same reply with one more header line.
  [[nodiscard]] StationReply with_header(std::string name, std::string value) const;
};

struct RecordedRequest {
  std::string method;
  std::string target;   // the request target as sent, e.g. "/v1/caption"
  std::string path;     // the target's path, percent-decoded
  std::string version;  // e.g. "HTTP/1.1"
  int peer_port = -1;   // the client's port: a new one for each connection
  // The wall-clock time of its arrival (the clock the worker stamps with).
  std::chrono::system_clock::time_point received_at;
  // Header names as sent, ordered by name without regard to letter case.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;               // the body bytes as received
  std::optional<JsonValue> json;  // the body parsed, when it is JSON

  // The first value of the header `name` (any letter case), or nothing.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  // How many times the header `name` (any letter case) was sent.
  [[nodiscard]] std::size_t header_count(std::string_view name) const;
};

class ScriptedStation {
 public:
  // Listens on 127.0.0.1 at `port`, or on a free port when it is 0.
  explicit ScriptedStation(int port = 0);
  ScriptedStation(const ScriptedStation&) = delete;
  ScriptedStation& operator=(const ScriptedStation&) = delete;
  ~ScriptedStation();

  [[nodiscard]] int port() const;
  // "http://127.0.0.1:{port}".
  [[nodiscard]] std::string base_url() const;
  // base_url() followed by `path`.
  [[nodiscard]] std::string url(std::string_view path) const;

  // Queues `reply` for the next request to `path` that finds no earlier
  // queued reply.
  void push_reply(const std::string& path, StationReply reply);
  // The reply for `path` once its queue is empty.
  void set_default_reply(const std::string& path, StationReply reply);

  // Every request so far, in order of arrival.
  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  // The requests whose path is `path`, in order of arrival.
  [[nodiscard]] std::vector<RecordedRequest> requests_to(std::string_view path) const;
  [[nodiscard]] std::size_t request_count() const;
  // Waits until at least `count` requests have arrived or `limit` has
  // passed; returns whether they arrived.
  [[nodiscard]] bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;
  void clear_requests();

  // Stops listening, releases held and delayed requests and waits for the
  // server's threads. Idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// A loopback port that was just bound and released, so nothing listens on
// it: connecting there is refused.
[[nodiscard]] int closed_loopback_port();

}  // namespace lorvane::test
