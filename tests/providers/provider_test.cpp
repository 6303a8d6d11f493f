#include "worker/providers/provider.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace lorvane {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

TEST(LorvaneProvider, ModelVersionIsUnknown) {
  const LorvaneProvider provider;
  EXPECT_EQ(provider.model_version(), "unknown");
}

TEST(LorvaneProvider, OperationsFailAsNotImplemented) {
  LorvaneProvider provider;
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"caption", [&] { (void)provider.caption("a.png", "normal"); }},
      {"detect", [&] { (void)provider.detect("a.png", "cat"); }},
      {"segment", [&] { (void)provider.segment("a.png", "cat"); }},
      {"query", [&] { (void)provider.query("a.png", "what?"); }},
  };
  for (const auto& [op, call] : cases) {
    EXPECT_THAT(call, ThrowsMessage<ProviderError>(HasSubstr(op + " is not implemented"))) << op;
  }
}

}  // namespace
}  // namespace lorvane
