/*
 * Exercises http_post and http_get against a local ScriptedStation, a refused loopback port and a
 * listener whose accept queue is full, checking what goes on the wire, what comes back and the
 * exact failure text of each transport problem. Failures are read from TransportError,
 * ResponseTooLarge and Interrupted messages, so the tests pin the wording callers classify by. The
 * CurlFailure case feeds describe_curl_failure hand-made codes and a context to cover failures a
 * loopback cannot produce.
 */
#include "worker/net/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <set>
#include <thread>

#include "tests/support/scripted_station.hpp"
#include "worker/common/interrupt.hpp"
#include "worker/net/curl_failure.hpp"

namespace lorvane::net {
namespace {

using test::ScriptedStation;
using test::StationReply;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::ThrowsMessage;

// Runs one POST that must fail in transport and returns the error text; on success it records a
// test failure and returns an empty string, so the caller's substring checks fail too. Any other
// exception type passes through.
std::string transport_failure(const std::string& url, const HttpOptions& options = {}) {
  try {
    (void)http_post(url, "{}", {"Content-Type: application/json"}, options);
  } catch (const TransportError& e) {
    return e.what();
  }
  ADD_FAILURE() << "no transport failure for " << url;
  return {};
}

// A 200 ms read limit makes a silent station fail quickly, and shows up as 0.2 in the message; the
// 5 s connect limit leaves ample room to connect on loopback.
HttpOptions short_read_wait() {
  HttpOptions options;
  options.connect_timeout = std::chrono::seconds(5);
  options.read_timeout = std::chrono::milliseconds(200);
  return options;
}

TEST(HttpClient, SendsJsonBodyWithItsLengthAndNoChunking) {
  ScriptedStation station;
  station.push_reply("/v1/caption", StationReply::json(R"({"caption": "x"})"));
  const std::string body = R"({"stream": false, "length": "normal"})";

  const HttpResponse response =
      http_post(station.url("/v1/caption"), body, {"Content-Type: application/json"});

  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, R"({"caption": "x"})");
  const auto requests = station.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/caption");
  EXPECT_EQ(request.version, "HTTP/1.1");
  EXPECT_EQ(request.body, body);
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header_count("Content-Type"), 1u);
  // A Content-Length equal to the body size, with no Transfer-Encoding and no Expect header, means
  // the body was sent in one piece without chunking or a 100-continue wait.
  EXPECT_EQ(request.header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(request.header("Transfer-Encoding"), std::nullopt);
  EXPECT_EQ(request.header("Expect"), std::nullopt);
}

TEST(HttpClient, SendsRawBytesUnchangedAndCanDropContentType) {
  ScriptedStation station;
  // Built with an explicit length so the NUL bytes stay in the body; the same 17 must come back as
  // Content-Length.
  const std::string bytes("\x89PNG\r\n\x1a\n\0\xff\xfe tail", 17);

  (void)http_post(station.url("/hf"), bytes, {"Authorization: Bearer t0k", "Content-Type:"});

  const auto requests = station.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, bytes);
  EXPECT_EQ(requests[0].header("Content-Length"), "17");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer t0k");
  // The bare "Content-Type:" header removes the header instead of sending it with an empty value.
  EXPECT_EQ(requests[0].header("Content-Type"), std::nullopt);
}

TEST(HttpClient, SendsEmptyBodyWithZeroLength) {
  ScriptedStation station;

  (void)http_post(station.url("/empty"), "", {});

  const auto requests = station.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[0].header("Content-Length"), "0");
}

TEST(HttpClient, ReturnsEveryStatusWithItsBody) {
  ScriptedStation station;
  // Every status, including 302 and the server errors, comes back as a response with its body
  // rather than as an exception.
  for (const int status : {200, 302, 404, 500, 503}) {
    const std::string body = "body of " + std::to_string(status);
    station.push_reply("/s", StationReply::text(body, status));

    const HttpResponse response = http_post(station.url("/s"), "{}", {});

    EXPECT_EQ(response.status, status);
    EXPECT_EQ(response.body, body);
  }
}

