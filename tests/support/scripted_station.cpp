/*
 * Serves the scripted station with httplib. A listener thread runs the accept loop, and one
 * handler, registered for POST, GET and PUT on every path, handles each request in turn: it
 * records the request, takes a reply from the path's queue or default, waits out any delay or
 * hold, and then answers, shuts the socket, sends half a body or streams chunks. One mutex guards
 * the queues, defaults, records and stopping flag. One condition variable wakes delayed and held
 * handlers when stopping is set, and another wakes waiters when a request arrives.
 */
#include "tests/support/scripted_station.hpp"

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "worker/common/json_reader.hpp"

namespace lorvane::test {
namespace {

// Compares header names byte by byte, ignoring ASCII case, so "Content-Type" matches
// "content-type"; different lengths fail at once. The cast to unsigned char keeps tolower defined
// for bytes above 127.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// httplib adds the connection's addresses to the request headers; they were
// never sent, so they are left out of the record.
bool added_by_server(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

// received_at is stamped when the handler runs, after httplib has read the whole body, not when
// the first byte arrived.
RecordedRequest record_of(const httplib::Request& req) {
  RecordedRequest record;
  record.method = req.method;
  record.target = req.target;
  record.path = req.path;
  record.version = req.version;
  record.peer_port = req.remote_port;
  record.received_at = std::chrono::system_clock::now();
  for (const auto& [name, value] : req.headers) {
    if (!added_by_server(name)) {
      record.headers.emplace_back(name, value);
    }
  }
  record.body = req.body;
  // Only JsonParseError is caught, so a non-JSON body leaves json empty; any other exception
  // leaves the handler.
  try {
    record.json = parse_json(req.body);
  } catch (const JsonParseError&) {
    record.json.reset();
  }
  return record;
}

// Gives the port in host byte order, or -1 for a family that is neither IPv4 nor IPv6, which then
// matches no port.
int port_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  return -1;
}

// httplib offers no way to drop a connection unanswered, so the accepted
// socket is found among the process's descriptors by its two ports and shut
// down; httplib's own write of a reply then fails and it closes the socket.
void shut_down_connection(int local_port, int peer_port) {
  // Every open descriptor is tried. Descriptors that are not connected sockets, including the one
  // this iterator holds on the directory, fail getsockname or getpeername and are skipped.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t local_size = sizeof(local);
    socklen_t peer_size = sizeof(peer);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
      continue;
    }
    // Both ports must match. A client socket in this same process holds the two ports the other
    // way round, so it is not mistaken for the accepted one. When nothing matches, the function
    // returns and does nothing.
    if (port_of(local) == local_port && port_of(peer) == peer_port) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

// The content provider declares the full length, writes the first half, with at least one byte,
// and then returns false, so httplib writes nothing more. For example, a 5-byte body sends 2
// bytes, and "{}" sends 1 byte. The reply's extra headers are not applied on this path.
void answer_half_then_close(httplib::Response& res, const StationReply& reply) {
  // An empty body could not be cut short: send one byte of a longer one.
  const std::string body = reply.body.empty() ? std::string("{}") : reply.body;
  res.status = reply.status;
  res.set_content_provider(body.size(), reply.content_type,
                           [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                             sink.write(body.data(), std::max<std::size_t>(1, body.size() / 2));
                             return false;
                           });
}

// The body is held through a shared_ptr so the copies of the lambda share one string. offset
// counts the bytes already sent. A 150 KiB body goes out as 64, 64 and 22 KiB and then done(). An
// empty body calls done() on the first call.
void answer_chunked(httplib::Response& res, const StationReply& reply) {
  res.status = reply.status;
  auto body = std::make_shared<std::string>(reply.body);
  res.set_chunked_content_provider(
      reply.content_type, [body](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= body->size()) {
          sink.done();
          return true;
        }
        const std::size_t piece = std::min<std::size_t>(64 * 1024, body->size() - offset);
        // Returning the write's result stops the stream when a write fails.
        return sink.write(body->data() + offset, piece);
      });
}

}  // namespace

// Appends rather than replaces, so the same name given twice is kept twice.
StationReply StationReply::with_header(std::string name, std::string value) const {
  StationReply reply = *this;
  reply.headers.emplace_back(std::move(name), std::move(value));
  return reply;
}

// Built through json(), so the content type stays application/json.
StationReply StationReply::chunked(std::string body, int status) {
  StationReply reply = json(std::move(body), status);
  reply.action = Action::answer_chunked;
  return reply;
}

