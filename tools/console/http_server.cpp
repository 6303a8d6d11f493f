/*
 * Runs the console's HTTP listener on libmicrohttpd's internal epoll thread. Each request is
 * turned into an HttpRequest, screened when its head arrives, given a bounded body, and answered
 * either on the event thread or by one of two worker pools (pages and pictures). A connection is
 * suspended while its job works and resumed when the answer is ready. Answers with a later
 * not_before wait in a time-ordered queue that a clock thread resumes when due. The same thread
 * shuts connections that take too long to deliver their request, found through a registry of
 * per-connection states under its own lock. `listen` must come before `start`.
 */
#include "tools/console/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <thread>
#include <unordered_set>

namespace lorvane::console {

namespace {

using Clock = std::chrono::steady_clock;

// Open files the process keeps besides its connections (the database, the
// model, pictures being read, the listening socket).
constexpr rlim_t k_other_files = 256;

// A fixed number of threads taking jobs from a bounded queue. `submit`
// runs `accepted` under the queue's lock before the job can start (the
// connection is set aside there, so the job's resume never comes first).
class WorkerPool {
 public:
  // The threads start at once; `waiting` bounds only the jobs queued, not those already running.
  WorkerPool(std::size_t threads, std::size_t waiting) : m_waiting(waiting) {
    for (std::size_t i = 0; i < threads; ++i) {
      m_threads.emplace_back([this] { work(); });
    }
  }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() { stop(); }

  [[nodiscard]] bool submit(std::function<void()> job, const std::function<void()>& accepted) {
    {
      const std::lock_guard lock(m_mutex);
      // False tells the caller to answer busy: the pool is stopping or its queue is at the bound.
      if (m_stopped || m_jobs.size() >= m_waiting) {
        return false;
      }
      accepted();
      m_jobs.push_back(std::move(job));
    }
    // Notified after the lock is released, so the woken thread does not block on it straight away.
    m_cond.notify_one();
    return true;
  }

  // Runs the jobs already taken, then ends the threads.
  void stop() {
    {
      const std::lock_guard lock(m_mutex);
      m_stopped = true;
    }
    m_cond.notify_all();
    for (std::thread& t : m_threads) {
      // A second stop (the destructor after an explicit one) finds the threads already joined.
      if (t.joinable()) {
        t.join();
      }
    }
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(m_mutex);
        m_cond.wait(lock, [&] { return !m_jobs.empty() || m_stopped; });
        // A thread returns only once it is stopped and the queue is empty, so jobs queued before
        // `stop` still run.
        if (m_jobs.empty()) {
          return;
        }
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
      }
      // The job runs outside the lock, so other threads keep taking jobs meanwhile.
      job();
    }
  }

  std::size_t m_waiting;
  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::deque<std::function<void()>> m_jobs;
  std::vector<std::thread> m_threads;
  bool m_stopped = false;
};

// An exchange moves from head to body, then to waiting (a job at work or an answer being held) or
// straight to sent.
enum class Stage { head, body, waiting, sent };

struct ConnectionState;

// One request on a connection, from its request line to its answer.
struct Exchange {
  HttpRequest request;
  Stage stage = Stage::head;
  Work work = Work::pages;
  HttpResponse response;
};

// What the server keeps of a connection: its socket, whether it is still
// to deliver a request and since when (read by the clock thread under the
// registry's lock), and its request in hand (event thread only).
struct ConnectionState {
  int fd = -1;
  bool reading = true;
  Clock::time_point since;
  Exchange* current = nullptr;
};

// A buffer that outlives every response, for answers without a body.
const char k_empty[] = "";

// Frees the heap copy of the body's shared pointer made in `send`, dropping this answer's hold on
// the text once MHD is done with it.
void release_body(void* cls) { delete static_cast<std::shared_ptr<const std::string>*>(cls); }

// Gives "" for a null address or a family other than IPv4 and IPv6.
std::string address_text(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address == nullptr) {
    return "";
  }
  if (address->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                sizeof text);
  } else if (address->sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                sizeof text);
  }
  return text;
}

std::string header_of(MHD_Connection* con, const char* name) {
  const char* value = MHD_lookup_connection_value(con, MHD_HEADER_KIND, name);
  return value ? std::string(value) : std::string();
}

// The Content-Length a request declares (MHD has checked it is a
// number); 0 without one, SIZE_MAX past any bound.
std::size_t declared_length(MHD_Connection* con) {
  const std::string text = header_of(con, MHD_HTTP_HEADER_CONTENT_LENGTH);
  std::size_t length = 0;
  for (char c : text) {
    // Stopping before `length` passes (SIZE_MAX - 9) / 10 keeps length * 10 + 9 in range; any
    // non-digit is also treated as past every bound.
    if (c < '0' || c > '9' || length > (SIZE_MAX - 9) / 10) {
      return SIZE_MAX;
    }
    length = length * 10 + static_cast<std::size_t>(c - '0');
  }
  return length;
}