TEST(HttpClient, BodyOverTheLimitIsCutOff) {
  ScriptedStation station;
  HttpOptions options;
  // 100000 is one byte below the first /big reply, far below the 4 MiB (4 << 20) chunked one, and
  // exactly the size of both /fits replies.
  options.max_body_bytes = 100000;
  // A length that says too much, and a body without a length that grows too
  // long while it arrives.
  station.push_reply("/big", StationReply::json(std::string(100001, 'x')));
  station.push_reply("/big", StationReply::chunked(std::string(4 << 20, 'x')));
  // The two /big replies are taken in push order: first the declared Content-Length of 100001,
  // then the chunked body with no length.
  for (int i = 0; i < 2; ++i) {
    std::string text;
    try {
      (void)http_post(station.url("/big"), "{}", {}, options);
      ADD_FAILURE() << "no failure";
    } catch (const ResponseTooLarge& e) {
      text = e.what();
    }
    EXPECT_THAT(text,
                HasSubstr("is larger than the limit of 100000 bytes; the transfer was aborted"));
  }
  // Exactly the limit, with or without a length, is a response.
  station.push_reply("/fits", StationReply::json(std::string(100000, 'y')));
  station.push_reply("/fits", StationReply::chunked(std::string(100000, 'y')));
  EXPECT_EQ(http_post(station.url("/fits"), "{}", {}, options).body.size(), 100000u);
  EXPECT_EQ(http_post(station.url("/fits"), "{}", {}, options).body.size(), 100000u);
  // The default limit is 16 << 20 = 16777216 bytes, i.e. 16 MiB.
  EXPECT_EQ(HttpOptions{}.max_body_bytes, std::size_t{16} << 20);
}

// A header line longer than libcurl takes ends the request; the failure says
// so rather than naming memory, and reads as nothing passing.
TEST(HttpClient, HeaderLineOverLibcurlsLimitIsNamed) {
  ScriptedStation station;
  station.push_reply("/h",
                     StationReply::json("{}").with_header("X-Huge", std::string(1 << 20, 'h')));
  std::string text;
  try {
    (void)http_post(station.url("/h"), "{}", {});
    ADD_FAILURE() << "no failure";
  } catch (const TransportError& e) {
    text = e.what();
  }
  // The message names the station's actual port, and must not read like a timeout or a connection
  // error.
  EXPECT_THAT(text, StartsWith("Response from 127.0.0.1:" + std::to_string(station.port()) +
                               " has a header line longer than libcurl takes"));
  EXPECT_THAT(text, Not(HasSubstr("timed out")));
  EXPECT_THAT(text, Not(HasSubstr("connection error")));
}

TEST(HttpClient, OpensOneConnectionPerRequest) {
  ScriptedStation station;
  for (int i = 0; i < 3; ++i) {
    (void)http_post(station.url("/a"), "{}", {});
  }

  // The station records each request's client port; three distinct ports mean three separate TCP
  // connections, so no connection was reused.
  std::set<int> peer_ports;
  for (const auto& request : station.requests()) {
    peer_ports.insert(request.peer_port);
  }
  EXPECT_EQ(peer_ports.size(), 3u);
}

TEST(HttpClient, RefusedConnectionFailsToEstablishConnection) {
  const int port = test::closed_loopback_port();

  const std::string text = transport_failure("http://127.0.0.1:" + std::to_string(port) + "/x");

  // The text carries both the generic phrase and the system's reason for the refusal.
  EXPECT_THAT(text, HasSubstr("Failed to establish a new connection"));
  EXPECT_THAT(text, HasSubstr("Connection refused"));
}

TEST(HttpClient, StationThatNeverAnswersTimesOut) {
  ScriptedStation station;
  station.set_default_reply("/slow", StationReply::never_answer());

  const std::string text = transport_failure(station.url("/slow"), short_read_wait());

  EXPECT_THAT(text, HasSubstr("Read timed out"));
  EXPECT_THAT(text, HasSubstr("(read timeout=0.2)"));
  // Exactly one request reached /slow, so the read timeout was not followed by a retry.
  EXPECT_EQ(station.requests_to("/slow").size(), 1u);
}

// A listener whose accept queue is full: further connection attempts get no
// answer at all, so connecting times out.
class FullBacklogListener {
 public:
  FullBacklogListener() {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    // The zero port in the zeroed address lets the system pick a free one, read back by
    // getsockname; a backlog of 0 keeps the accept queue as short as the system allows.
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(m_listener, 0) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot listen");
    }
    m_port = ntohs(address.sin_port);
    // Fill the queue with connections nobody accepts.
    for (int i = 0; i < 2; ++i) {
      // Non-blocking, so connect returns at once instead of waiting; its result is ignored since
      // the attempt may still be in progress.
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), size);
      m_fillers.push_back(fd);
    }
    // The pause lets the filler connections settle in the queue before a test connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Closes every descriptor this object opened: the fillers first, then the listener.
  ~FullBacklogListener() {
    for (const int fd : m_fillers) {
      ::close(fd);
    }
    ::close(m_listener);
  }
  FullBacklogListener(const FullBacklogListener&) = delete;
  FullBacklogListener& operator=(const FullBacklogListener&) = delete;

  [[nodiscard]] int port() const { return m_port; }

 private:
  int m_listener = -1;
  int m_port = 0;
  std::vector<int> m_fillers;
};

