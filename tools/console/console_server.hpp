// lorvane-console's HTTP server: the pages, the live overview, thumbnails,
// the changes (re-queue, re-embed) and the metrics, over the shared
// database, guarded for being left running.
//
// Every request: its Host must be one the console answers to
// (request_guard.hpp); with a token, it must carry it (the session cookie
// set by the sign-in form, or "Authorization: Bearer"); every change is a
// POST with a same-origin Origin and the session's anti-forgery token, and
// a GET never changes anything. Every answer carries a Content-Security-
// Policy without inline script, "X-Frame-Options: DENY", "nosniff" and a
// referrer only to itself ("no-referrer" would make the browser send
// "Origin: null" with the console's own forms). Bounded: k_worker_threads requests at once and k_waiting_
// connections waiting (more are answered 503 at once), request bodies of
// k_max_body_bytes, pages of a fixed size, the thumbnail cache, at most
// k_thumbnail_decoders thumbnails made at once and one search (with its
// model) at a time.
//
// Reads go through a fresh read-only connection per request; changes
// through the re-queue tool's code on a connection of their own, one at a
// time. `bind` fails with OpsError "cannot listen on {address}". `serve`
// blocks until `stop` (from any thread). Not copyable.
#pragma once

#include <cstddef>
#include <memory>

#include "tools/console/console_options.hpp"
#include "worker/common/settings_source.hpp"

namespace lorvane::console {

// A browser keeps up to six connections to a site open between requests,
// each holding a thread until its keep-alive runs out: room for two browsers
// (or one and the metrics scraper). The heavy work is bounded apart
// (thumbnail decoders, one search at a time).
inline constexpr std::size_t k_worker_threads = 12;
inline constexpr std::size_t k_waiting_connections = 32;
inline constexpr std::size_t k_max_body_bytes = 64 * 1024;
inline constexpr std::size_t k_thumbnail_cache_bytes = 64 * 1024 * 1024;
inline constexpr std::size_t k_thumbnail_decoders = 2;
inline constexpr std::size_t k_max_chosen_ids = 1000;

class ConsoleServer {
 public:
  // `settings` must outlive the server.
  ConsoleServer(ConsoleOptions options, const SettingsSource& settings);
  ConsoleServer(const ConsoleServer&) = delete;
  ConsoleServer& operator=(const ConsoleServer&) = delete;
  ~ConsoleServer();

  void bind();
  // The port listened on (the chosen one after binding port 0).
  [[nodiscard]] int port() const;
  void serve();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace lorvane::console