HttpResponse plain(int status, std::string text) {
  HttpResponse r;
  r.status = status;
  r.set_content(std::move(text), "text/plain; charset=utf-8");
  return r;
}

}  // namespace

struct HttpServer::Impl {
  Impl(HttpLimits l, const HttpService& s) : limits(l), service(s) {}

  HttpLimits limits;
  const HttpService& service;
  // Owned by the server until `start` hands it to the daemon, which then closes it.
  MHD_Daemon* daemon = nullptr;
  int listen_fd = -1;
  int bound_port = 0;
  std::unique_ptr<WorkerPool> pages;
  std::unique_ptr<WorkerPool> pictures;

  std::mutex registry_mutex;
  // The state of every open connection, so the clock thread can find those over their deadline.
  std::unordered_set<ConnectionState*> registry;

  // Answers held until their moment, and the deadline watch.
  std::mutex clock_mutex;
  std::condition_variable clock_cond;
  using Held = std::pair<Clock::time_point, MHD_Connection*>;
  // std::greater makes this a min-heap, so top() is always the earliest moment.
  std::priority_queue<Held, std::vector<Held>, std::greater<>> held;
  bool clock_stopped = false;
  std::thread clock_thread;

  static ConnectionState* state_of(MHD_Connection* con) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(con, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    // Null when MHD has no socket context for the connection, which every caller tolerates.
    return info ? static_cast<ConnectionState*>(info->socket_context) : nullptr;
  }

  void set_reading(MHD_Connection* con, bool reading) {
    ConnectionState* state = state_of(con);
    if (state == nullptr) {
      return;
    }
    const std::lock_guard lock(registry_mutex);
    state->reading = reading;
    // `since` restarts on each change, so the deadline counts from the latest one.
    state->since = Clock::now();
  }

  // --- the clock thread -------------------------------------------------

  void run_clock() {
    std::unique_lock lock(clock_mutex);
    while (!clock_stopped) {
      Clock::time_point wake = Clock::now() + std::chrono::milliseconds(250);
      if (!held.empty() && held.top().first < wake) {
        wake = held.top().first;
      }
      clock_cond.wait_until(lock, wake);
      std::vector<MHD_Connection*> due;
      const Clock::time_point now = Clock::now();
      // Once stopped, every held connection is taken, due or not, so none stays suspended.
      while (!held.empty() && (held.top().first <= now || clock_stopped)) {
        due.push_back(held.top().second);
        held.pop();
      }
      // The clock lock is released before MHD_resume_connection and before the registry lock is
      // taken, so neither MHD's calls nor the sweep run under it.
      lock.unlock();
      for (MHD_Connection* con : due) {
        MHD_resume_connection(con);
      }
      close_overdue(now);
      lock.lock();
    }
  }

  // A connection still delivering its request past the deadline: its
  // socket is shut, and the event thread closes it on the next read.
  void close_overdue(Clock::time_point now) {
    const auto deadline = std::chrono::seconds(limits.request_seconds);
    const std::lock_guard lock(registry_mutex);
    for (ConnectionState* state : registry) {
      if (state->reading && now - state->since > deadline) {
        ::shutdown(state->fd, SHUT_RDWR);
        state->reading = false;
      }
    }
  }

  // Sets the connection aside until `when`; false once the clock stopped.
  bool hold_until(MHD_Connection* con, Clock::time_point when) {
    {
      const std::lock_guard lock(clock_mutex);
      if (clock_stopped) {
        return false;
      }
      // Suspending under the clock lock, before queuing, means the clock can never resume a
      // connection that is not yet suspended.
      MHD_suspend_connection(con);
      held.emplace(when, con);
    }
    clock_cond.notify_one();
    return true;
  }

  void stop_clock() {
    {
      const std::lock_guard lock(clock_mutex);
      clock_stopped = true;
    }
    clock_cond.notify_one();
    if (clock_thread.joinable()) {
      clock_thread.join();
    }
    // What the last turn did not take.
    while (!held.empty()) {
      MHD_resume_connection(held.top().second);
      held.pop();
    }
  }

  // --- answers ----------------------------------------------------------