TEST(HttpClient, ConnectionThatCannotOpenTimesOut) {
  const FullBacklogListener listener;
  HttpOptions options;
  options.connect_timeout = std::chrono::milliseconds(300);

  const std::string text =
      transport_failure("http://127.0.0.1:" + std::to_string(listener.port()) + "/x", options);

  // The 300 ms connect limit is rendered as 0.3 in the message.
  EXPECT_THAT(text, HasSubstr("timed out. (connect timeout=0.3)"));
}

TEST(HttpClient, ConnectionClosedBeforeAnyAnswerIsConnectionError) {
  ScriptedStation station;
  station.push_reply("/c", StationReply::close_without_answer());

  const std::string text = transport_failure(station.url("/c"));

  // Both closing cases must begin with "connection error: "; a close before any answer also
  // carries its own wording.
  EXPECT_THAT(text, StartsWith("connection error: "));
  EXPECT_THAT(text, HasSubstr("Remote end closed connection without response"));
}

TEST(HttpClient, ConnectionClosedMidResponseIsConnectionError) {
  ScriptedStation station;
  station.push_reply("/c", StationReply::close_mid_body(R"({"caption": "a long caption"})"));

  const std::string text = transport_failure(station.url("/c"));

  EXPECT_THAT(text, StartsWith("connection error: "));
}

TEST(HttpClient, UnusableUrlIsInvalidUrl) {
  const int port = test::closed_loopback_port();
  // No scheme, empty, no host, host and port only, and a non-HTTP scheme: each must fail as an
  // invalid URL, and none may read as a timeout or a connection failure.
  for (const std::string& url :
       {std::string("/v1/caption"), std::string(""), std::string("http://"),
        "127.0.0.1:" + std::to_string(port) + "/v1/caption",
        "ftp://127.0.0.1:" + std::to_string(port) + "/x"}) {
    const std::string text = transport_failure(url);

    EXPECT_THAT(text, StartsWith("Invalid URL '" + url + "': ")) << url;
    for (const char* phrase : {"timed out", "Failed to establish", "connection error"}) {
      EXPECT_THAT(text, Not(HasSubstr(phrase))) << text;
    }
  }
}

// Keeps what a GET delivers.
class RecordingSink final : public ResponseSink {
 public:
  void header(std::string_view name, std::string_view value) override {
    headers.emplace_back(name, value);
  }
  void body(std::string_view bytes) override { received += bytes; }
  // Only the last reported pair is kept; the initial {-1, -1} shows whether progress was reported
  // at all.
  void progress(std::int64_t now, std::int64_t expected) override {
    last_progress = {now, expected};
  }

  std::vector<std::pair<std::string, std::string>> headers;
  std::string received;
  std::pair<std::int64_t, std::int64_t> last_progress{-1, -1};
};

TEST(HttpClient, GetStreamsHeadersBodyAndProgressToTheSink) {
  ScriptedStation station;
  const std::string body(300000, 'x');
  station.push_reply("/file", StationReply::text(body, 200));
  station.push_reply("/missing", StationReply::text("not here", 404));
  HttpOptions options;
  options.user_agent = "lorvane-worker";

  RecordingSink sink;
  EXPECT_EQ(http_get(station.url("/file"), sink, options), 200);

  EXPECT_EQ(sink.received, body);
  EXPECT_THAT(sink.headers, ::testing::Contains(std::pair<std::string, std::string>(
                                "Content-Length", std::to_string(body.size()))));
  // The final progress pair is the body size twice: all 300000 bytes received of 300000 expected.
  EXPECT_EQ(sink.last_progress, (std::pair<std::int64_t, std::int64_t>(body.size(), body.size())));
  const auto requests = station.requests_to("/file");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("User-Agent"), "lorvane-worker");

  RecordingSink missing;
  // A 404 comes back as the status, with its body still streamed to the sink.
  EXPECT_EQ(http_get(station.url("/missing"), missing), 404);
  EXPECT_EQ(missing.received, "not here");
}

TEST(HttpClient, WhatASinkThrowsEndsTheTransferUnchanged) {
  class Refusing final : public ResponseSink {
   public:
    // Only body is overridden, so header and progress use ResponseSink's own definitions.
    void body(std::string_view) override { throw std::length_error("too much for the sink"); }
  };
  ScriptedStation station;
  station.push_reply("/file", StationReply::text(std::string(100000, 'y'), 200));
  Refusing sink;

  // The sink's own exception type and message must leave http_get as thrown, not wrapped in a
  // TransportError.
  EXPECT_THAT([&] { (void)http_get(station.url("/file"), sink); },
              ThrowsMessage<std::length_error>(::testing::StrEq("too much for the sink")));
}

