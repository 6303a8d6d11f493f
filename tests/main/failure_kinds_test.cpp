/*
 * Tests how failure text is sorted into retryable kinds. Transient phrases are found in any letter
 * case, and timeout phrases are a narrower subset of them. Only a ProviderError has its message
 * searched; other exceptions never count as transient, whatever their words.
 */
#include <gtest/gtest.h>

#include "worker/main/failure_kinds.hpp"

#include <stdexcept>

#include "worker/providers/provider.hpp"

namespace lorvane {
namespace {

TEST(FailureKinds, TransientPhrasesMatchInAnyLetterCase) {
  // Each pair holds a failure message and whether it must count as transient: queue-full,
  // rejected, timeout, refused-connection and retry-exhaustion texts do, while an ordinary 500 and
  // a bad URL do not.
  const std::pair<const char*, bool> cases[] = {
      {"station caption failed: 503 Queue Is Full", true},
      {"station caption error: {'status': 'rejected'}", true},
      {"station query error: {'status': 'timeout'}", true},
      {"station caption request failed: Read timed out. (read timeout=180)", true},
      {"station detect request failed: Failed to establish a new connection: Connection refused", true},
      {"HTTPConnectionPool: Max retries exceeded", true},
      {"station caption request failed: connection error: Remote end closed connection", true},
      {"station caption failed: 500 model exploded", false},
      {"station caption request failed: Invalid URL '/v1/caption': No scheme supplied", false},
      {"", false},
  };
  for (const auto& [text, transient] : cases) {
    // Streaming the text names the failing case in the test output.
    EXPECT_EQ(has_transient_phrase(text), transient) << text;
  }
}

// Queue-full and refused-connection texts count as transient in the table above, yet neither is a
// timeout phrase.
TEST(FailureKinds, OnlyTimeoutsRetryALongCaption) {
  EXPECT_TRUE(has_timeout_phrase("Read TIMED OUT"));
  EXPECT_TRUE(has_timeout_phrase("{'status': 'timeout'}"));
  EXPECT_FALSE(has_timeout_phrase("queue is full"));
  EXPECT_FALSE(has_timeout_phrase("connection refused"));
}

TEST(FailureKinds, OnlyProviderErrorsAreReadForPhrases) {
  EXPECT_TRUE(is_transient_failure(ProviderError("station caption failed: 503 queue is full")));
  EXPECT_FALSE(is_transient_failure(ProviderError("station caption failed: 500 model exploded")));
  // File and database failures are not searched: their words decide nothing.
  EXPECT_FALSE(is_transient_failure(std::runtime_error("[Errno 2] No such file: 'connection refused.png'")));
  // Even words that match a transient phrase, such as the file name in the first of these, are
  // ignored outside a ProviderError.
  EXPECT_FALSE(is_transient_failure(std::runtime_error("database is locked")));
}

}  // namespace
}  // namespace lorvane
