// lorvane-console's HTTP server: the pages, the live overview, thumbnails,
// the changes (re-queue, re-embed) and the metrics, over the shared
// database, guarded for being left running.
//
// The pieces: the connections and their bounds (http_server.hpp), the
// request's fields (http_request.hpp), the routes with their access rules
// (route_table.hpp), who may do what (access_policy.hpp), and the handlers
// (page_handlers.hpp for the GETs, change_handlers.hpp for the POSTs) over
// the shared state (console_state.hpp). This file puts them together:
// every answer carries a Content-Security-Policy without inline script,
// "X-Frame-Options: DENY", "nosniff" and a referrer only to itself
// ("no-referrer" would make the browser send "Origin: null" with the
// console's own forms), and "Cache-Control: no-store" unless it says
// otherwise; a change's form fields are bounded like the query's and its
// anti-forgery token checked before its handler runs.
//
// `bind` listens (and answers from then on); it fails with OpsError
// "cannot listen on {address}". `serve` blocks until `stop` (from any
// thread). Not copyable.
#pragma once

#include <memory>

#include "tools/console/console_options.hpp"
#include "worker/common/settings_source.hpp"

namespace lorvane::console {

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