StationReply StationReply::json(std::string body, int status) {
  StationReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

StationReply StationReply::text(std::string body, int status) {
  StationReply reply = json(std::move(body), status);
  reply.content_type = "text/plain";
  return reply;
}

// Only the action matters here: the default status and the empty body are never sent.
StationReply StationReply::close_without_answer() {
  StationReply reply;
  reply.action = Action::close_without_answer;
  return reply;
}

StationReply StationReply::close_mid_body(std::string body, int status) {
  StationReply reply = json(std::move(body), status);
  reply.action = Action::close_mid_body;
  return reply;
}

StationReply StationReply::never_answer() {
  StationReply reply;
  reply.action = Action::never_answer;
  return reply;
}

// Replaces any earlier delay instead of adding to it: after(100ms).after(50ms) waits 50 ms.
StationReply StationReply::after(std::chrono::milliseconds wait) const {
  StationReply reply = *this;
  reply.delay = wait;
  return reply;
}

// Returns the first match in stored order. header_count below counts every match, so a name sent
// twice gives one value here and a count of 2.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) {
      return value;
    }
  }
  return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
  std::size_t count = 0;
  for (const auto& header : headers) {
    if (same_name(header.first, name)) {
      ++count;
    }
  }
  return count;
}

struct ScriptedStation::Impl {
  httplib::Server server;
  std::thread listener;
  // Set when listen_after_bind returns, so the constructor's wait also ends if the accept loop
  // exits without ever running.
  std::atomic<bool> listener_done{false};
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable stopping_changed;
  mutable std::condition_variable request_arrived;
  bool stopping = false;
  // Each path's queue is first in, first out, and every request consumes one entry; defaults are
  // reused and never consumed.
  std::map<std::string, std::deque<StationReply>, std::less<>> queues;
  std::map<std::string, StationReply, std::less<>> defaults;
  std::vector<RecordedRequest> records;

  void handle(const httplib::Request& req, httplib::Response& res);
  StationReply take_reply(const std::string& path);
  // Waits `wait` (forever when nullopt); false when the station stopped first.
  bool wait_unless_stopped(std::optional<std::chrono::milliseconds> wait);
};

// Tries the queue first, then the default, then a 404 text. The lock makes two concurrent requests
// take different queued replies.
StationReply ScriptedStation::Impl::take_reply(const std::string& path) {
  const std::lock_guard lock(mutex);
  if (auto queue = queues.find(path); queue != queues.end() && !queue->second.empty()) {
    StationReply reply = std::move(queue->second.front());
    queue->second.pop_front();
    return reply;
  }
  if (auto fallback = defaults.find(path); fallback != defaults.end()) {
    return fallback->second;
  }
  return StationReply::text("no script for " + path, 404);
}

bool ScriptedStation::Impl::wait_unless_stopped(std::optional<std::chrono::milliseconds> wait) {
  std::unique_lock lock(mutex);
  const auto stopped = [this] { return stopping; };
  if (!wait) {
    stopping_changed.wait(lock, stopped);
    return false;
  }
  // wait_for with a predicate returns the predicate's value, so a stop during the wait, or before
  // it, returns false. A full wait with no stop returns true.
  return !stopping_changed.wait_for(lock, *wait, stopped);
}

// The request is recorded before its reply is taken, so wait_for_requests can return while the
// reply is still delayed or held.
void ScriptedStation::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  {
    const std::lock_guard lock(mutex);
    records.push_back(record_of(req));
  }
  // Notifies after the lock is released, so woken waiters do not block on the mutex straight away.
  request_arrived.notify_all();
  const StationReply reply = take_reply(req.path);
  const bool held = reply.action == StationReply::Action::never_answer;
  // A held reply waits with no limit, so it always ends here with a 503, once stop() is called. A
  // delayed reply reaches this 503 only if the station stops during its delay. The delay applies
  // to every action, including closing the connection.
  if ((reply.delay.count() > 0 || held) &&
      !wait_unless_stopped(held ? std::nullopt : std::optional(reply.delay))) {
    res.status = 503;
    res.set_content("station stopped", "text/plain");
    return;
  }
  switch (reply.action) {
    case StationReply::Action::close_without_answer:
      shut_down_connection(req.local_port, req.remote_port);
      return;
    case StationReply::Action::close_mid_body:
      answer_half_then_close(res, reply);
      return;
    case StationReply::Action::answer_chunked:
      answer_chunked(res, reply);
      return;
    // Only plain answers reach this branch, so it is the only place where reply.headers are set.
    default:
      res.status = reply.status;
      for (const auto& [name, value] : reply.headers) {
        res.set_header(name, value);
      }
      res.set_content(reply.body, reply.content_type);
      return;
  }
}

