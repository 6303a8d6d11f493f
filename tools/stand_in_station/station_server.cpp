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
#include "tools/stand_in_station/request_error.hpp"
#include "tools/stand_in_station/scene.hpp"
#include "tools/stand_in_station/station_answers.hpp"
#include "tools/stand_in_station/station_request.hpp"
#include "worker/common/json_writer.hpp"

namespace lorvane::standin {

namespace {

constexpr std::size_t k_max_body_bytes = 64 * 1024 * 1024;
constexpr std::size_t k_logged_argument_chars = 48;

struct Reply {
  int status = 200;
  JsonValue body;
};

JsonValue error_body(std::string message) {
  return JsonValue::object({{"error", std::move(message)}});
}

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
  if (const JsonValue* error = body.find("error"); error != nullptr && error->is_string()) {
    return error->as_string();
  }
  switch (op) {
    case StationOperation::caption:
      return body.find("caption")->as_string();
    case StationOperation::query:
      return body.find("answer")->as_string();
    case StationOperation::detect: {
      const std::size_t count = body.find("objects")->as_array().size();
      return std::to_string(count) + (count == 1 ? " box" : " boxes");
    }
    case StationOperation::segment: {
      const std::string& path = body.find("path")->as_string();
      const auto corners = std::count(path.begin(), path.end(), 'L') + 1;
      return "outline of " + std::to_string(corners) + " points";
    }
  }
  return {};
}

std::string shortened(const std::string& text) {
  return text.size() <= k_logged_argument_chars ? text : text.substr(0, k_logged_argument_chars) + "...";
}

}  // namespace

struct StationServer::Impl {
  StationOptions options;
  LogSink log;
  std::mutex log_mutex;
  std::atomic<std::int64_t> request_count{0};
  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::atomic<bool> finished{false};

  void write_log(const std::string& line) {
    const std::lock_guard<std::mutex> lock(log_mutex);
    log(line);
  }

  Reply serve(StationOperation op, const std::string& body, std::string& log_line) {
    const std::string name(operation_name(op));
    const std::int64_t number = ++request_count;
    if (options.delay_ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(options.delay_ms));
    }
    if (options.fail_every > 0 && number % options.fail_every == 0) {
      log_line = "[standin] " + name + " -> 503 queue is full";
      return {503, error_body("queue is full")};
    }
    try {
      const StationRequest request = read_station_request(op, body);
      const Scene scene = read_scene(request.image_bytes);
      Reply reply{200, answer(op, scene, request.argument)};
      log_line = "[standin] " + name + " " + std::to_string(scene.source_width) + "x" +
                 std::to_string(scene.source_height) +
                 (op == StationOperation::caption ? "" : " " + shortened(request.argument)) + " -> " +
                 answer_summary(op, reply.body);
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

  // Requests that never reach an operation (unknown path, a form-encoded
  // body over the library's form limit) still get a JSON error and a log
  // line.
  void answer_unrouted(const httplib::Request& request, httplib::Response& response) {
    if (!response.body.empty()) {
      return;
    }
    std::string message = "HTTP " + std::to_string(response.status);
    if (response.status == 404) {
      message = "no such operation: " + request.method + " " + request.path;
    } else if (response.status == 413) {
      message = "body too large; send it with Content-Type: application/json";
    }
    response.set_content(to_json_text(error_body(message)), "application/json");
    write_log("[standin] " + request.path + " -> " + std::to_string(response.status) + " " + message);
  }

  void route(StationOperation op) {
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

StationServer::StationServer(const StationOptions& options, LogSink log) : m_impl(std::make_unique<Impl>()) {
  m_impl->options = options;
  m_impl->log = std::move(log);
  m_impl->server.set_payload_max_length(k_max_body_bytes);
  for (const StationOperation op :
       {StationOperation::caption, StationOperation::detect, StationOperation::segment, StationOperation::query}) {
    m_impl->route(op);
  }
  m_impl->server.set_error_handler(
      [impl = m_impl.get()](const httplib::Request& request, httplib::Response& response) {
        impl->answer_unrouted(request, response);
      });
  if (options.port == 0) {
    m_impl->port = m_impl->server.bind_to_any_port(options.host);
  } else if (m_impl->server.bind_to_port(options.host, options.port)) {
    m_impl->port = options.port;
  } else {
    m_impl->port = -1;
  }
  if (m_impl->port <= 0) {
    throw std::runtime_error("cannot listen on " + options.host + ":" + std::to_string(options.port));
  }
}

StationServer::~StationServer() {
  stop();
}

int StationServer::port() const {
  return m_impl->port;
}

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
      throw std::runtime_error("cannot serve on " + m_impl->options.host + ":" + std::to_string(m_impl->port));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void StationServer::stop() {
  if (!m_impl->thread.joinable()) {
    return;
  }
  m_impl->server.stop();
  m_impl->thread.join();
}

}  // namespace lorvane::standin
