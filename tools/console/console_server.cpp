#include "tools/console/console_server.hpp"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

#include "tools/console/action_pages.hpp"
#include "tools/console/asset_pages.hpp"
#include "tools/console/failure_list.hpp"
#include "tools/console/failures_page.hpp"
#include "tools/console/form_body.hpp"
#include "tools/console/overview.hpp"
#include "tools/console/overview_page.hpp"
#include "tools/console/page_frame.hpp"
#include "tools/console/reembed_job.hpp"
#include "tools/console/request_guard.hpp"
#include "tools/console/session_table.hpp"
#include "tools/console/thumbnail_cache.hpp"
#include "tools/console/web_files.hpp"
#include "tools/requeue/asset_requeue.hpp"
#include "tools/gallery/gallery_page.hpp"
#include "tools/search/library_search.hpp"
#include "tools/common/ops_error.hpp"
#include "tools/common/readonly_database.hpp"
#include "tools/common/time_argument.hpp"
#include "tools/common/writable_database.hpp"
#include "tools/status/prometheus_text.hpp"
#include "tools/status/queue_status.hpp"
#include "worker/common/text.hpp"

namespace lorvane::console {

namespace {

constexpr std::size_t k_max_sessions = 256;
constexpr std::int64_t k_session_idle_seconds = 12 * 3600;
constexpr time_t k_read_timeout_seconds = 5;
constexpr std::size_t k_max_search_words = 32;

// Set on the accepting thread while it answers a connection beyond the
// waiting room: the request gets "503" and nothing else is done.
thread_local bool t_overloaded = false;

// A fixed number of threads serving connections, a bounded number of
// connections waiting for them; a connection beyond that is answered at
// once, on the accepting thread, with 503.
class BoundedPool final : public httplib::TaskQueue {
 public:
  BoundedPool(std::size_t threads, std::size_t waiting) : m_waiting(waiting) {
    for (std::size_t i = 0; i < threads; ++i) {
      m_threads.emplace_back([this] { work(); });
    }
  }

  void enqueue(std::function<void()> fn) override {
    {
      std::unique_lock lock(m_mutex);
      if (m_jobs.size() < m_waiting) {
        m_jobs.push_back(std::move(fn));
        m_cond.notify_one();
        return;
      }
    }
    t_overloaded = true;
    fn();
    t_overloaded = false;
  }

  void shutdown() override {
    {
      std::unique_lock lock(m_mutex);
      m_shutdown = true;
    }
    m_cond.notify_all();
    for (std::thread& t : m_threads) {
      t.join();
    }
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(m_mutex);
        m_cond.wait(lock, [&] { return !m_jobs.empty() || m_shutdown; });
        if (m_shutdown && m_jobs.empty()) {
          return;
        }
        fn = std::move(m_jobs.front());
        m_jobs.pop_front();
      }
      fn();
    }
  }

  std::size_t m_waiting;
  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::deque<std::function<void()>> m_jobs;
  std::vector<std::thread> m_threads;
  bool m_shutdown = false;
};

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

store::Microseconds now_micros() {
  return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
}

const char* const k_policy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self';"
    " connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

// A query parameter as a browser's GET form sends it ("+" for a space),
// white space around it dropped; nothing when absent or blank.
std::optional<std::string> param(const httplib::Request& req, const char* name) {
  const std::size_t mark = req.target.find('?');
  if (mark == std::string::npos) {
    return std::nullopt;
  }
  const FormBody query(std::string_view(req.target).substr(mark + 1));
  if (!query.has(name)) {
    return std::nullopt;
  }
  std::string value = trim(query.value(name));
  if (value.empty()) {
    return std::nullopt;
  }
  return value;
}

std::int64_t page_param(const httplib::Request& req) {
  const auto text = param(req, "page");
  if (!text || text->size() > 6) {
    return 0;
  }
  std::int64_t page = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') {
      return 0;
    }
    page = page * 10 + (c - '0');
  }
  return page;
}

void send_html(httplib::Response& res, int status, std::string html) {
  res.status = status;
  res.set_content(std::move(html), "text/html; charset=utf-8");
}

}  // namespace

struct ConsoleServer::Impl {
  Impl(ConsoleOptions o, const SettingsSource& s)
      : options(std::move(o)),
        settings(s),
        sessions(k_max_sessions, k_session_idle_seconds),
        thumbs(k_thumbnail_cache_bytes, k_thumbnail_decoders),
        reembed(options.db_path, s) {}

