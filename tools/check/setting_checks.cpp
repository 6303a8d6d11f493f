/*
 * Checks each setting the worker reads, in the worker's own order, and adds one finding per
 * setting to the report under the area "setting". check_settings builds a Seen (definition, name,
 * raw value) for each definition except the database path. It then calls the Checker that
 * checker_of picks: one registered by name in setting_checkers(), or else a generic one chosen by
 * the setting's form. Checkers for provider-specific settings ask which provider is configured,
 * and report a setting another provider uses as "not read". Last, any LORVANE_ name the worker
 * does not know is reported, with the nearest known name when it is close.
 */
#include "tools/check/setting_checks.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <span>

#include "worker/common/json_writer.hpp"
#include "worker/common/provider_kind.hpp"
#include "worker/common/settings.hpp"
#include "worker/common/settings_table.hpp"
#include "worker/common/text.hpp"
#include "worker/providers/local_station_provider.hpp"

namespace lorvane::ops {

namespace {

// Every finding added through add() is filed under this area.
constexpr const char* k_area = "setting";
// Threshold for a "note" on sleeps and back-off caps; exactly 3600 is still ok.
constexpr double k_long_sleep_seconds = 3600;

// Words an operator writes meaning off, or on (lower-cased): a switch reads
// them as its default quietly when they say its default, and any other word
// that does not flip it is a problem.
constexpr std::string_view k_off_words[] = {"0", "false", "no", "off", "n"};
constexpr std::string_view k_on_words[] = {"1", "true", "yes", "on", "y"};

// Compares after lower-casing but without trimming, so "OFF" matches and " off" does not.
bool says(std::span<const std::string_view> words, const std::string& value) {
  return std::find(std::begin(words), std::end(words), to_lower(value)) != std::end(words);
}

// "a, b or c".
std::string one_of_words(std::span<const std::string_view> words) {
  // {"1","true","yes"} gives "1, true or yes"; one word gives just that word; none gives "".
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    out += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + std::string(words[i]);
  }
  return out;
}

// One setting as the check sees it: its definition and its raw value
// (nothing when unset).
struct Seen {
  // A reference, so a Seen must not outlive its definition; check_settings builds each one as a
  // temporary for a single call.
  const SettingDefinition& definition;
  std::string name;
  // nullopt when the setting is absent, "" when it is present but empty; several checkers treat
  // these two differently.
  std::optional<std::string> raw;
  [[nodiscard]] std::string fallback() const { return std::string(definition.fallback); }
  [[nodiscard]] bool empty_is_default() const {
    return definition.empty == EmptyValue::means_default;
  }
};

using Checker = std::function<void(const SettingsSource&, const Seen&, CheckReport&)>;

// With fallback "5": unset shows "(unset: 5)", empty shows "(empty)", anything else is shown as
// given.
std::string shown(const Seen& seen, std::string_view fallback) {
  if (!seen.raw) {
    return fallback.empty() ? "(unset)" : "(unset: " + std::string(fallback) + ")";
  }
  return seen.raw->empty() ? "(empty)" : *seen.raw;
}

void add(CheckReport& report, const Seen& seen, std::string value, Verdict verdict,
         std::string detail, Effect effect = Effect::stops_or_fails) {
  report.add(k_area, seen.name, std::move(value), verdict, std::move(detail), effect);
}

// Decimal seconds that the worker sleeps: `when` says when a value that does
// not parse stops it, `when_slept` when one it cannot sleep does.
Checker seconds(std::string when, std::string when_slept) {
  // An unset value is judged as its fallback text. An empty value is not replaced and goes to the
  // parser as it is.
  return [=](const SettingsSource&, const Seen& seen, CheckReport& report) {
    const std::string fallback = seen.fallback();
    const std::string text = seen.raw.value_or(fallback);
    double value = 0;
    try {
      value = parse_decimal_seconds(seen.name, text);
    } catch (const SettingError& e) {
      add(report, seen, shown(seen, fallback), Verdict::problem,
          std::string(e.what()) + ": the worker would stop " + when);
      return;
    }
    // NaN, negative and infinite values parse but cannot be slept. "3600" is ok, while "3601" gets
    // a note for being over an hour.
    if (std::isnan(value) || value < 0 || std::isinf(value)) {
      add(report, seen, shown(seen, fallback), Verdict::problem,
          "parses as " + format_json_double(value) +
              ", which cannot be slept: the worker would stop " + when_slept);
    } else if (value > k_long_sleep_seconds) {
      add(report, seen, shown(seen, fallback), Verdict::note,
          format_json_double(value) + " seconds is over an hour");
    } else {
      add(report, seen, shown(seen, fallback), Verdict::ok, format_json_double(value) + " seconds");
    }
  };
}

// What a value that leaves an on-switch off although it says nothing of off
// is told.
std::string counts_as_off(const Seen& seen) {
  return "counts as off: only " + one_of_words(seen.definition.values) +
         " (any letter case) turn this switch on";
}

Checker on_switch() {
  return [](const SettingsSource&, const Seen& seen, CheckReport& report) {
    const std::string value = shown(seen, seen.definition.shown_default.view());
    // Unset reads "off", the default. A set value that parse_on_switch accepts reads "on".
    if (!seen.raw || parse_on_switch(*seen.raw)) {
      add(report, seen, value, Verdict::ok, seen.raw ? "on" : "off");
      return;
    }
    // Empty or an off word is the default said plainly; any other word, such as "enabled",
    // silently leaves the switch off, so it is reported as misread.
    if (seen.raw->empty() || says(k_off_words, *seen.raw)) {
      add(report, seen, value, Verdict::ok, "off");
    } else {
      add(report, seen, value, Verdict::problem, counts_as_off(seen), Effect::misread);
    }
  };
}

Checker off_switch() {
  return [](const SettingsSource&, const Seen& seen, CheckReport& report) {
    const std::string value = shown(seen, seen.definition.shown_default.view());
    // A set value that parse_off_switch rejects turns the switch off. Unset, empty or an on word
    // keeps it on; any other word is reported as misread.
    if (seen.raw && !parse_off_switch(*seen.raw)) {
      add(report, seen, value, Verdict::ok, "off");
      return;
    }
    if (!seen.raw || seen.raw->empty() || says(k_on_words, *seen.raw)) {
      add(report, seen, value, Verdict::ok, "on");
    } else {
      add(report, seen, value, Verdict::problem,
          "counts as on: only exactly " + one_of_words(seen.definition.values) +
              " turn this switch off",
          Effect::misread);
    }
  };
}

// A whole number, an empty value taken as the module that reads it takes it.
// `judge` adds a verdict on the parsed value.
using NumberJudge = std::function<std::pair<Verdict, std::string>(std::int64_t)>;

// judged_effect applies to whatever verdict judge returns, ok included.
Checker whole_number(std::string when, NumberJudge judge, Effect judged_effect = Effect::misread) {
  return [=](const SettingsSource&, const Seen& seen, CheckReport& report) {
    const std::string fallback = seen.fallback();
    std::string text = seen.raw.value_or(fallback);
    // Only a definition marked means_default turns "" into the fallback. For the others, ""
    // reaches parse_whole_number as it is.
    if (seen.empty_is_default() && text.empty()) {
      text = fallback;
    }
    std::int64_t value = 0;
    try {
      value = parse_whole_number(seen.name, text);
    } catch (const SettingError& e) {
      add(report, seen, shown(seen, fallback), Verdict::problem,
          std::string(e.what()) + ": " + when);
      return;
    }
    // judge gets the parsed value, after the empty-value rule above, and decides the verdict and
    // its wording.
    auto [verdict, detail] = judge(value);
    add(report, seen, shown(seen, fallback), verdict, detail, judged_effect);
  };
}

// A text compared after lower-casing (not trimmed) with the values its
// definition knows.
Checker one_of(std::string otherwise, Verdict verdict_otherwise,
               Effect effect_otherwise = Effect::misread) {
  return [=](const SettingsSource&, const Seen& seen, CheckReport& report) {
    const std::string fallback = seen.fallback();
    std::string value = seen.raw.value_or(fallback);
    if (seen.empty_is_default() && value.empty()) {
      value = fallback;
    }
    // Matching ignores letter case but not surrounding spaces. A match is reported in lower case,
    // so "Short" shows as "short".
    const std::string lowered = to_lower(value);
    const std::span<const std::string_view> words = seen.definition.values;
    if (std::find(words.begin(), words.end(), lowered) != words.end()) {
      add(report, seen, shown(seen, fallback), Verdict::ok, lowered);
      return;
    }
    std::string known;
    for (const std::string_view word : words) {
      known += (known.empty() ? "" : ", ") + std::string(word);
    }
    add(report, seen, shown(seen, fallback), verdict_otherwise,
        "not one of " + known + ": " + otherwise, effect_otherwise);
  };
}

// Lets provider-specific checkers report an unused setting as ok ("not read") instead of judging a
// value nobody reads.
bool uses_provider(const SettingsSource& settings, ProviderKind kind) {
  return setting_provider_kind(settings) == kind;
}

std::string kind_name(ProviderKind kind) { return std::string(provider_kind_name(kind)); }

// The finding of a setting that only another provider reads.
std::string not_read(ProviderKind kind) {
  return "not read: the provider is not " + kind_name(kind);
}

void check_provider(const SettingsSource&, const Seen& seen, CheckReport& report) {
  // An empty value is not replaced by the fallback here, so an empty provider is judged as the
  // name "".
  const std::string value = seen.raw.value_or(seen.fallback());
  if (provider_kind_named(value)) {
    add(report, seen, shown(seen, seen.fallback()), Verdict::ok, value);
  } else {
    add(report, seen, shown(seen, seen.fallback()), Verdict::problem,
        "Unknown " + seen.name + "=" + value + ": the worker would stop at start-up (" +
            one_of_words(seen.definition.values) + ")");
  }
}

void check_endpoint(const SettingsSource& settings, const Seen& seen, CheckReport& report) {
  const std::string k_default = seen.fallback();
  if (!uses_provider(settings, ProviderKind::local_station)) {
    add(report, seen, shown(seen, k_default), Verdict::ok, not_read(ProviderKind::local_station));
    return;
  }
  // The address is taken from LocalStationProvider::endpoint(), so the finding shows the address
  // the provider itself would use, not the raw text.
  const std::string endpoint =
      LocalStationProvider(seen.raw.value_or(k_default), settings).endpoint();
  const std::string lowered = to_lower(endpoint);
  if (!starts_with(lowered, "http://") && !starts_with(lowered, "https://")) {
    add(report, seen, shown(seen, k_default), Verdict::problem,
        "the station's address must begin with http:// or https://, as in " + k_default);
  } else {
    add(report, seen, shown(seen, k_default), Verdict::ok,
        "requests go to " + endpoint + "/v1/...");
  }
}

// HF_ENDPOINT_URL and HF_TOKEN: required with the hosted endpoint.
Checker hosted_required(bool secret) {
  return [secret](const SettingsSource& settings, const Seen& seen, CheckReport& report) {
    std::string value = shown(seen, "");
    // For the token only the length is shown, never the value: a 37-character token shows "(set,
    // 37 characters)".
    if (secret && seen.raw && !seen.raw->empty()) {
      value = "(set, " + std::to_string(seen.raw->size()) + " characters)";
    }
    if (!uses_provider(settings, ProviderKind::huggingface)) {
      add(report, seen, value, Verdict::ok, not_read(ProviderKind::huggingface));
    } else if (!seen.raw) {
      add(report, seen, value, Verdict::problem,
          seen.name + " is required when " + std::string(setting::k_provider.name) + "=" +
              kind_name(ProviderKind::huggingface) + ": the worker would stop at start-up");
    } else if (seen.raw->empty()) {
      add(report, seen, value, Verdict::problem,
          "empty: every request to the hosted endpoint would fail");
    } else {
      add(report, seen, value, Verdict::ok, "set");
    }
  };
}

// The chat server's settings, read only with openai_chat.

void check_chat_url(const SettingsSource& settings, const Seen& seen, CheckReport& report) {
  const std::string fallback = seen.fallback();
  std::string url = seen.raw.value_or(fallback);
  // Here an empty value counts as unset, unlike most settings above.
  if (url.empty()) {
    url = fallback;
  }
  if (!uses_provider(settings, ProviderKind::openai_chat)) {
    add(report, seen, shown(seen, fallback), Verdict::ok, not_read(ProviderKind::openai_chat));
    return;
  }
  const std::string lowered = to_lower(url);
  if (!starts_with(lowered, "http://") && !starts_with(lowered, "https://")) {
    add(report, seen, shown(seen, fallback), Verdict::problem,
        "the chat server's address must begin with http:// or https://, as in " + fallback);
    return;
  }
  while (!url.empty() && url.back() == '/') {
    url.pop_back();
  }
  add(report, seen, shown(seen, fallback), Verdict::ok,
      "requests go to " + url + "/chat/completions");
}

void check_chat_model(const SettingsSource& settings, const Seen& seen, CheckReport& report) {
  const std::string value = shown(seen, "");
  if (!uses_provider(settings, ProviderKind::openai_chat)) {
    add(report, seen, value, Verdict::ok, not_read(ProviderKind::openai_chat));
  } else if (!seen.raw) {
    add(report, seen, value, Verdict::problem,
        seen.name + " is required when " + std::string(setting::k_provider.name) + "=" +
            kind_name(ProviderKind::openai_chat) + ": the worker would stop at start-up");
  } else if (trim(*seen.raw).empty()) {
    add(report, seen, value, Verdict::problem, "blank: the worker would stop at start-up");
  } else {
    add(report, seen, value, Verdict::ok,
        "results are labelled " + kind_name(ProviderKind::openai_chat) + ":" + *seen.raw +
            " (see the model list below)");
  }
}

void check_chat_token(const SettingsSource& settings, const Seen& seen, CheckReport& report) {
  // Never a problem: with or without a token the worker can send requests, and only the token's
  // length is shown.
  const std::string value = seen.raw && !seen.raw->empty()
                                ? "(set, " + std::to_string(seen.raw->size()) + " characters)"
                                : shown(seen, "");
  if (!uses_provider(settings, ProviderKind::openai_chat)) {
    add(report, seen, value, Verdict::ok, not_read(ProviderKind::openai_chat));
  } else if (!seen.raw || seen.raw->empty()) {
    add(report, seen, value, Verdict::ok, "no token: requests carry no Authorization header");
  } else {
    add(report, seen, value, Verdict::ok, "sent as a bearer token");
  }
}

void check_chat_timeout(const SettingsSource& settings, const Seen& seen, CheckReport& report) {
  const std::string fallback = seen.fallback();
  std::string text = seen.raw.value_or(fallback);
  if (text.empty()) {
    text = fallback;
  }
  if (!uses_provider(settings, ProviderKind::openai_chat)) {
    add(report, seen, shown(seen, fallback), Verdict::ok, not_read(ProviderKind::openai_chat));
    return;
  }
  double value = 0;
  try {
    value = parse_decimal_seconds(seen.name, text);
  } catch (const SettingError& e) {
    add(report, seen, shown(seen, fallback), Verdict::problem,
        std::string(e.what()) + ": the worker would stop at start-up");
    return;
  }
  // The accepted range is above 0 and at most 86400. Written as !(value > 0), the test also
  // catches NaN. "0" is a problem, "10" gets a note, and "30" is ok.
  if (!(value > 0) || !std::isfinite(value) || value > 86400) {
    add(report, seen, shown(seen, fallback), Verdict::problem,
        "not above 0 and at most 86400 seconds: the worker would stop at start-up");
  } else if (value < 30) {
    add(report, seen, shown(seen, fallback), Verdict::note,
        format_json_double(value) +
            " seconds: a model loading or answering slowly times out and its asset is re-queued");
  } else {
    add(report, seen, shown(seen, fallback), Verdict::ok, format_json_double(value) + " seconds");
  }
}

void check_tags_unconfirmed(const SettingsSource& settings, const Seen& seen, CheckReport& report) {
  const bool chat = uses_provider(settings, ProviderKind::openai_chat);
  // The default depends on the provider: on with openai_chat, off otherwise. An unset or empty
  // value keeps that default.
  const std::string value = shown(seen, chat ? "on" : "off");
  bool on = chat;
  if (seen.raw && !seen.raw->empty()) {
    on = parse_on_switch(*seen.raw);
    // A word that parse_on_switch rejects and that is not an off word turns the switch off by
    // accident, so it is reported as misread.
    if (!on && !says(k_off_words, *seen.raw)) {
      add(report, seen, value, Verdict::problem, counts_as_off(seen), Effect::misread);
      return;
    }
  }
  if (!on) {
    add(report, seen, value, Verdict::ok,
        chat ? "off: every tag needs detection, which the chat server does not offer: no asset "
               "gets tags"
             : "off: tags are confirmed by detection");
    return;
  }
  add(report, seen, value, Verdict::ok,
      "on: the object list's items are the tags, unconfirmed, with no boxes or outlines");
}

Checker plain_text(std::string meaning) {
  return [=](const SettingsSource&, const Seen& seen, CheckReport& report) {
    add(report, seen, shown(seen, seen.fallback()), Verdict::ok, meaning);
  };
}

void check_embedding_model(const SettingsSource&, const Seen& seen, CheckReport& report) {
  // Only a value set to "" means no embeddings. An unset value uses the fallback, and the model
  // itself is judged by the separate model check.
  if (seen.raw && seen.raw->empty()) {
    add(report, seen, shown(seen, seen.fallback()), Verdict::ok,
        "empty: the worker runs without embeddings");
    return;
  }
  add(report, seen, shown(seen, seen.fallback()), Verdict::ok, "see the model check below");
}

void check_backoff_cap(const SettingsSource& settings, const Seen& seen, CheckReport& report) {
  // Unset and empty both mean no cap.
  if (!seen.raw || seen.raw->empty()) {
    add(report, seen, shown(seen, ""), Verdict::ok,
        "unset: every back-off sleeps LORVANE_RETRY_BACKOFF_SECONDS (an outage logs two lines per "
        "back-off)");
    return;
  }
  double cap = 0;
  try {
    cap = parse_decimal_seconds(seen.name, *seen.raw);
  } catch (const SettingError& e) {
    add(report, seen, *seen.raw, Verdict::problem,
        std::string(e.what()) + ": the worker would stop at its first transient failure");
    return;
  }
  if (std::isnan(cap) || cap < 0 || std::isinf(cap)) {
    add(report, seen, *seen.raw, Verdict::problem,
        "parses as " + format_json_double(cap) +
            ", which cannot be slept: the worker would stop at a transient failure");
    return;
  }
  // base starts as the fallback of LORVANE_RETRY_BACKOFF_SECONDS. The configured value replaces it
  // only when it parses, so a bad base still yields a finding here.
  double base = parse_decimal_seconds(setting::k_retry_backoff_seconds.name,
                                      setting::k_retry_backoff_seconds.fallback);
  try {
    base = setting_seconds(settings, setting::k_retry_backoff_seconds);
  } catch (const SettingError&) {
    // LORVANE_RETRY_BACKOFF_SECONDS's own finding says what is wrong.
  }
  // The check against the base comes first. With base 5, a cap of 2 gets a note saying every
  // back-off sleeps 5, and a cap of 300 is ok, doubling 5, 10, 20 and on up to 300.
  if (cap < base) {
    add(report, seen, *seen.raw, Verdict::note,
        "below LORVANE_RETRY_BACKOFF_SECONDS: every back-off sleeps " + format_json_double(base) +
            " seconds");
  } else if (cap > k_long_sleep_seconds) {
    add(report, seen, *seen.raw, Verdict::note,
        "back-offs grow to " + format_json_double(cap) +
            " seconds, over an hour: a station back up waits that long");
  } else {
    add(report, seen, *seen.raw, Verdict::ok,
        "each transient failure in a row doubles the back-off from " + format_json_double(base) +
            " up to " + format_json_double(cap) + " seconds");
  }
}

void check_lease(const SettingsSource&, const Seen& seen, CheckReport& report) {
  const std::string text = seen.raw.value_or(seen.fallback());
  double value = 0;
  try {
    value = parse_decimal_seconds(seen.name, text);
  } catch (const SettingError& e) {
    add(report, seen, shown(seen, seen.fallback()), Verdict::problem,
        std::string(e.what()) + ": the worker would stop at its first pass");
    return;
  }
  // Zero or a negative value is a deliberate "no lease", not an error; only NaN is refused.
  if (std::isnan(value)) {
    add(report, seen, shown(seen, seen.fallback()), Verdict::problem,
        "not a number: the worker would stop at its first pass");
  } else if (value <= 0) {
    add(report, seen, shown(seen, seen.fallback()), Verdict::ok,
        "no lease: an asset left processing is taken up again at once");
  } else {
    add(report, seen, shown(seen, seen.fallback()), Verdict::ok,
        "an asset left processing is taken up again " + format_json_double(value) +
            " seconds after its claim");
  }
}

std::pair<Verdict, std::string> judge_side(std::int64_t side) {
  // Zero or a negative value means no limit; the file, caption and tag judges below use the same
  // rule.
  if (side <= 0) {
    return {Verdict::note, "no size limit: the whole image is re-encoded and sent"};
  }
  return {Verdict::ok,
          "images are sent at most " + std::to_string(side) + " pixels on their longest side"};
}

std::pair<Verdict, std::string> judge_file_bytes(std::int64_t limit) {
  if (limit <= 0) {
    return {Verdict::note, "no limit on the size of a stored file"};
  }
  return {Verdict::ok,
          "stored files above " + std::to_string(limit) + " bytes fail their asset unread"};
}

std::pair<Verdict, std::string> judge_caption_bytes(std::int64_t limit) {
  if (limit <= 0) {
    return {Verdict::note, "no limit on the length of a caption"};
  }
  // Under 256 bytes is accepted but gets a note, because ordinary captions may exceed it and fail.
  if (limit < 256) {
    return {Verdict::note, "captions above " + std::to_string(limit) +
                               " bytes fail their asset: ordinary captions may"};
  }
  return {Verdict::ok, "captions above " + std::to_string(limit) + " bytes fail their asset"};
}

std::pair<Verdict, std::string> judge_quality(std::int64_t quality) {
  // Both ends are allowed: 1 and 100 are ok, while 0 and 101 are problems.
  if (quality < 1 || quality > 100) {
    return {Verdict::problem, "JPEG quality " + std::to_string(quality) + " is outside 1 to 100"};
  }
  return {Verdict::ok, "quality " + std::to_string(quality)};
}

std::pair<Verdict, std::string> judge_top_n(std::int64_t top_n) {
  if (top_n < 0) {
    return {Verdict::problem, "a negative number of tags: no asset would get tags"};
  }
  if (top_n == 0) {
    return {Verdict::note, "0: no asset gets tags"};
  }
  return {Verdict::ok, "at most " + std::to_string(top_n) + " tags per asset"};
}

// The check of each setting the worker reads, by name; a setting without one
// of its own is checked by its form.
const std::map<std::string_view, Checker>& setting_checkers() {
  // Keyed by the definitions' own names, so the string_view keys point into the static
  // definitions. A setting missing here falls back to the generic check for its form in
  // checker_of.
  static const std::map<std::string_view, Checker> k_checkers = {
      {setting::k_poll_seconds.name,
       seconds("at start-up", "at its first pass that finds nothing to do")},
      {setting::k_provider.name, check_provider},
      {setting::k_endpoint.name, check_endpoint},
      {setting::k_hosted_url.name, hosted_required(false)},
      {setting::k_hosted_token.name, hosted_required(true)},
      {setting::k_chat_url.name, check_chat_url},
      {setting::k_chat_model.name, check_chat_model},
      {setting::k_chat_token.name, check_chat_token},
      {setting::k_chat_timeout_seconds.name, check_chat_timeout},
      {setting::k_tags_unconfirmed.name, check_tags_unconfirmed},
      {setting::k_caption_length.name,
       one_of("the station is asked for this length as it is", Verdict::note)},
      {setting::k_retry_backoff_seconds.name,
       seconds("at its first transient failure", "at its first transient failure")},
      {setting::k_retry_backoff_max_seconds.name, check_backoff_cap},
      {setting::k_processing_lease_seconds.name, check_lease},
      {setting::k_max_file_bytes.name,
       whole_number("every asset would fail before its caption", judge_file_bytes)},
      {setting::k_max_image_side.name,
       whole_number("every asset would fail before its caption", judge_side)},
      {setting::k_jpeg_quality.name,
       whole_number("every asset would fail before its caption", judge_quality)},
      {setting::k_max_caption_bytes.name,
       whole_number("every asset would fail after its caption", judge_caption_bytes)},
      {setting::k_segment_top_n.name,
       whole_number("every asset would fail after its caption (an empty value is not the default)",
                    judge_top_n, Effect::feature_off)},
      {setting::k_tags_mode.name,
       one_of("every asset would end done with no tags", Verdict::problem, Effect::stops_or_fails)},
      {setting::k_embedding_model.name, check_embedding_model},
      {setting::k_hf_home.name,
       plain_text("where the hub cache is (HF_HOME/hub) unless HF_HUB_CACHE says")},
      {setting::k_hf_hub_cache.name, plain_text("the hub cache of embedding models")},
      {setting::k_sentence_transformers_home.name,
       plain_text("another folder searched for embedding models")},
      {setting::k_hf_endpoint.name, plain_text("where embedding models are downloaded from")},
      {setting::k_name_mode.name, one_of("names would be made from the caption", Verdict::problem)},
  };
  return k_checkers;
}

std::pair<Verdict, std::string> judge_any_number(std::int64_t value) {
  return {Verdict::ok, std::to_string(value)};
}

// A check registered by name comes first. Otherwise the setting's form chooses; text settings just
// show their help text as an ok finding.
Checker checker_of(const SettingDefinition& definition) {
  const auto& checkers = setting_checkers();
  if (auto it = checkers.find(definition.name); it != checkers.end()) {
    return it->second;
  }
  switch (definition.form) {
    case SettingForm::on_switch:
      return on_switch();
    case SettingForm::off_switch:
      return off_switch();
    case SettingForm::whole_number:
      return whole_number("the worker would stop where it reads it", judge_any_number);
    case SettingForm::decimal_seconds:
      return seconds("where it reads it", "where it sleeps it");
    case SettingForm::text:
      break;
  }
  return plain_text(std::string(definition.help));
}

// The settings this check looks at: all the worker reads but the database
// path, which is the database check's.
bool checked_here(const SettingDefinition& definition) {
  // Compares addresses, so only the k_db_path definition object itself is skipped.
  return &definition != &setting::k_db_path;
}

// Edit distance using a single row. row[j] holds the previous row's value until it is overwritten,
// and diagonal keeps the cell up and to the left. "kitten" and "sitting" give 3.
std::size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Names listed by console_settings() are not reported as unknown, even though the worker does not
// read them.
bool is_console_setting(const std::string& name) {
  for (const SettingDefinition* definition : console_settings()) {
    if (definition->name == name) {
      return true;
    }
  }
  return false;
}

void check_unknown_names(const SettingsSource& settings, CheckReport& report) {
  const auto& known = known_setting_names();
  for (const std::string& name : settings.names()) {
    // Only names with the worker's prefix are judged, so unrelated environment variables never
    // make findings.
    if (!starts_with(name, "LORVANE_") ||
        std::find(known.begin(), known.end(), name) != known.end() || is_console_setting(name)) {
      continue;
    }
    std::string nearest;
    std::size_t best = 0;
    for (const std::string& candidate : known) {
      const std::size_t d = edit_distance(name, candidate);
      // A strict < keeps the earliest known name among those at the same distance.
      if (nearest.empty() || d < best) {
        nearest = candidate;
        best = d;
      }
    }
    // A suggestion is offered only within 3 edits: "LORVANE_POL_SECONDS" against
    // "LORVANE_POLL_SECONDS" is 1 edit away.
    report.add(k_area, name, settings.get(name).value_or(""), Verdict::problem,
               "the worker reads no such setting" +
                   (best <= 3 ? "; did you mean " + nearest + "?" : std::string()),
               Effect::misread);
  }
}

}  // namespace

const std::vector<std::string>& known_setting_names() {
  // Built once, on the first call, from worker_settings() and in its order; the static keeps it
  // for every later call.
  static const std::vector<std::string> k_names = [] {
    std::vector<std::string> names;
    for (const SettingDefinition* definition : worker_settings()) {
      names.emplace_back(definition->name);
    }
    return names;
  }();
  return k_names;
}

void check_settings(const SettingsSource& settings, CheckReport& report) {
  for (const SettingDefinition* definition : worker_settings()) {
    if (!checked_here(*definition)) {
      continue;
    }
    const std::string name(definition->name);
    // Calls the returned Checker at once; settings.get gives nullopt for an unset name.
    checker_of (*definition)(settings, Seen{*definition, name, settings.get(name)}, report);
  }
  // Runs after the known settings, so findings on unknown names come last in the report.
  check_unknown_names(settings, report);
}

}  // namespace lorvane::ops