TEST(HttpClient, GetFailsLikePost) {
  const int port = test::closed_loopback_port();
  RecordingSink sink;
  try {
    (void)http_get("http://127.0.0.1:" + std::to_string(port) + "/x", sink);
    ADD_FAILURE() << "no transport failure";
  } catch (const TransportError& e) {
    EXPECT_THAT(e.what(), HasSubstr("Failed to establish a new connection"));
  }
}

TEST(HttpClient, InterruptEndsAWaitingRequestOfEitherMethod) {
  const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> methods = {
      {"POST", [](const std::string& url) { (void)http_post(url, "{}", {}); }},
      {"GET",
       [](const std::string& url) {
         RecordingSink sink;
         (void)http_get(url, sink);
       }},
  };
  for (const auto& [method, call] : methods) {
    ScriptedStation station;
    station.set_default_reply("/slow", StationReply::never_answer());
    // The interrupt state is cleared before and after each method, so one method's SIGINT cannot
    // end the other's request or later tests.
    reset_interrupt_for_tests();
    std::thread interrupter([&] {
      (void)station.wait_for_requests(1, std::chrono::seconds(30));
      request_interrupt(SIGINT);
    });

    try {
      call(station.url("/slow"));
      ADD_FAILURE() << method << ": the request was not interrupted";
    } catch (const Interrupted& interrupted) {
      // The signal given to request_interrupt comes back as the exception's signal_number.
      EXPECT_EQ(interrupted.signal_number, SIGINT) << method;
    }
    // Joined before the reset, so the interrupter has finished before the state is cleared.
    interrupter.join();
    reset_interrupt_for_tests();
  }
}

TEST(HttpClient, BodyTextReplacesInvalidUtf8) {
  // Each pair is raw body bytes and the expected text: valid UTF-8 passes unchanged, and each
  // invalid part becomes the three-byte replacement character. A truncated sequence yields one
  // replacement even before a following ASCII byte, while a surrogate, an overlong form or a value
  // above U+10FFFF yields one per byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"cut \xe2\x82", "cut \xef\xbf\xbd"},                      // truncated sequence: one
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate: each byte
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // > U+10FFFF
      {"\xe2\x82"
       "x",
       "\xef\xbf\xbd"
       "x"},
  };
  for (const auto& [bytes, text] : cases) {
    // The response is built directly, with status 200, the bytes as body and three empty strings;
    // no request is made.
    EXPECT_EQ((HttpResponse{200, bytes, "", "", ""}.body_text()), text) << bytes;
  }
}

// Failures that loopback tests cannot provoke, described in the words
// callers classify by.
TEST(CurlFailure, DescribesEachKindOfFailure) {
  // A URL, its host and port, then two 180-second durations; host and port appear in most expected
  // messages, and the timeout cases show 180.
  const CurlRequestContext context{"https://station.example:8443/v1/caption", "station.example",
                                   "8443", std::chrono::seconds(180), std::chrono::seconds(180)};
  struct Case {
    CURLcode code;
    bool connected;
    const char* text;
  };
  // CURLE_OPERATION_TIMEDOUT alone gives a connect timeout when connected is false and a read
  // timeout when true, so connected decides which phase is named.
  const std::vector<Case> cases = {
      {CURLE_COULDNT_RESOLVE_HOST, false,
       "Failed to establish a new connection to station.example:8443: Name or service not known "
       "(detail from libcurl)"},
      {CURLE_OPERATION_TIMEDOUT, false,
       "Connection to station.example:8443 timed out. (connect timeout=180)"},
      {CURLE_OPERATION_TIMEDOUT, true,
       "Read timed out from station.example:8443. (read timeout=180)"},
      {CURLE_RECV_ERROR, true, "connection error: Connection aborted: detail from libcurl"},
      {CURLE_SEND_ERROR, true,
       "connection error: Connection aborted while sending the request: detail from libcurl"},
      {CURLE_PEER_FAILED_VERIFICATION, false,
       "TLS failure with station.example:8443: detail from libcurl"},
      {CURLE_URL_MALFORMAT, false,
       "Invalid URL 'https://station.example:8443/v1/caption': detail from libcurl"},
  };
  for (const auto& c : cases) {
    CurlFailure failure;
    failure.code = c.code;
    failure.connected = c.connected;
    // The same detail goes into every case; it ends most expected messages, sits in parentheses
    // after the resolve failure, and is absent from both timeout messages.
    failure.detail = "detail from libcurl";
    EXPECT_EQ(describe_curl_failure(failure, context), c.text) << c.code;
  }
}

}  // namespace
}  // namespace lorvane::net