  ConsoleOptions options;
  const SettingsSource& settings;
  SessionTable sessions;
  ThumbnailCache thumbs;
  ReembedJob reembed;
  std::mutex write_mutex;
  // One search at a time: a search by meaning loads the model (some 90 MB).
  std::mutex search_mutex;
  httplib::Server server;
  int bound_port = 0;

  std::optional<Session> session_of(const httplib::Request& req) {
    const auto id = cookie_value(req.get_header_value("Cookie"), k_session_cookie);
    if (!id) {
      return std::nullopt;
    }
    return sessions.find(*id, now_seconds());
  }

  bool bearer_ok(const httplib::Request& req) const {
    if (!options.token) {
      return false;
    }
    const auto token = bearer_token(req.get_header_value("Authorization"));
    return token && tokens_equal(*token, *options.token);
  }

  static void set_cookie(httplib::Response& res, const std::string& id) {
    res.set_header("Set-Cookie", std::string(k_session_cookie) + "=" + id +
                                     "; Path=/; HttpOnly; SameSite=Strict");
  }

  // The session a page is shown in: the request's, or a new one.
  Session page_session(const httplib::Request& req, httplib::Response& res) {
    if (auto s = session_of(req)) {
      return *s;
    }
    Session s = sessions.open(!options.token || bearer_ok(req), now_seconds());
    set_cookie(res, s.id);
    return s;
  }

  PageFrame frame(const std::string& title, const std::string& active, const Session& s) const {
    return PageFrame{title, active, options.db_path, s.csrf, options.token.has_value()};
  }

