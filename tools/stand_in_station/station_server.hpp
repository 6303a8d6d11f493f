// The stand-in station's HTTP server: POST /v1/caption, /v1/detect,
// /v1/segment and /v1/query, each answered from the image in the request
// (see station_request.hpp and station_answers.hpp) with a JSON body.
//
// Statuses: 200 with the answer (also segment's {"error": "object not
// found"}); 400 with {"error": ...} for a request it cannot use (not JSON, a
// missing member, a remote or broken image); 503 with {"error": "queue is
// full"} for every `fail_every`-th request when that is set; 500 with
// {"error": ...} for anything unexpected. Each request waits `delay_ms`
// first, and is logged as one line through the log sink, e.g.
//   "[standin] caption 512x384 -> A 512x384 image with a red square ..."
//
// With `chat` set it speaks the OpenAI-style chat completions API instead:
// POST /v1/chat/completions (chat_request.hpp) answers the caption
// instruction ("Describe this image ...", the long caption when it asks for
// "two plain sentences") with the caption and any other text with the query
// answer, as {"choices": [{"message": {"role": "assistant", "content": ...}}],
// ...}, the content led by a <think> block with `reasoning`; a model other
// than `chat_model` is 404, a request it cannot use 400, every
// `fail_every`-th 503 "queue is full" with "Retry-After: 1", errors as
// {"error": {"message", "type"}}. GET /v1/models lists `chat_model`.
//
// The constructor binds the address (port 0: any free port) and throws
// std::runtime_error when it cannot. `start()` serves on a thread of the
// server's own and returns once connections are accepted (std::runtime_error
// when serving fails to begin); `stop()` ends serving and waits for that
// thread; it is idempotent and the destructor calls it. Requests are served
// on the server's thread pool; the log sink is called from those threads,
// one call at a time. start() and stop() are called from one thread.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "tools/stand_in_station/station_options.hpp"

namespace lorvane::standin {

using LogSink = std::function<void(std::string_view line)>;

class StationServer {
 public:
  StationServer(const StationOptions& options, LogSink log);
  StationServer(const StationServer&) = delete;
  StationServer& operator=(const StationServer&) = delete;
  ~StationServer();

  [[nodiscard]] int port() const;
  void start();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace lorvane::standin
