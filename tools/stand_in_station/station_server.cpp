/*
 * Serves the station's operations over HTTP from one httplib server held in Impl, along with the
 * options, the log sink and a request counter shared by every route. The constructor registers
 * either the chat routes or the four operation routes, installs the error handler and binds the
 * port. Each route handler passes the body to serve or serve_chat, which return a status, a JSON
 * body and a log line. The handler writes the body and then logs under the mutex. start runs
 * listen_after_bind on its own thread and waits until the server runs; stop ends serving and joins
 * that thread.
 */
#include "tools/stand_in_station/station_server.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <httplib.h>

#include "tools/image_codec/rgb_image.hpp"
#include "tools/stand_in_station/chat_request.hpp"
#include "tools/stand_in_station/request_error.hpp"
#include "tools/stand_in_station/scene.hpp"
#include "tools/stand_in_station/station_answers.hpp"
#include "tools/stand_in_station/station_request.hpp"
#include "worker/common/json_writer.hpp"
#include "worker/common/text.hpp"

namespace lorvane::standin {

namespace {

// Given to set_payload_max_length in the constructor: 64 × 1024 × 1024 = 67,108,864 bytes.
constexpr std::size_t k_max_body_bytes = 64 * 1024 * 1024;
// shortened keeps this many characters and adds "...", so a 60-character question is logged as 51
// characters.
constexpr std::size_t k_logged_argument_chars = 48;

struct Reply {
  int status = 200;
  JsonValue body;
};

JsonValue error_body(std::string message) {
  return JsonValue::object({{"error", std::move(message)}});
}

// A value outside the enumerators reaches the logic_error, and serve's std::exception handler
// turns it into a 500.
JsonValue answer(StationOperation op, const Scene& scene, const std::string& argument) {
  switch (op) {
    case StationOperation::caption:
      return caption_answer(scene, argument);
    case StationOperation::detect:
      return detect_answer(scene, argument);
    case StationOperation::segment:
      return segment_answer(scene, argument);
    case StationOperation::query:
      return query_answer(scene, argument);
  }
  throw std::logic_error("unknown operation");
}

// What the log line says the answer was.
std::string answer_summary(StationOperation op, const JsonValue& body) {
  // A string "error" member, such as one in a 200 segment body, is logged in place of the answer's
  // own members.
  if (const JsonValue* error = body.find("error"); error != nullptr && error->is_string()) {
    return error->as_string();
  }
  switch (op) {
    case StationOperation::caption:
      // Relies on each answer function's body holding the member read here.
      return body.find("caption")->as_string();
    case StationOperation::query:
      return body.find("answer")->as_string();
    case StationOperation::detect: {
      const std::size_t count = body.find("objects")->as_array().size();
      return std::to_string(count) + (count == 1 ? " box" : " boxes");
    }
    case StationOperation::segment: {
      const std::string& path = body.find("path")->as_string();
      // One point more than the 'L' commands. For example, "M1 1L2 2L3 3Z" has two 'L's and is
      // logged as 3 points.
      const auto corners = std::count(path.begin(), path.end(), 'L') + 1;
      return "outline of " + std::to_string(corners) + " points";
    }
  }
  return {};
}

// An error in the form OpenAI-style servers answer with.
JsonValue chat_error_body(std::string message, std::string type) {
  return JsonValue::object(
      {{"error", JsonValue::object({{"message", std::move(message)}, {"type", std::move(type)}})}});
}

// The id takes the request's number from request_count; "created" is always 0.
JsonValue chat_completion(std::int64_t number, const std::string& model, std::string content) {
  return JsonValue::object({
      {"id", "chatcmpl-standin-" + std::to_string(number)},
      {"object", "chat.completion"},
      {"created", std::int64_t{0}},
      {"model", model},
      {"choices",
       JsonValue::array({JsonValue::object({
           {"index", 0},
           {"message", JsonValue::object({{"role", "assistant"}, {"content", std::move(content)}})},
           {"finish_reason", "stop"},
       })})},
  });
}

// The chat mode's caption instruction begins so; "two plain sentences" asks
// for the long caption.
constexpr std::string_view k_caption_instruction = "Describe this image";
// Prepended to the chat content only when options.reasoning is set; the log line leaves it out.
constexpr std::string_view k_reasoning_block =
    "<think>\nColoured regions, nothing else; answer plainly.\n</think>\n\n";

std::string shortened(const std::string& text) {
  return text.size() <= k_logged_argument_chars ? text
                                                : text.substr(0, k_logged_argument_chars) + "...";
}

}  // namespace

struct StationServer::Impl {
  StationOptions options;
  LogSink log;
  // Serializes calls to the log sink, because handlers run on the server's pool threads.
  std::mutex log_mutex;
  // Shared by serve and serve_chat and incremented before anything else. The first request is
  // number 1, so with fail_every 3 the requests numbered 3, 6 and 9 get 503, and malformed
  // requests count too.
  std::atomic<std::int64_t> request_count{0};
  httplib::Server server;
  int port = 0;
  std::thread thread;
  // Set by the serving thread when listen_after_bind returns; start polls it to tell a failed
  // start from a slow one.
  std::atomic<bool> finished{false};