  // Before anything else: the Host, the token, the Origin of a change.
  httplib::Server::HandlerResponse guard(const httplib::Request& req, httplib::Response& res) {
    if (t_overloaded) {
      res.set_header("Connection", "close");
      send_html(res, 503, "the console is busy; try again\n");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!host_allowed(req.get_header_value("Host"), options)) {
      send_html(res, 421, "this console does not answer to that host name\n");
      return httplib::Server::HandlerResponse::Handled;
    }
    const bool post = req.method == "POST";
    if (post && !origin_allowed(req.has_header("Origin")
                                    ? std::optional<std::string>(req.get_header_value("Origin"))
                                    : std::nullopt,
                                req.get_header_value("Host"))) {
      send_html(res, 403, "refused: a change must come from this console's own pages\n");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "GET" && !post) {
      send_html(res, 405, "method not allowed\n");
      return httplib::Server::HandlerResponse::Handled;
    }
    const bool open_path = req.path == "/login" || starts_with(req.path, "/static/");
    if (options.token && !open_path && !bearer_ok(req)) {
      const auto s = session_of(req);
      if (!s || !s->signed_in) {
        if (!post && (req.path == "/" || req.path == "/failures" || req.path == "/assets" ||
                      req.path == "/asset" || req.path == "/search")) {
          res.status = 303;
          res.set_header("Location", "/login");
        } else {
          res.set_header("WWW-Authenticate", "Bearer");
          send_html(res, 401, "sign in first\n");
        }
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  // A change's session, when its anti-forgery token is right; otherwise
  // the answer is made and nothing is returned.
  std::optional<Session> checked_change(const httplib::Request& req, httplib::Response& res,
                                        const FormBody& form) {
    const auto s = session_of(req);
    if (!s || !tokens_equal(form.value("csrf"), s->csrf)) {
      send_html(res, 403, "refused: the form's anti-forgery token is missing or wrong; reload the page\n");
      return std::nullopt;
    }
    return s;
  }

  std::vector<AssetCard> cards_of(std::vector<ops::GalleryAsset> assets) {
    std::vector<AssetCard> cards;
    for (ops::GalleryAsset& a : assets) {
      AssetCard card;
      card.size = thumbs.size_of(a.storage_path);
      card.asset = std::move(a);
      cards.push_back(std::move(card));
    }
    return cards;
  }

  void overview(const httplib::Request& req, httplib::Response& res, bool live) {
    const Session s = page_session(req, res);
    ops::ReadOnlyDatabase db = ops::ReadOnlyDatabase::open(options.db_path);
    const Overview o = read_overview(db, settings, now_seconds());
    if (live) {
      send_html(res, 200, overview_live_html(o, reembed.progress(), s.csrf));
    } else {
      send_html(res, 200, page_html(frame("Overview", "overview", s), overview_body(o, reembed.progress(), s.csrf)));
    }
  }

  // lorvane-status --prometheus, for a scraper.
  void metrics(httplib::Response& res) {
    ops::ReadOnlyDatabase db = ops::ReadOnlyDatabase::open(options.db_path);
    const ops::QueueStatus status = ops::read_status(db, 0, settings, now_seconds());
    res.set_content(ops::prometheus_text(status), "text/plain; version=0.0.4; charset=utf-8");
  }

  void failures(const httplib::Request& req, httplib::Response& res) {
    const Session s = page_session(req, res);
    FailureFilter filter;
    filter.kind = param(req, "kind") == std::optional<std::string>("requeued") ? FailureKind::requeued
                                                                               : FailureKind::failed;
    filter.since_text = param(req, "since");
    if (filter.since_text) {
      try {
        filter.since = ops::parse_time_argument("since", *filter.since_text, now_micros());
      } catch (const ops::UsageError& e) {
        send_html(res, 400, page_html(frame("Failures", "failures", s), message_body("Failures", e.what())));
        return;
      }
    }
    filter.reason = param(req, "reason");
    filter.page = page_param(req);
    ops::ReadOnlyDatabase db = ops::ReadOnlyDatabase::open(options.db_path);
    const FailurePage page = read_failure_page(db, filter);
    send_html(res, 200, page_html(frame("Failures", "failures", s), failures_body(page, filter, s.csrf)));
  }

  void assets(const httplib::Request& req, httplib::Response& res) {
    const Session s = page_session(req, res);
    AssetFilterForm form;
    form.project = param(req, "project").value_or("");
    form.tag = param(req, "tag").value_or("");
    form.status = param(req, "status").value_or("");
    form.without_tags = param(req, "notags").has_value();
    form.page = page_param(req);
    ops::ReadOnlyDatabase db = ops::ReadOnlyDatabase::open(options.db_path);
    const ops::GalleryFilter filter = gallery_filter(form);
    const std::int64_t total = ops::count_gallery_assets(db, filter);
    const auto cards = cards_of(ops::read_gallery_assets(db, filter));
    send_html(res, 200, page_html(frame("Assets", "assets", s), assets_body(cards, total, form, s.csrf)));
  }

  std::optional<ops::GalleryAsset> one_asset(ops::ReadOnlyDatabase& db, const std::string& id) {
    ops::GalleryFilter filter;
    filter.any_status = true;
    filter.ids = std::vector<std::string>{id};
    auto found = ops::read_gallery_assets(db, filter);
    if (found.empty()) {
      return std::nullopt;
    }
    return std::move(found.front());
  }

  void asset(const httplib::Request& req, httplib::Response& res) {
    const Session s = page_session(req, res);
    const auto id = param(req, "id");
    ops::ReadOnlyDatabase db = ops::ReadOnlyDatabase::open(options.db_path);
    auto found = id ? one_asset(db, *id) : std::nullopt;
    if (!found) {
      send_html(res, 404, page_html(frame("No such asset", "assets", s),
                                    message_body("No such asset", "no asset with that id outside the trash")));
      return;
    }
    auto cards = cards_of({std::move(*found)});
    const std::string title = cards.front().asset.original_name.value_or(cards.front().asset.asset_id);
    send_html(res, 200, page_html(frame(title, "assets", s), asset_detail_body(cards.front(), s.csrf)));
  }

  void search(const httplib::Request& req, httplib::Response& res) {
    const Session s = page_session(req, res);
    const std::string query = param(req, "q").value_or("");
    std::vector<std::string> words = split_words(query);
    if (words.size() > k_max_search_words) {
      words.resize(k_max_search_words);
    }
    std::optional<ops::SearchOutcome> outcome;
    std::vector<AssetCard> cards;
    if (!words.empty()) {
      const std::lock_guard lock(search_mutex);
      ops::ReadOnlyDatabase db = ops::ReadOnlyDatabase::open(options.db_path);
      outcome = ops::search_library(db, words, static_cast<std::size_t>(k_assets_per_page), settings);
      ops::GalleryFilter filter;
      filter.any_status = true;
      filter.ids = std::vector<std::string>{};
      for (const ops::SearchHit& hit : outcome->hits) {
        filter.ids->push_back(hit.asset_id);
      }
      std::vector<ops::GalleryAsset> found = ops::read_gallery_assets(db, filter);
      const double best = outcome->hits.empty() ? 0.0 : outcome->hits.front().score;
      for (const ops::SearchHit& hit : outcome->hits) {
        for (ops::GalleryAsset& a : found) {
          if (a.asset_id == hit.asset_id) {
            auto one = cards_of({a});
            one.front().score = ops::score_text(*outcome, hit, best);
            cards.push_back(std::move(one.front()));
            break;
          }
        }
      }
    }
    send_html(res, 200, page_html(frame("Search", "search", s), search_body(query, outcome, cards, s.csrf)));
  }

  void thumbnail(const httplib::Request& req, httplib::Response& res) {
    const auto id = param(req, "id");
    const auto side_text = param(req, "side").value_or(std::to_string(k_thumbnail_side));
    // Two sizes only, so the cache holds at most two copies of a picture.
    const std::int64_t side = side_text == "0" ? 0 : k_thumbnail_side;
    ops::ReadOnlyDatabase db = ops::ReadOnlyDatabase::open(options.db_path);
    const auto found = id ? one_asset(db, *id) : std::nullopt;
    if (!found || !found->storage_path || found->storage_path->empty()) {
      res.status = 404;
      res.set_content("no such image\n", "text/plain; charset=utf-8");
      return;
    }
    try {
      const auto jpeg = thumbs.get(*found->storage_path, side);
      res.headers.erase("Cache-Control");
      res.set_header("Cache-Control", "private, max-age=300");
      res.set_content(*jpeg, "image/jpeg");
    } catch (const std::exception& e) {
      res.status = 404;
      res.set_content(std::string("cannot show the image: ") + e.what() + "\n", "text/plain; charset=utf-8");
    }
  }

  void login_page(const httplib::Request& req, httplib::Response& res) {
    const Session s = page_session(req, res);
    send_html(res, 200, page_html(PageFrame{"Sign in", "", options.db_path, s.csrf, false}, login_body(false)));
  }

  void login(const httplib::Request& req, httplib::Response& res) {
    const FormBody form(req.body);
    if (!options.token) {
      res.status = 303;
      res.set_header("Location", "/");
      return;
    }
    if (!tokens_equal(form.value("token"), *options.token)) {
      send_html(res, 401, page_html(PageFrame{"Sign in", "", options.db_path, "", false}, login_body(true)));
      return;
    }
    if (const auto old = session_of(req)) {
      sessions.close(old->id);
    }
    const Session s = sessions.open(true, now_seconds());
    set_cookie(res, s.id);
    res.status = 303;
    res.set_header("Location", "/");
  }

  void logout(const httplib::Request& req, httplib::Response& res) {
    const FormBody form(req.body);
    const auto s = checked_change(req, res, form);
    if (!s) {
      return;
    }
    sessions.close(s->id);
    res.status = 303;
    res.set_header("Location", options.token ? "/login" : "/");
  }

  void requeue(const httplib::Request& req, httplib::Response& res) {
    const FormBody form(req.body);
    const auto s = checked_change(req, res, form);
    if (!s) {
      return;
    }
    RequeueChoice choice;
    choice.what = form.value("what");
    ops::RequeueSelection selection;
    if (choice.what == "failed") {
      selection.failed = true;
      choice.since = trim(form.value("since"));
      if (!choice.since.empty()) {
        try {
          selection.failed_since = ops::parse_time_argument("since", choice.since, now_micros());
        } catch (const ops::UsageError& e) {
          send_html(res, 400, page_html(frame("Re-queue", "", *s), message_body("Re-queue", e.what())));
          return;
        }
      }
    } else if (choice.what == "done_without_tags") {
      selection.done_without_tags = true;
    } else if (choice.what == "ids") {
      choice.ids = form.values("id");
      if (choice.ids.empty() || choice.ids.size() > k_max_chosen_ids) {
        send_html(res, 400, page_html(frame("Re-queue", "", *s),
                                      message_body("Re-queue", choice.ids.empty()
                                                                   ? "choose at least one asset"
                                                                   : "choose at most " + std::to_string(k_max_chosen_ids) + " assets at once")));
        return;
      }
      selection.ids = choice.ids;
    } else {
      send_html(res, 400, page_html(frame("Re-queue", "", *s), message_body("Re-queue", "unknown choice")));
      return;
    }
    const std::lock_guard lock(write_mutex);
    store::Connection con = ops::open_for_writing(options.db_path);
    const auto now = now_micros();
    const ops::RequeueOutcome preview = ops::requeue_assets(con, selection, now, ops::DryRun::yes);
    const bool confirmed = form.value("confirm") == "yes";
    const bool same_count = form.value("expect") == std::to_string(preview.requeued.size());
    if (!confirmed || !same_count || preview.requeued.empty()) {
      send_html(res, 200, page_html(frame("Re-queue", "", *s),
                                    requeue_confirm_body(choice, preview, s->csrf, confirmed && !same_count)));
      return;
    }
    const ops::RequeueOutcome done = ops::requeue_assets(con, selection, now, ops::DryRun::no);
    std::cout << "lorvane-console: re-queued " << done.requeued.size() << " assets" << std::endl;
    send_html(res, 200, page_html(frame("Re-queued", "", *s), requeue_done_body(done)));
  }

  void start_reembed(const httplib::Request& req, httplib::Response& res) {
    const FormBody form(req.body);
    const auto s = checked_change(req, res, form);
    if (!s) {
      return;
    }
    (void)reembed.start();
    res.status = 303;
    res.set_header("Location", "/");
  }

  void routes() {
    server.new_task_queue = [] { return new BoundedPool(k_worker_threads, k_waiting_connections); };
    server.set_payload_max_length(k_max_body_bytes);
    server.set_read_timeout(k_read_timeout_seconds, 0);
    server.set_write_timeout(k_read_timeout_seconds * 6, 0);
    server.set_keep_alive_timeout(k_read_timeout_seconds);
    server.set_keep_alive_max_count(100);
    // An answer's head and body go out in separate writes; without this,
    // each answer after the first on a kept-alive connection (a page's
    // style, script and pictures) waited for the browser's delayed
    // acknowledgement, some 40 ms.
    server.set_tcp_nodelay(true);
    server.set_default_headers({{"Content-Security-Policy", k_policy},
                                {"X-Frame-Options", "DENY"},
                                {"X-Content-Type-Options", "nosniff"},
                                {"Referrer-Policy", "same-origin"},
                                {"Cross-Origin-Resource-Policy", "same-origin"},
                                {"Cache-Control", "no-store"}});
    server.set_pre_routing_handler([this](const auto& req, auto& res) { return guard(req, res); });
    server.set_exception_handler([](const auto&, auto& res, std::exception_ptr ep) {
      std::string what = "unknown failure";
      try {
        std::rethrow_exception(ep);
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
      }
      send_html(res, 500, page_html(PageFrame{"Failure", "", "", "", false}, message_body("The console could not answer", what)));
    });
    server.Get("/", [this](const auto& req, auto& res) { overview(req, res, false); });
    server.Get(k_live_overview_path, [this](const auto& req, auto& res) { overview(req, res, true); });
    server.Get("/metrics", [this](const auto&, auto& res) { metrics(res); });
    server.Get("/failures", [this](const auto& req, auto& res) { failures(req, res); });
    server.Get("/assets", [this](const auto& req, auto& res) { assets(req, res); });
    server.Get("/asset", [this](const auto& req, auto& res) { asset(req, res); });
    server.Get("/search", [this](const auto& req, auto& res) { search(req, res); });
    server.Get("/thumb", [this](const auto& req, auto& res) { thumbnail(req, res); });
    server.Get("/login", [this](const auto& req, auto& res) { login_page(req, res); });
    server.Get("/static/console.js", [](const auto&, auto& res) {
      res.headers.erase("Cache-Control");
      res.set_header("Cache-Control", "no-cache");
      res.set_content(console_script(), "text/javascript; charset=utf-8");
    });
    server.Get("/static/console.css", [](const auto&, auto& res) {
      res.headers.erase("Cache-Control");
      res.set_header("Cache-Control", "no-cache");
      res.set_content(std::string(ops::gallery_style()) + console_style(), "text/css; charset=utf-8");
    });
    server.Post("/login", [this](const auto& req, auto& res) { login(req, res); });
    server.Post("/logout", [this](const auto& req, auto& res) { logout(req, res); });
    server.Post("/requeue", [this](const auto& req, auto& res) { requeue(req, res); });
    server.Post("/reembed", [this](const auto& req, auto& res) { start_reembed(req, res); });
  }
};

ConsoleServer::ConsoleServer(ConsoleOptions options, const SettingsSource& settings)
    : m_impl(std::make_unique<Impl>(std::move(options), settings)) {
  m_impl->routes();
}

ConsoleServer::~ConsoleServer() = default;

void ConsoleServer::bind() {
  const ListenAddress& at = m_impl->options.listen;
  if (at.port == 0) {
    const int port = m_impl->server.bind_to_any_port(at.host);
    if (port < 0) {
      throw ops::OpsError("cannot listen on " + listen_text(at));
    }
    m_impl->bound_port = port;
  } else {
    if (!m_impl->server.bind_to_port(at.host, at.port)) {
      throw ops::OpsError("cannot listen on " + listen_text(at) + " (in use, or not an address of this machine)");
    }
    m_impl->bound_port = at.port;
  }
  m_impl->options.listen.port = m_impl->bound_port;
}

int ConsoleServer::port() const { return m_impl->bound_port; }

void ConsoleServer::serve() { m_impl->server.listen_after_bind(); }

void ConsoleServer::stop() { m_impl->server.stop(); }

}  // namespace lorvane::console
