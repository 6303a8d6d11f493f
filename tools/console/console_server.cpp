/*
 * Builds the console's HTTP server around one ConsoleState. Impl fills an HttpService whose screen
 * callback checks each request head and whose answer callback finds the route. For a POST it
 * limits the form fields, checks the anti-forgery token where the route asks for it, and then
 * calls the route's handler. Callers must call bind before serve. serve blocks until stop sets the
 * flag under stop_mutex, and stop then also stops the HTTP server.
 */
#include "tools/console/console_server.hpp"

#include <condition_variable>
#include <mutex>

#include "tools/common/ops_error.hpp"
#include "tools/console/access_policy.hpp"
#include "tools/console/action_pages.hpp"
#include "tools/console/console_state.hpp"
#include "tools/console/http_server.hpp"
#include "tools/console/page_frame.hpp"
#include "tools/console/route_table.hpp"

namespace lorvane::console {

namespace {

// Same-origin scripts, images, connections and form targets only; inline styles are allowed, and
// framing and base URLs are not.
const char* const k_policy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self';"
    " connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

// The server's failure answer: a 500 page with the message `what`.
HttpResponse failure_page(const std::string& what) {
  HttpResponse res;
  send_html(res, 500,
            page_html(PageFrame{"Failure", "", "", "", false},
                      message_body("The console could not answer", what)));
  return res;
}

}  // namespace

struct ConsoleServer::Impl {
  Impl(ConsoleOptions o, const SettingsSource& s)
      : state(std::move(o), s), server(limits(), service()) {}

  ConsoleState state;
  HttpService http;
  HttpServer server;
  std::mutex stop_mutex;
  std::condition_variable stop_cond;
  bool stopped = false;

  static HttpLimits limits() {
    HttpLimits l;
    // Request bodies are capped at k_max_body_bytes.
    l.body_bytes = k_max_body_bytes;
    return l;
  }

  const HttpService& service() {
    http.screen = [this](const HttpRequest& head) { return screen_request(state, head); };
    http.answer = [this](const HttpRequest& request) { return answer(request); };
    http.busy = [] {
      HttpResponse res;
      send_html(res, 503, "the console is busy; try again\n");
      return res;
    };
    http.failure = &failure_page;
    http.default_headers = {
        {"Content-Security-Policy", k_policy},           {"X-Frame-Options", "DENY"},
        {"X-Content-Type-Options", "nosniff"},           {"Referrer-Policy", "same-origin"},
        {"Cross-Origin-Resource-Policy", "same-origin"}, {"Cache-Control", "no-store"}};
    return http;
  }

  // A request that passed screen_request, its body read.
  HttpResponse answer(const HttpRequest& request) {
    const Route* route = route_for(request.method, request.path);
    if (route == nullptr) {
      HttpResponse res;
      res.status = 404;
      return res;
    }
    const bool post = route->method == Method::post;
    // A POST with any field longer than k_max_field_chars is refused before the form is parsed.
    if (post && longest_field(request.body) > k_max_field_chars) {
      HttpResponse res;
      send_html(res, 400,
                "refused: a field of the form is longer than " + std::to_string(k_max_field_chars) +
                    " characters\n");
      return res;
    }
    // Non-POST routes get an empty form, so their query never reaches the handlers as form values.
    const FormBody form(post ? std::string_view(request.body) : std::string_view());
    std::optional<Session> session;
    if (route->forgery == Forgery::anti_forgery) {
      // When there is no matching session, the forged-change answer is sent and the handler never
      // runs. Routes without this check get a null session pointer.
      session = check_anti_forgery(state, request, form);
      if (!session) {
        return forged_change();
      }
    }
    HttpResponse res;
    // The pointer refers to the local `session` and is valid only during this handler call.
    route->handler(state, RouteCall{request, form, session ? &*session : nullptr}, res);
    return res;
  }
};

ConsoleServer::ConsoleServer(ConsoleOptions options, const SettingsSource& settings)
    : m_impl(std::make_unique<Impl>(std::move(options), settings)) {}

ConsoleServer::~ConsoleServer() { m_impl->server.stop(); }

void ConsoleServer::bind() {
  ListenAddress& at = m_impl->state.options.listen;
  // With port 0 the hint about an address in use is left out, since the system was free to choose
  // any port.
  if (!m_impl->server.listen(at.host, at.port)) {
    throw ops::OpsError("cannot listen on " + listen_text(at) +
                        (at.port == 0 ? "" : " (in use, or not an address of this machine)"));
  }
  // The Host check compares with the port actually listened on.
  at.port = m_impl->server.port();
  m_impl->server.start();
}

int ConsoleServer::port() const { return m_impl->server.port(); }

void ConsoleServer::serve() {
  std::unique_lock lock(m_impl->stop_mutex);
  // Blocks the calling thread until stop sets `stopped`; the predicate guards against spurious
  // wake-ups.
  m_impl->stop_cond.wait(lock, [&] { return m_impl->stopped; });
}

void ConsoleServer::stop() {
  {
    const std::lock_guard lock(m_impl->stop_mutex);
    // The flag is set under the lock before notifying, so a serve that has not started waiting yet
    // still sees it.
    m_impl->stopped = true;
  }
  m_impl->stop_cond.notify_all();
  m_impl->server.stop();
}

}  // namespace lorvane::console
