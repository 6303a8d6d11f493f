/*
 * Builds the state the handlers share and the steps each page takes over it: finding a session by
 * its cookie or opening one, checking the bearer token, building a page frame, and turning gallery
 * assets into cards with their thumbnail sizes. It also holds small helpers for the clock and for
 * answers.
 */
#include "tools/console/console_state.hpp"

#include "tools/console/console_banner.hpp"
#include "tools/console/request_guard.hpp"

namespace lorvane::console {

namespace {

// Failures from one address waiting longer than this are refused at once.
constexpr std::chrono::seconds k_sign_in_most_waiting{30};
constexpr std::size_t k_sign_in_clients = 4096;

}  // namespace

// Members are built in declaration order, so `options` already holds the moved options when
// `reembed` and `overviews` read `options.db_path`; `o` itself has been moved from by then.
ConsoleState::ConsoleState(ConsoleOptions o, const SettingsSource& s)
    : options(std::move(o)),
      settings(s),
      sessions(k_max_sessions, k_session_idle_seconds),
      thumbs(k_thumbnail_cache_bytes, k_thumbnail_decoders),
      reembed(options.db_path, s),
      sign_ins(k_sign_in_delay, k_sign_in_most_waiting, k_sign_in_clients),
      overviews(options.db_path) {}

std::optional<Session> ConsoleState::session_of(const HttpRequest& request) {
  const auto id = cookie_value(request.cookie, k_session_cookie);
  if (!id) {
    return std::nullopt;
  }
  // Whether the id is known and still within its idle time is left to the session table, judged at
  // the current second.
  return sessions.find(*id, now_seconds());
}

bool ConsoleState::bearer_ok(const HttpRequest& request) const {
  if (!options.token) {
    return false;
  }
  const auto token = bearer_token(request.authorization);
  return token && tokens_equal(*token, *options.token);
}

Session ConsoleState::page_session(const HttpRequest& request, HttpResponse& response) {
  if (auto s = session_of(request)) {
    return *s;
  }
  // A new session is signed in when the console has no token or this request carries it as a
  // bearer token; otherwise it opens signed out, and its cookie is set either way.
  Session s = sessions.open(!options.token || bearer_ok(request), now_seconds());
  set_session_cookie(response, s.id);
  return s;
}

// Every signed-in page's frame, with the pause and outage lines.
PageFrame ConsoleState::frame(const std::string& title, const std::string& active,
                              const Session& s) const {
  return PageFrame{title,
                   active,
                   options.db_path,
                   s.csrf,
                   options.token.has_value(),
                   read_banners(options.db_path, now_seconds())};
}

std::vector<AssetCard> ConsoleState::cards_of(std::vector<ops::GalleryAsset> assets) {
  std::vector<AssetCard> cards;
  for (ops::GalleryAsset& a : assets) {
    AssetCard card;
    // The size is looked up before `a` is moved into the card, because the move leaves
    // `storage_path` no longer to be relied on.
    card.size = thumbs.size_of(a.storage_path);
    card.asset = std::move(a);
    cards.push_back(std::move(card));
  }
  return cards;
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

store::Microseconds now_micros() {
  return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
}

void set_session_cookie(HttpResponse& response, const std::string& id) {
  response.set_header("Set-Cookie", std::string(k_session_cookie) + "=" + id +
                                        "; Path=/; HttpOnly; SameSite=Strict");
}

void send_html(HttpResponse& response, int status, std::string html) {
  response.status = status;
  response.set_content(std::move(html), "text/html; charset=utf-8");
}

void redirect(HttpResponse& response, const std::string& location) {
  // A 303 makes the browser follow with a GET, so reloading the page it lands on does not send the
  // POST again.
  response.status = 303;
  response.set_header("Location", location);
}

}  // namespace lorvane::console
