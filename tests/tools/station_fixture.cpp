#include "tests/tools/station_fixture.hpp"

#include <glib.h>
#include <httplib.h>

#include "worker/common/json_reader.hpp"
#include "worker/common/json_writer.hpp"

namespace lorvane::test {

namespace {

// Port 0 leaves the choice of port to the server; tests then read the real one back through
// port().
standin::StationOptions free_port_options(int fail_every) {
  standin::StationOptions options;
  options.port = 0;
  options.fail_every = fail_every;
  return options;
}

}  // namespace

// The lambda captures this and writes to m_log. m_mutex and m_log are declared before m_server, so
// they are built before it and destroyed after it, and the callback never sees them gone.
StationFixture::StationFixture(int fail_every)
    : m_server(free_port_options(fail_every), [this](std::string_view line) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_log.emplace_back(line);
      }) {
  m_server.start();
}

StationReplyText StationFixture::post(const std::string& op, const std::string& body) {
  httplib::Client client("127.0.0.1", m_server.port());
  const httplib::Result result = client.Post(("/v1/" + op).c_str(), body, "application/json");
  // A transport failure, with no HTTP reply at all, throws rather than coming back as a reply with
  // status 0.
  if (!result) {
    throw std::runtime_error("request failed: " + httplib::to_string(result.error()));
  }
  StationReplyText reply{
      result->status, result->get_header_value("Content-Type"), result->body, {}};
  // Bodies that are not JSON, such as a truncated error page, keep json null so tests can still
  // assert on body and status.
  try {
    reply.json = parse_json(reply.body);
  } catch (const JsonParseError&) {
    reply.json = nullptr;
  }
  return reply;
}

StationReplyText StationFixture::ask(const std::string& op, const std::string& key,
                                     const std::string& argument, const std::string& image) {
  const JsonValue body =
      JsonValue::object({{"stream", false}, {key, argument}, {"image_url", png_data_url(image)}});
  return post(op, to_json_text(body));
}

std::vector<std::string> StationFixture::log_lines() {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_log;
}

std::string StationFixture::png_data_url(const std::string& png) {
  // g_base64_encode returns a newly allocated, NUL-terminated string, which is copied into url and
  // then released with g_free.
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size());
  std::string url = std::string("data:image/png;base64,") + encoded;
  g_free(encoded);
  return url;
}

}  // namespace lorvane::test
