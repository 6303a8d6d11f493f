/*
 * Checks how provider error texts are sorted into passing failures, timeouts and unavailable
 * operations. Each case gives a message and the answers expected of is_transient, is_timeout and
 * says_unavailable. The phrases appear in mixed letter case, so a match that minded case would
 * fail here.
 */
#include <gtest/gtest.h>

#include "worker/providers/failure_kinds.hpp"

namespace lorvane {
namespace {

// One message and its expected kinds. In these cases a timeout is always transient as well, while
// an unavailable operation never is.
struct KindCase {
  const char* text;
  bool transient;
  bool timeout;
  bool unavailable;
};

TEST(FailureKinds, PhrasesMatchInAnyLetterCase) {
  const KindCase cases[] = {
      {"station caption failed: 503 Queue Is Full", true, false, false},
      {"station caption error: {'status': 'rejected'}", true, false, false},
      {"station query error: {'status': 'timeout'}", true, true, false},
      {"station caption request failed: Read timed out. (read timeout=180)", true, true, false},
      {"upstream TIMED OUT", true, true, false},
      {"station detect request failed: Failed to establish a new connection: Connection refused",
       true, false, false},
      {"HTTPConnectionPool: Max retries exceeded", true, false, false},
      {"station caption request failed: connection error: Remote end closed connection", true,
       false, false},
      {"station segment failed: 501 segmentation Not Available", false, false, true},
      {"segment is NOT SUPPORTED by this model", false, false, true},
      {"station caption failed: 500 model exploded", false, false, false},
      {"station caption request failed: Invalid URL '/v1/caption': No scheme supplied", false,
       false, false},
      {"", false, false, false},
  };
  for (const KindCase& c : cases) {
    // Only the text counts, since the error is built from it alone.
    const ProviderError error(c.text);
    EXPECT_EQ(is_transient(error), c.transient) << c.text;
    EXPECT_EQ(is_timeout(error), c.timeout) << c.text;
    EXPECT_EQ(says_unavailable(error), c.unavailable) << c.text;
  }
}

}  // namespace
}  // namespace lorvane
