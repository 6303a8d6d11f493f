/*
 * Checks that a default-built LorvaneProvider reports its model version as "unknown", and that
 * each of its four image operations (caption, detect, segment and query) throws a ProviderError
 * whose message names that operation as not implemented.
 */
#include "worker/providers/provider.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "worker/providers/image_payload_reuse.hpp"

namespace lorvane {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

TEST(LorvaneProvider, ModelVersionIsUnknown) {
  const LorvaneProvider provider;
  EXPECT_EQ(provider.model_version(), "unknown");
}

TEST(LorvaneProvider, OperationsFailAsNotImplemented) {
  PayloadReuse payloads;
  LorvaneProvider provider;
  // Each case pairs an operation's name with a call that discards its result; the name builds the
  // expected message and also labels a failing case.
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"caption", [&] { (void)provider.caption("a.png", "normal", payloads); }},
      {"detect", [&] { (void)provider.detect("a.png", "cat", payloads); }},
      {"segment", [&] { (void)provider.segment("a.png", "cat", payloads); }},
      {"query", [&] { (void)provider.query("a.png", "what?", payloads); }},
  };
  for (const auto& [op, call] : cases) {
    EXPECT_THAT(call, ThrowsMessage<ProviderError>(HasSubstr(op + " is not implemented"))) << op;
  }
}

}  // namespace
}  // namespace lorvane