  MHD_Result send(MHD_Connection* con, Exchange& ex, HttpResponse response) {
    // Marking the exchange sent first makes any later call for it a no-op rather than a second
    // answer.
    ex.stage = Stage::sent;
    set_reading(con, false);
    MHD_Response* r = nullptr;
    if (response.body && !response.body->empty()) {
      // A heap copy of the shared pointer keeps the body alive for as long as MHD reads from it,
      // without copying the text; release_body frees it, and a failed create frees it here.
      auto* keep = new std::shared_ptr<const std::string>(std::move(response.body));
      r = MHD_create_response_from_buffer_with_free_callback_cls(
          (*keep)->size(), const_cast<char*>((*keep)->data()), &release_body, keep);
      if (r == nullptr) {
        delete keep;
      }
    } else {
      r = MHD_create_response_from_buffer(0, const_cast<char*>(k_empty), MHD_RESPMEM_PERSISTENT);
    }
    if (r == nullptr) {
      return MHD_NO;
    }
    // The answer's own headers come first; a default header is added only when the answer has none
    // of that name, and the content type comes last.
    for (const auto& [name, value] : response.headers) {
      MHD_add_response_header(r, name.c_str(), value.c_str());
    }
    for (const auto& [name, value] : service.default_headers) {
      if (!response.has_header(name)) {
        MHD_add_response_header(r, name.c_str(), value.c_str());
      }
    }
    if (!response.content_type.empty()) {
      MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, response.content_type.c_str());
    }
    const MHD_Result queued = MHD_queue_response(con, static_cast<unsigned>(response.status), r);
    // MHD keeps its own reference to a queued response, so this one can be dropped at once.
    MHD_destroy_response(r);
    return queued;
  }

  // Sends `response` now, or holds the connection until its moment.
  MHD_Result reply(MHD_Connection* con, Exchange& ex, HttpResponse response) {
    if (response.not_before > Clock::now()) {
      const Clock::time_point when = response.not_before;
      ex.response = std::move(response);
      ex.stage = Stage::waiting;
      set_reading(con, false);
      // When the clock has already stopped, the answer is sent now despite its moment.
      if (hold_until(con, when)) {
        return MHD_YES;
      }
      response = std::move(ex.response);
    }
    return send(con, ex, std::move(response));
  }

  // Any exception, standard or not, becomes the service's failure answer, so a handler error never
  // reaches MHD.
  HttpResponse answer(const HttpRequest& request) {
    try {
      return service.answer(request);
    } catch (const std::exception& e) {
      return service.failure(e.what());
    } catch (...) {
      return service.failure("unknown failure");
    }
  }

  // --- MHD's calls --------------------------------------------------------

  MHD_Result on_head(MHD_Connection* con, Exchange& ex, const char* method) {
    HttpRequest& req = ex.request;
    req.method = method;
    // The query is the raw text after the first "?", left undecoded for FormBody.
    const std::size_t mark = req.target.find('?');
    req.path = target_path(req.target);
    req.query = mark == std::string::npos ? "" : req.target.substr(mark + 1);
    req.host = header_of(con, MHD_HTTP_HEADER_HOST);
    if (const char* origin = MHD_lookup_connection_value(con, MHD_HEADER_KIND, "Origin")) {
      req.origin = origin;
    }
    req.cookie = header_of(con, MHD_HTTP_HEADER_COOKIE);
    req.authorization = header_of(con, MHD_HTTP_HEADER_AUTHORIZATION);
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(con, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    req.client = address_text(info ? info->client_addr : nullptr);

    // A declared length over the bound is refused with 413 before any of the body is read.
    if (declared_length(con) > limits.body_bytes) {
      return send(
          con, ex,
          plain(413, "the request body is over " + std::to_string(limits.body_bytes) + " bytes\n"));
    }
    // Screening may give an answer at once (possibly delayed) or choose where the request's work
    // runs.
    Screening screening;
    try {
      screening = service.screen(req);
    } catch (const std::exception& e) {
      return send(con, ex, service.failure(e.what()));
    }
    if (screening.answer) {
      return reply(con, ex, std::move(*screening.answer));
    }
    ex.work = screening.work;
    ex.stage = Stage::body;
    return MHD_YES;
  }

  MHD_Result on_body(MHD_Connection* con, Exchange& ex, const char* data, std::size_t size) {
    // Totals are checked on every chunk, which also bounds bodies sent without a Content-Length.
    if (ex.request.body.size() + size > limits.body_bytes) {
      return send(
          con, ex,
          plain(413, "the request body is over " + std::to_string(limits.body_bytes) + " bytes\n"));
    }
    ex.request.body.append(data, size);
    return MHD_YES;
  }

  MHD_Result on_complete(MHD_Connection* con, Exchange& ex) {
    set_reading(con, false);
    // Work marked at_once is answered on the event thread itself.
    if (ex.work == Work::at_once) {
      return reply(con, ex, answer(ex.request));
    }
    WorkerPool& pool = ex.work == Work::pictures ? *pictures : *pages;
    Exchange* held_ex = &ex;
    // The job fills the response, then resumes the connection or hands it to the clock. The second
    // callable runs under the pool's lock before the job can start, so the suspension always comes
    // before that resume.
    const bool taken = pool.submit(
        [this, con, held_ex] {
          held_ex->response = answer(held_ex->request);
          const Clock::time_point when = held_ex->response.not_before;
          // After resuming, MHD calls on_request again with the stage at waiting, which sends the
          // response.
          if (when <= Clock::now() || !hold_resumed(con, when)) {
            MHD_resume_connection(con);
          }
        },
        [&] {
          ex.stage = Stage::waiting;
          MHD_suspend_connection(con);
        });
    if (!taken) {
      // A full or stopping pool gets the busy answer, with the connection closed after it.
      HttpResponse busy = service.busy();
      busy.set_header("Connection", "close");
      return send(con, ex, std::move(busy));
    }
    return MHD_YES;
  }

  // For a connection already set aside: resumed at `when` by the clock.
  bool hold_resumed(MHD_Connection* con, Clock::time_point when) {
    {
      const std::lock_guard lock(clock_mutex);
      if (clock_stopped) {
        return false;
      }
      held.emplace(when, con);
    }
    clock_cond.notify_one();
    return true;
  }

  // MHD calls this first for each request; its return value becomes the request's req_cls, which
  // on_request and on_completed read.
  static void* on_uri(void* cls, const char* uri, MHD_Connection* con) {
    auto* ex = new Exchange;
    ex->request.target = uri;
    if (ConnectionState* state = state_of(con)) {
      // Any exchange the connection still points at is deleted and replaced by this one.
      delete state->current;
      state->current = ex;
    }
    (void)cls;
    return ex;
  }

  static MHD_Result on_request(void* cls, MHD_Connection* con, const char* url, const char* method,
                               const char* /*version*/, const char* upload_data,
                               std::size_t* upload_data_size, void** req_cls) {
    Impl& self = *static_cast<Impl*>(cls);
    auto* ex = static_cast<Exchange*>(*req_cls);
    // If no exchange was set up by on_uri, one is made here, so the stages always have one.
    if (ex == nullptr) {
      ex = static_cast<Exchange*>(on_uri(cls, url, con));
      *req_cls = ex;
    }
    switch (ex->stage) {
      case Stage::head:
        return self.on_head(con, *ex, method);
      case Stage::body:
        if (*upload_data_size > 0) {
          const std::size_t size = *upload_data_size;
          *upload_data_size = 0;
          return self.on_body(con, *ex, upload_data, size);
        }
        return self.on_complete(con, *ex);
      case Stage::waiting:
        *upload_data_size = 0;
        return self.send(con, *ex, std::move(ex->response));
      case Stage::sent:
        *upload_data_size = 0;
        return MHD_YES;
    }
    return MHD_NO;
  }

  // On a kept-alive connection the next request's deadline starts here, so `reading` is set again
  // with a fresh `since`.
  static void on_completed(void* cls, MHD_Connection* con, void** req_cls,
                           MHD_RequestTerminationCode /*why*/) {
    Impl& self = *static_cast<Impl*>(cls);
    auto* ex = static_cast<Exchange*>(*req_cls);
    *req_cls = nullptr;
    ConnectionState* state = state_of(con);
    if (state != nullptr) {
      if (state->current == ex) {
        state->current = nullptr;
      }
      const std::lock_guard lock(self.registry_mutex);
      state->reading = true;
      state->since = Clock::now();
    }
    delete ex;
  }

  static void on_connection(void* cls, MHD_Connection* con, void** socket_context,
                            MHD_ConnectionNotificationCode code) {
    Impl& self = *static_cast<Impl*>(cls);
    // Each new connection gets a state registered for the deadline sweep, with its descriptor
    // taken from MHD.
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* state = new ConnectionState;
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(con, MHD_CONNECTION_INFO_CONNECTION_FD);
      state->fd = info ? info->connect_fd : -1;
      state->since = Clock::now();
      // Answers go out at once: a kept-alive connection's next answer does
      // not wait for the browser's delayed acknowledgement of the last.
      const int on = 1;
      ::setsockopt(state->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      *socket_context = state;
      const std::lock_guard lock(self.registry_mutex);
      self.registry.insert(state);
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
      auto* state = static_cast<ConnectionState*>(*socket_context);
      *socket_context = nullptr;
      if (state == nullptr) {
        return;
      }
      {
        const std::lock_guard lock(self.registry_mutex);
        self.registry.erase(state);
      }
      delete state->current;
      delete state;
    }
  }

  // --- listening ------------------------------------------------------------

  // Room in the open-file limit for every connection; fewer connections
  // when the hard limit does not allow it.
  void make_room_for_connections() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0) {
      return;
    }
    const rlim_t wanted = static_cast<rlim_t>(limits.max_connections) + k_other_files;
    if (files.rlim_cur < wanted) {
      files.rlim_cur = files.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, files.rlim_max);
      (void)::setrlimit(RLIMIT_NOFILE, &files);
      (void)::getrlimit(RLIMIT_NOFILE, &files);
    }
    if (files.rlim_cur < wanted) {
      limits.max_connections = files.rlim_cur > 2 * k_other_files
                                   ? static_cast<std::size_t>(files.rlim_cur - k_other_files)
                                   : 64;
    }
  }

  bool listen_on(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service_text = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service_text.c_str(), &hints, &found) != 0) {
      return false;
    }
    // The resolved addresses are tried in order, and the first that binds and listens is kept.
    for (addrinfo* a = found; a != nullptr && listen_fd < 0; a = a->ai_next) {
      const int fd =
          ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
      if (fd < 0) {
        continue;
      }
      const int on = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      // 511 is the backlog of pending connections passed to listen.
      if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 511) != 0) {
        ::close(fd);
        continue;
      }
      listen_fd = fd;
    }
    ::freeaddrinfo(found);
    if (listen_fd < 0) {
      return false;
    }
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&bound), &size);
    // Read back from the socket, so binding port 0 reports the port the system chose.
    bound_port =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return true;
  }
};

