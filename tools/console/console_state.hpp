// What the console's handlers share while it runs: its options, the
// sessions, the picture cache, the re-embedding job, the sign-in throttle
// and the locks that keep one change and one search at a time; and the
// small steps every page takes (its session, its frame, its cards).
//
// `session_of(request)` is the request's session by its cookie, nothing
// for none or an unknown one; `bearer_ok(request)` whether it carries the
// token as "Authorization: Bearer"; `page_session` the request's session
// or a new one (its cookie set on `response`), signed in when there is no
// token or the request carries it. Thread-safe as its members are; the
// settings must outlive it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/readonly_database.hpp"
#include "tools/console/asset_pages.hpp"
#include "tools/console/console_options.hpp"
#include "tools/console/http_request.hpp"
#include "tools/console/overview_cache.hpp"
#include "tools/console/page_frame.hpp"
#include "tools/console/reembed_job.hpp"
#include "tools/console/session_table.hpp"
#include "tools/console/sign_in_throttle.hpp"
#include "tools/console/thumbnail_cache.hpp"
#include "tools/gallery/gallery_assets.hpp"
#include "worker/common/settings_source.hpp"
#include "worker/store/timestamps.hpp"

namespace lorvane::console {

inline constexpr std::size_t k_max_body_bytes = 64 * 1024;
inline constexpr std::size_t k_thumbnail_cache_bytes = 64 * 1024 * 1024;
inline constexpr std::size_t k_thumbnail_decoders = 2;
inline constexpr std::size_t k_max_chosen_ids = 1000;
inline constexpr std::size_t k_max_search_words = 32;
inline constexpr std::size_t k_max_sessions = 256;
inline constexpr std::int64_t k_session_idle_seconds = 12 * 3600;
// A failed sign-in is answered this much later than the client's last.
inline constexpr std::chrono::milliseconds k_sign_in_delay{750};

struct ConsoleState {
  ConsoleState(ConsoleOptions o, const SettingsSource& s);

  ConsoleOptions options;
  const SettingsSource& settings;
  SessionTable sessions;
  ThumbnailCache thumbs;
  ReembedJob reembed;
  SignInThrottle sign_ins;
  // The overview and /metrics read the library again only after a change.
  OverviewCache overviews;
  std::mutex write_mutex;
  // One search at a time: a search by meaning loads the model (some 90 MB).
  std::mutex search_mutex;

  [[nodiscard]] std::optional<Session> session_of(const HttpRequest& request);
  [[nodiscard]] bool bearer_ok(const HttpRequest& request) const;
  [[nodiscard]] Session page_session(const HttpRequest& request, HttpResponse& response);
  [[nodiscard]] PageFrame frame(const std::string& title, const std::string& active,
                                const Session& s) const;
  [[nodiscard]] std::vector<AssetCard> cards_of(std::vector<ops::GalleryAsset> assets);
};

[[nodiscard]] std::int64_t now_seconds();
[[nodiscard]] store::Microseconds now_micros();
void set_session_cookie(HttpResponse& response, const std::string& id);
void send_html(HttpResponse& response, int status, std::string html);
void redirect(HttpResponse& response, const std::string& location);

}  // namespace lorvane::console
