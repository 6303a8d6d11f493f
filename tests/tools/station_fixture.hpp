// A stand-in station serving in the test process on a free loopback port,
// with a client for it and the log lines it wrote.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/stand_in_station/station_server.hpp"
#include "worker/common/json_value.hpp"

namespace lorvane::test {

struct StationReplyText {
  int status = 0;
  std::string content_type;
  std::string body;
  JsonValue json;  // null when the body is not JSON
};

class StationFixture : public ::testing::Test {
 protected:
  explicit StationFixture(int fail_every = 0);

  // POSTs `body` as application/json to "/v1/{op}".
  StationReplyText post(const std::string& op, const std::string& body);
  // POSTs {"stream": false, `key`: `argument`, "image_url": data URL of `image`}.
  StationReplyText ask(const std::string& op, const std::string& key, const std::string& argument,
                       const std::string& image);
  std::vector<std::string> log_lines();
  int port() const { return m_server.port(); }

  static std::string png_data_url(const std::string& png);

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_log;
  standin::StationServer m_server;
};

}  // namespace lorvane::test