HttpServer::HttpServer(HttpLimits limits, const HttpService& service)
    : m_impl(std::make_unique<Impl>(limits, service)) {}

// `stop` tolerates being called again: every step checks what is still there.
HttpServer::~HttpServer() { stop(); }

bool HttpServer::listen(const std::string& host, int port) {
  m_impl->make_room_for_connections();
  return m_impl->listen_on(host, port);
}

void HttpServer::start() {
  Impl& s = *m_impl;
  // The pools and the clock exist before the daemon, because its first request may need them.
  s.pages = std::make_unique<WorkerPool>(s.limits.page_workers, s.limits.queued_jobs);
  s.pictures = std::make_unique<WorkerPool>(s.limits.picture_workers, s.limits.queued_jobs);
  s.clock_thread = std::thread([&s] { s.run_clock(); });
  // MHD_ALLOW_SUSPEND_RESUME is needed for the jobs and held answers. head_bytes bounds each
  // connection's memory, and idle_seconds is MHD's idle timeout.
  s.daemon = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr,
      nullptr, &Impl::on_request, &s, MHD_OPTION_LISTEN_SOCKET, s.listen_fd,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, s.limits.head_bytes, MHD_OPTION_CONNECTION_LIMIT,
      static_cast<unsigned>(s.limits.max_connections), MHD_OPTION_CONNECTION_TIMEOUT,
      s.limits.idle_seconds, MHD_OPTION_URI_LOG_CALLBACK, &Impl::on_uri, &s,
      MHD_OPTION_NOTIFY_COMPLETED, &Impl::on_completed, &s, MHD_OPTION_NOTIFY_CONNECTION,
      &Impl::on_connection, &s, MHD_OPTION_END);
  if (s.daemon == nullptr) {
    // `stop` ends the pools and the clock, and closes the listening socket, which is still the
    // server's since the daemon never took it.
    stop();
    throw std::runtime_error("the HTTP server did not start");
  }
  s.listen_fd = -1;  // the daemon's now: closed by MHD_stop_daemon
}

int HttpServer::port() const { return m_impl->bound_port; }

std::size_t HttpServer::max_connections() const { return m_impl->limits.max_connections; }

void HttpServer::stop() {
  Impl& s = *m_impl;
  // The work in hand is finished and every connection set aside taken
  // back before the daemon closes them.
  if (s.pages) {
    s.pages->stop();
  }
  if (s.pictures) {
    s.pictures->stop();
  }
  s.stop_clock();
  // The daemon is stopped only after the pools and the clock, so no worker or clock thread calls
  // into it afterwards.
  if (s.daemon != nullptr) {
    MHD_stop_daemon(s.daemon);
    s.daemon = nullptr;
  }
  // Only still open when `listen` ran but `start` never handed the socket to a daemon.
  if (s.listen_fd >= 0) {
    ::close(s.listen_fd);
    s.listen_fd = -1;
  }
}

}  // namespace lorvane::console