  void write_log(const std::string& line) {
    const std::lock_guard<std::mutex> lock(log_mutex);
    log(line);
  }

  Reply serve(StationOperation op, const std::string& body, std::string& log_line) {
    const std::string name(operation_name(op));
    const std::int64_t number = ++request_count;
    // The delay comes before the failure check, so 503 replies also wait delay_ms.
    if (options.delay_ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(options.delay_ms));
    }
    if (options.fail_every > 0 && number % options.fail_every == 0) {
      log_line = "[standin] " + name + " -> 503 queue is full";
      return {503, error_body("queue is full")};
    }
    try {
      // Parsing, image decoding and answering are done in that order. RequestError and
      // RgbImageError become 400 and anything else derived from std::exception becomes 500, each
      // with the message in {"error": ...}.
      const StationRequest request = read_station_request(op, body);
      const Scene scene = read_scene(request.image_bytes);
      Reply reply{200, answer(op, scene, request.argument)};
      // Built after the answer so that answer_summary can read the reply body. Caption's argument
      // is left out of the line.
      log_line = "[standin] " + name + " " + std::to_string(scene.source_width) + "x" +
                 std::to_string(scene.source_height) +
                 (op == StationOperation::caption ? "" : " " + shortened(request.argument)) +
                 " -> " + answer_summary(op, reply.body);
      return reply;
    } catch (const RequestError& error) {
      log_line = "[standin] " + name + " -> 400 " + error.what();
      return {400, error_body(error.what())};
    } catch (const tools::RgbImageError& error) {
      log_line = "[standin] " + name + " -> 400 " + error.what();
      return {400, error_body(error.what())};
    } catch (const std::exception& error) {
      log_line = "[standin] " + name + " -> 500 " + error.what();
      return {500, error_body(error.what())};
    }
  }

  // One chat completion: the caption instruction gets the caption, any
  // other text the station's answer to it as a question.
  Reply serve_chat(const std::string& body, std::string& log_line) {
    const std::int64_t number = ++request_count;
    if (options.delay_ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(options.delay_ms));
    }
    if (options.fail_every > 0 && number % options.fail_every == 0) {
      log_line = "[standin] chat -> 503 queue is full";
      return {503, chat_error_body("queue is full", "server_error")};
    }
    try {
      const ChatRequest request = read_chat_request(body);
      // The model is checked before the image is decoded, so a wrong model is a 404 even when the
      // image is broken.
      if (request.model != options.chat_model) {
        log_line = "[standin] chat -> 404 no model " + request.model;
        return {404,
                chat_error_body("model \"" + request.model + "\" not found", "not_found_error")};
      }
      const Scene scene = read_scene(request.image_bytes);
      std::string text;
      // Text that begins with the caption instruction gets the caption; "two plain sentences"
      // anywhere in it selects "long". Any other text is answered as a query.
      if (starts_with(request.text, k_caption_instruction)) {
        const bool long_caption = request.text.find("two plain sentences") != std::string::npos;
        text = caption_answer(scene, long_caption ? "long" : "normal").find("caption")->as_string();
      } else {
        text = query_answer(scene, request.text).find("answer")->as_string();
      }
      log_line = "[standin] chat " + std::to_string(scene.source_width) + "x" +
                 std::to_string(scene.source_height) + " " + shortened(request.text) + " -> " +
                 text;
      // The <think> block goes only into the reply content; log_line above already holds the bare
      // text.
      const std::string content = options.reasoning ? std::string(k_reasoning_block) + text : text;
      return {200, chat_completion(number, request.model, content)};
    } catch (const RequestError& error) {
      log_line = "[standin] chat -> 400 " + std::string(error.what());
      return {400, chat_error_body(error.what(), "invalid_request_error")};
    } catch (const tools::RgbImageError& error) {
      log_line = "[standin] chat -> 400 " + std::string(error.what());
      return {400, chat_error_body(error.what(), "invalid_request_error")};
    } catch (const std::exception& error) {
      log_line = "[standin] chat -> 500 " + std::string(error.what());
      return {500, chat_error_body(error.what(), "server_error")};
    }
  }

  void route_chat() {
    server.Post("/v1/chat/completions",
                [this](const httplib::Request& request, httplib::Response& response) {
                  std::string log_line;
                  const Reply reply = serve_chat(request.body, log_line);
                  response.status = reply.status;
                  // Only the periodic queue-full reply carries Retry-After.
                  if (reply.status == 503) {
                    response.set_header("Retry-After", "1");
                  }
                  response.set_content(to_json_text(reply.body), "application/json");
                  write_log(log_line);
                });
    // Lists exactly one model, options.chat_model, the only name serve_chat accepts.
    server.Get("/v1/models", [this](const httplib::Request&, httplib::Response& response) {
      const JsonValue list = JsonValue::object(
          {{"object", "list"},
           {"data", JsonValue::array({JsonValue::object({{"id", options.chat_model},
                                                         {"object", "model"},
                                                         {"owned_by", "lorvane-standin"}})})}});
      response.set_content(to_json_text(list), "application/json");
      write_log("[standin] models -> " + options.chat_model);
    });
  }

  // Requests that never reach an operation (unknown path, a form-encoded
  // body over the library's form limit) still get a JSON error and a log
  // line.
  void answer_unrouted(const httplib::Request& request, httplib::Response& response) {
    // A body that is already set, such as JSON written by a route handler, is kept as it is and
    // not logged a second time.
    if (!response.body.empty()) {
      return;
    }
    // Statuses other than 404 and 413 get a generic message, e.g. "HTTP 405".
    std::string message = "HTTP " + std::to_string(response.status);
    if (response.status == 404) {
      message = "no such operation: " + request.method + " " + request.path;
    } else if (response.status == 413) {
      message = "body too large; send it with Content-Type: application/json";
    }
    response.set_content(to_json_text(error_body(message)), "application/json");
    write_log("[standin] " + request.path + " -> " + std::to_string(response.status) + " " +
              message);
  }

  void route(StationOperation op) {
    // For example, detect is served at "/v1/detect".
    const std::string path = "/v1/" + std::string(operation_name(op));
    server.Post(path, [this, op](const httplib::Request& request, httplib::Response& response) {
      std::string log_line;
      const Reply reply = serve(op, request.body, log_line);
      response.status = reply.status;
      response.set_content(to_json_text(reply.body), "application/json");
      write_log(log_line);
    });
  }
};