// The handler keeps a raw pointer to Impl. The destructor's stop() joins the listener before
// m_impl is freed.
ScriptedStation::ScriptedStation(int port) : m_impl(std::make_unique<Impl>()) {
  auto handler = [impl = m_impl.get()](const httplib::Request& req, httplib::Response& res) {
    impl->handle(req, res);
  };
  m_impl->server.Post(".*", handler);
  m_impl->server.Get(".*", handler);
  m_impl->server.Put(".*", handler);
  // Keep-alive connections that sit idle for a second are dropped, so a client that reuses a
  // connection after that pause gets a new peer_port.
  m_impl->server.set_keep_alive_timeout(1);
  // bind_to_any_port returns the chosen port or a negative value. bind_to_port returns a bool,
  // which is mapped to -1 on failure, so the check below catches both cases.
  if (port == 0) {
    m_impl->port = m_impl->server.bind_to_any_port("127.0.0.1");
  } else if (m_impl->server.bind_to_port("127.0.0.1", port)) {
    m_impl->port = port;
  } else {
    m_impl->port = -1;
  }
  if (m_impl->port <= 0) {
    throw std::runtime_error("the scripted station cannot listen on 127.0.0.1:" +
                             std::to_string(port));
  }
  // Bound and listening already: connections made before the accept loop
  // starts wait in the backlog.
  m_impl->listener = std::thread([impl = m_impl.get()] {
    impl->server.listen_after_bind();
    impl->listener_done = true;
  });
  // httplib's stop() does nothing before the accept loop runs: wait for it,
  // so that a station stopped at once still stops.
  while (!m_impl->server.is_running() && !m_impl->listener_done) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

ScriptedStation::~ScriptedStation() { stop(); }

// Setting the flag under the lock makes a second call return early, so the destructor can call
// stop() again.
void ScriptedStation::stop() {
  {
    const std::lock_guard lock(m_impl->mutex);
    if (m_impl->stopping) {
      return;
    }
    m_impl->stopping = true;
  }
  // Handlers that are delayed or held are woken before server.stop(), so they return their 503 and
  // do not keep the server's worker threads busy while it shuts down.
  m_impl->stopping_changed.notify_all();
  m_impl->server.stop();
  if (m_impl->listener.joinable()) {
    m_impl->listener.join();
  }
}

int ScriptedStation::port() const { return m_impl->port; }

std::string ScriptedStation::base_url() const {
  return "http://127.0.0.1:" + std::to_string(m_impl->port);
}

std::string ScriptedStation::url(std::string_view path) const {
  return base_url() + std::string(path);
}

// The first push to a path creates its queue.
void ScriptedStation::push_reply(const std::string& path, StationReply reply) {
  const std::lock_guard lock(m_impl->mutex);
  m_impl->queues[path].push_back(std::move(reply));
}

// Replaces any earlier default for the path.
void ScriptedStation::set_default_reply(const std::string& path, StationReply reply) {
  const std::lock_guard lock(m_impl->mutex);
  m_impl->defaults[path] = std::move(reply);
}

// Returns a copy, so later arrivals do not change a list the caller already holds.
std::vector<RecordedRequest> ScriptedStation::requests() const {
  const std::lock_guard lock(m_impl->mutex);
  return m_impl->records;
}

// Compares against the percent-decoded path, not the target as sent.
std::vector<RecordedRequest> ScriptedStation::requests_to(std::string_view path) const {
  const std::lock_guard lock(m_impl->mutex);
  std::vector<RecordedRequest> matching;
  for (const auto& record : m_impl->records) {
    if (record.path == path) {
      matching.push_back(record);
    }
  }
  return matching;
}

std::size_t ScriptedStation::request_count() const {
  const std::lock_guard lock(m_impl->mutex);
  return m_impl->records.size();
}

// The predicate is checked before any wait, so a count already reached returns true at once. After
// clear_requests the count starts again from zero.
bool ScriptedStation::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(m_impl->mutex);
  return m_impl->request_arrived.wait_for(lock, limit,
                                          [&] { return m_impl->records.size() >= count; });
}

// Binding with port zero, from the value-initialised address, lets the system choose a free port,
// which getsockname then reads.
int closed_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    throw std::runtime_error("cannot create a socket");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  ::close(fd);
  if (!bound) {
    throw std::runtime_error("cannot bind a loopback port");
  }
  return ntohs(address.sin_port);
}

// Leaves the scripted queues and defaults untouched.
void ScriptedStation::clear_requests() {
  const std::lock_guard lock(m_impl->mutex);
  m_impl->records.clear();
}

}  // namespace lorvane::test
