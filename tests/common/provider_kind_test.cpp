#include "worker/common/provider_kind.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "worker/common/settings_table.hpp"

namespace lorvane {
namespace {

TEST(ProviderKind, EveryKindRoundTripsThroughItsOneSpelling) {
  std::set<std::string_view> spellings;
  for (const ProviderKind kind : k_provider_kinds) {
    const std::string_view name = provider_kind_name(kind);
    EXPECT_FALSE(name.empty()) << static_cast<int>(kind);
    EXPECT_TRUE(spellings.insert(name).second) << name;
    EXPECT_EQ(provider_kind_named(name), kind) << name;
  }
  EXPECT_EQ(spellings.size(), k_provider_kind_names.size());
}

// The setting names a kind only in its exact spelling: start-up refuses the
// rest, and the check with it.
TEST(ProviderKind, OnlyTheExactSpellingNamesAKind) {
  const char* const not_kinds[] = {
      "",       "HuggingFace", "LOCAL_STATION", " local_station", "openai_chat ",
      "openai", "station",     "local-station"};
  for (const char* name : not_kinds) {
    EXPECT_EQ(provider_kind_named(name), std::nullopt) << "'" << name << "'";
  }
}

// LORVANE_PROVIDER's default and values are the kinds' spellings, and the
// table's reader gives the kind.
TEST(ProviderKind, TheSettingTakesTheKindsSpellings) {
  const std::span<const std::string_view> values = setting::k_provider.values;
  EXPECT_EQ(
      std::vector<std::string_view>(values.begin(), values.end()),
      std::vector<std::string_view>(k_provider_kind_names.begin(), k_provider_kind_names.end()));
  EXPECT_EQ(setting_provider_kind(MapSettings()), ProviderKind::local_station);
  for (const ProviderKind kind : k_provider_kinds) {
    const MapSettings settings({{"LORVANE_PROVIDER", std::string(provider_kind_name(kind))}});
    EXPECT_EQ(setting_provider_kind(settings), kind) << provider_kind_name(kind);
  }
  EXPECT_EQ(setting_provider_kind(MapSettings{{{"LORVANE_PROVIDER", ""}}}), std::nullopt);
}

}  // namespace
}  // namespace lorvane