// The chat routes and the operation routes are exclusive. The error handler keeps a raw Impl
// pointer, which stays valid for as long as m_impl owns the Impl.
StationServer::StationServer(const StationOptions& options, LogSink log)
    : m_impl(std::make_unique<Impl>()) {
  m_impl->options = options;
  m_impl->log = std::move(log);
  m_impl->server.set_payload_max_length(k_max_body_bytes);
  if (options.chat) {
    m_impl->route_chat();
  } else {
    for (const StationOperation op : {StationOperation::caption, StationOperation::detect,
                                      StationOperation::segment, StationOperation::query}) {
      m_impl->route(op);
    }
  }
  m_impl->server.set_error_handler(
      [impl = m_impl.get()](const httplib::Request& request, httplib::Response& response) {
        impl->answer_unrouted(request, response);
      });
  // Port 0 lets bind_to_any_port choose the port and return it. A failure from either bind leaves
  // port at or below 0, which the check below turns into a runtime_error.
  if (options.port == 0) {
    m_impl->port = m_impl->server.bind_to_any_port(options.host);
  } else if (m_impl->server.bind_to_port(options.host, options.port)) {
    m_impl->port = options.port;
  } else {
    m_impl->port = -1;
  }
  if (m_impl->port <= 0) {
    throw std::runtime_error("cannot listen on " + options.host + ":" +
                             std::to_string(options.port));
  }
}

// Calling stop here joins the serving thread before Impl is destroyed, because that thread uses
// Impl through a raw pointer.
StationServer::~StationServer() { stop(); }

int StationServer::port() const { return m_impl->port; }

// A second start while the thread is joinable does nothing. The loop checks every millisecond
// whether the server runs. If the thread finishes first, listening failed, so the thread is joined
// and start throws.
void StationServer::start() {
  if (m_impl->thread.joinable()) {
    return;
  }
  m_impl->finished = false;
  m_impl->thread = std::thread([impl = m_impl.get()] {
    impl->server.listen_after_bind();
    impl->finished = true;
  });
  while (!m_impl->server.is_running()) {
    if (m_impl->finished) {
      m_impl->thread.join();
      throw std::runtime_error("cannot serve on " + m_impl->options.host + ":" +
                               std::to_string(m_impl->port));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// After the join the thread is no longer joinable, so a second stop, or a stop without start,
// returns at once.
void StationServer::stop() {
  if (!m_impl->thread.joinable()) {
    return;
  }
  m_impl->server.stop();
  m_impl->thread.join();
}

}  // namespace lorvane::standin
