// The kinds of provider the worker can talk to, and the one spelling of each
// that LORVANE_PROVIDER takes: start-up chooses its client by the kind, the
// configuration check judges the setting by it, and the settings table lists
// the spellings as the setting's values.
//
// A name reads as a kind only when it is exactly that spelling (letter case
// counts, no white space): `provider_kind_named` gives nothing for any other
// text. Constant data; thread-safe.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace lorvane {

enum class ProviderKind {
  local_station,  // the Lorvane station: caption, detection, segmentation, questions
  huggingface,    // a hosted endpoint that can only caption
  openai_chat,    // a server of the OpenAI-style chat completions API
};

// Every kind, in the order the README and the check name them.
inline constexpr std::array<ProviderKind, 3> k_provider_kinds = {
    ProviderKind::local_station, ProviderKind::huggingface, ProviderKind::openai_chat};

// The spelling of every kind, in the order of `k_provider_kinds`.
inline constexpr std::array<std::string_view, 3> k_provider_kind_names = {
    "local_station", "huggingface", "openai_chat"};

// The setting's spelling of `kind`.
[[nodiscard]] constexpr std::string_view provider_kind_name(ProviderKind kind) {
  for (std::size_t i = 0; i < k_provider_kinds.size(); ++i) {
    if (k_provider_kinds[i] == kind) {
      return k_provider_kind_names[i];
    }
  }
  return {};
}

// The kind spelt `name`, or nothing when `name` is no kind's spelling.
[[nodiscard]] constexpr std::optional<ProviderKind> provider_kind_named(std::string_view name) {
  for (std::size_t i = 0; i < k_provider_kind_names.size(); ++i) {
    if (k_provider_kind_names[i] == name) {
      return k_provider_kinds[i];
    }
  }
  return std::nullopt;
}

}  // namespace lorvane
