/*
 * Checks each environment setting the worker reads and reports one finding per setting, then flags
 * LORVANE_ names the worker never reads. known_settings pairs each name with a Checker, mostly
 * built by small factories that capture a fallback and messages, parse the raw value with the
 * worker's parsers, and grade it ok, note or problem with an Effect. check_settings hands each
 * Checker a Seen in table order, then runs the unknown-name check. known_setting_names comes from
 * the same table plus LORVANE_DB_PATH, so both checks agree on what is known.
 */
#include "tools/ops/setting_checks.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <set>

#include "worker/common/json_writer.hpp"
#include "worker/common/settings.hpp"
#include "worker/common/text.hpp"
#include "worker/providers/local_station_provider.hpp"

namespace lorvane::ops {

namespace {

// Every finding from this file is filed under this area.
constexpr const char* k_area = "setting";
// 3600 seconds is one hour, the point above which sleeps get a note.
constexpr double k_long_sleep_seconds = 3600;

// One setting as the check sees it: its raw value (nothing when unset).
struct Seen {
  std::string name;
  // This is nullopt when the setting is unset and an empty string when it is set empty; checkers
  // treat the two apart.
  std::optional<std::string> raw;
};

using Checker = std::function<void(const SettingsSource&, const Seen&, CheckReport&)>;

// A setting's name paired with the checker run on its value.
struct KnownSetting {
  std::string name;
  Checker check;
};

// This renders the value for the report. Unset with fallback "1.0" gives "(unset: 1.0)", unset
// with no fallback gives "(unset)", and set empty gives "(empty)".
std::string shown(const Seen& seen, std::string_view fallback) {
  if (!seen.raw) {
    return fallback.empty() ? "(unset)" : "(unset: " + std::string(fallback) + ")";
  }
  return seen.raw->empty() ? "(empty)" : *seen.raw;
}

void add(CheckReport& report, const Seen& seen, std::string value, Verdict verdict, std::string detail,
         Effect effect = Effect::stops_or_fails) {
  report.add(k_area, seen.name, std::move(value), verdict, std::move(detail), effect);
}

// Decimal seconds that the worker sleeps: `when` says when a value that does
// not parse stops it, `when_slept` when one it cannot sleep does.
Checker seconds(std::string fallback, std::string when, std::string when_slept) {
  // The lambda captures its arguments by copy so it outlives this call. An unset value is judged
  // as the fallback. Only a value that parses, is finite and is non-negative is ok, and one over
  // 3600 gets a note. For example, "7200" is a note.
  return [=](const SettingsSource&, const Seen& seen, CheckReport& report) {
    const std::string text = seen.raw.value_or(fallback);
    double value = 0;
    try {
      value = parse_decimal_seconds(seen.name, text);
    } catch (const SettingError& e) {
      add(report, seen, shown(seen, fallback), Verdict::problem, std::string(e.what()) + ": the worker would stop " + when);
      return;
    }
    if (std::isnan(value) || value < 0 || std::isinf(value)) {
      add(report, seen, shown(seen, fallback), Verdict::problem,
          "parses as " + format_json_double(value) + ", which cannot be slept: the worker would stop " + when_slept);
    } else if (value > k_long_sleep_seconds) {
      add(report, seen, shown(seen, fallback), Verdict::note, format_json_double(value) + " seconds is over an hour");
    } else {
      add(report, seen, shown(seen, fallback), Verdict::ok, format_json_double(value) + " seconds");
    }
  };
}

Checker on_switch() {
  return [](const SettingsSource&, const Seen& seen, CheckReport& report) {
    const std::string value = shown(seen, "off");
    // An unset switch is ok as "off". A set value that parse_on_switch accepts is ok as "on".
    if (!seen.raw || parse_on_switch(*seen.raw)) {
      add(report, seen, value, Verdict::ok, seen.raw ? "on" : "off");
      return;
    }
    static const std::set<std::string> k_off_words = {"", "0", "false", "no", "off", "n"};
    // The off words are compared after lower-casing, so "NO" is a plain off. Anything else, such
    // as a misspelt "ture", is a misread problem.
    if (k_off_words.count(to_lower(*seen.raw)) != 0) {
      add(report, seen, value, Verdict::ok, "off");
    } else {
      add(report, seen, value, Verdict::problem,
          "counts as off: only 1, true or yes (any letter case) turn this switch on", Effect::misread);
    }
  };
}

Checker off_switch() {
  return [](const SettingsSource&, const Seen& seen, CheckReport& report) {
    const std::string value = shown(seen, "on");
    // A set value that parse_off_switch rejects is reported as off.
    if (seen.raw && !parse_off_switch(*seen.raw)) {
      add(report, seen, value, Verdict::ok, "off");
      return;
    }
    static const std::set<std::string> k_on_words = {"", "1", "true", "yes", "on", "y"};
    // An unset switch, or a set on word after lower-casing, is ok as "on". Any other value is a
    // misread problem.
    if (!seen.raw || k_on_words.count(to_lower(*seen.raw)) != 0) {
      add(report, seen, value, Verdict::ok, "on");
    } else {
      add(report, seen, value, Verdict::problem,
          "counts as on: only exactly 0, false or False turn this switch off", Effect::misread);
    }
  };
}

// A whole number; `empty_is_default` as the module that reads it takes it.
// `judge` adds a verdict on the parsed value.
using NumberJudge = std::function<std::pair<Verdict, std::string>(std::int64_t)>;

Checker whole_number(std::string fallback, bool empty_is_default, std::string when, NumberJudge judge,
                     Effect judged_effect = Effect::misread) {
  // With empty_is_default, a set but empty value is judged as the fallback; otherwise the empty
  // text goes to the parser. A parse failure uses the default effect, while the judge's verdict
  // uses judged_effect. For example, LORVANE_JPEG_QUALITY unset parses "85", and judge_quality(85)
  // is ok.
  return [=](const SettingsSource&, const Seen& seen, CheckReport& report) {
    std::string text = seen.raw.value_or(fallback);
    if (empty_is_default && text.empty()) {
      text = fallback;
    }
    std::int64_t value = 0;
    try {
      value = parse_whole_number(seen.name, text);
    } catch (const SettingError& e) {
      add(report, seen, shown(seen, fallback), Verdict::problem, std::string(e.what()) + ": " + when);
      return;
    }
    auto [verdict, detail] = judge(value);
    add(report, seen, shown(seen, fallback), verdict, detail, judged_effect);
  };
}

// A text compared after lower-casing (not trimmed) with the words it knows.
Checker one_of(std::string fallback, bool empty_is_default, std::vector<std::string> words, std::string otherwise,
               Verdict verdict_otherwise, Effect effect_otherwise = Effect::misread) {
  // The match is exact after lower-casing with no trimming, so "Long" is ok as "long" but " long"
  // is not. For example, "medium" gives "not one of short, normal, long: ..." with the verdict
  // given.
  return [=](const SettingsSource&, const Seen& seen, CheckReport& report) {
    std::string value = seen.raw.value_or(fallback);
    if (empty_is_default && value.empty()) {
      value = fallback;
    }
    const std::string lowered = to_lower(value);
    if (std::find(words.begin(), words.end(), lowered) != words.end()) {
      add(report, seen, shown(seen, fallback), Verdict::ok, lowered);
      return;
    }
    std::string known;
    for (const auto& word : words) {
      known += (known.empty() ? "" : ", ") + word;
    }
    add(report, seen, shown(seen, fallback), verdict_otherwise, "not one of " + known + ": " + otherwise,
        effect_otherwise);
  };
}

bool uses_provider(const SettingsSource& settings, std::string_view provider) {
  // The comparison is exact and case-sensitive, unlike one_of, so only "local_station" or
  // "huggingface" as written select a provider.
  return settings.text("LORVANE_PROVIDER", "local_station", EmptyValue::is_value) == provider;
}

void check_provider(const SettingsSource&, const Seen& seen, CheckReport& report) {
  const std::string value = seen.raw.value_or("local_station");
  // A set but empty value matches neither name and is reported as stopping the worker.
  if (value == "local_station" || value == "huggingface") {
    add(report, seen, shown(seen, "local_station"), Verdict::ok, value);
  } else {
    add(report, seen, shown(seen, "local_station"), Verdict::problem,
        "Unknown LORVANE_PROVIDER=" + value + ": the worker would stop at start-up (local_station or huggingface)");
  }
}

void check_endpoint(const SettingsSource& settings, const Seen& seen, CheckReport& report) {
  constexpr const char* k_default = "http://127.0.0.1:2020";
  // The endpoint is judged only when the local_station provider would read it.
  if (!uses_provider(settings, "local_station")) {
    add(report, seen, shown(seen, k_default), Verdict::ok, "not read: the provider is not local_station");
    return;
  }
  const std::string endpoint = LocalStationProvider(seen.raw.value_or(k_default), settings).endpoint();
  const std::string lowered = to_lower(endpoint);
  if (!starts_with(lowered, "http://") && !starts_with(lowered, "https://")) {
    add(report, seen, shown(seen, k_default), Verdict::problem,
        "the station's address must begin with http:// or https://, as in " + std::string(k_default));
  } else {
    add(report, seen, shown(seen, k_default), Verdict::ok, "requests go to " + endpoint + "/v1/...");
  }
}

// HF_ENDPOINT_URL and HF_TOKEN: required with the hosted endpoint.
Checker hosted_required(bool secret) {
  // When secret is set, only the value's length is shown, never the token. The provider test comes
  // first, so even an unset value is ok when huggingface is not used.
  return [secret](const SettingsSource& settings, const Seen& seen, CheckReport& report) {
    std::string value = shown(seen, "");
    if (secret && seen.raw && !seen.raw->empty()) {
      value = "(set, " + std::to_string(seen.raw->size()) + " characters)";
    }
    if (!uses_provider(settings, "huggingface")) {
      add(report, seen, value, Verdict::ok, "not read: the provider is not huggingface");
    } else if (!seen.raw) {
      add(report, seen, value, Verdict::problem,
          seen.name + " is required when LORVANE_PROVIDER=huggingface: the worker would stop at start-up");
    } else if (seen.raw->empty()) {
      add(report, seen, value, Verdict::problem, "empty: every request to the hosted endpoint would fail");
    } else {
      add(report, seen, value, Verdict::ok, "set");
    }
  };
}

Checker plain_text(std::string fallback, std::string meaning) {
  // The value is always ok; the check only shows it with what it means.
  return [=](const SettingsSource&, const Seen& seen, CheckReport& report) {
    add(report, seen, shown(seen, fallback), Verdict::ok, meaning);
  };
}

void check_embedding_model(const SettingsSource&, const Seen& seen, CheckReport& report) {
  constexpr const char* k_default = "sentence-transformers/all-MiniLM-L6-v2";
  // The value is always ok here; the finding's detail points the reader to the separate model
  // check.
  add(report, seen, shown(seen, k_default), Verdict::ok, "see the model check below");
}

void check_backoff_cap(const SettingsSource& settings, const Seen& seen, CheckReport& report) {
  // An unset or empty cap is ok and means no growth.
  if (!seen.raw || seen.raw->empty()) {
    add(report, seen, shown(seen, ""), Verdict::ok,
        "unset: every back-off sleeps LORVANE_RETRY_BACKOFF_SECONDS (an outage logs two lines per back-off)");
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
        "parses as " + format_json_double(cap) + ", which cannot be slept: the worker would stop at a transient failure");
    return;
  }
  // The base is 5.0 unless LORVANE_RETRY_BACKOFF_SECONDS parses. A bad base keeps 5.0 here and
  // gets its own finding.
  double base = 5.0;
  try {
    base = parse_decimal_seconds("LORVANE_RETRY_BACKOFF_SECONDS",
                                 settings.text("LORVANE_RETRY_BACKOFF_SECONDS", "5.0", EmptyValue::is_value));
  } catch (const SettingError&) {
    // LORVANE_RETRY_BACKOFF_SECONDS's own finding says what is wrong.
  }
  // With base 5: a cap of 2 gives a note that every back-off sleeps 5; a cap of 60 is ok, doubling
  // from 5 up to 60; a cap of 7200 gives a note.
  if (cap < base) {
    add(report, seen, *seen.raw, Verdict::note,
        "below LORVANE_RETRY_BACKOFF_SECONDS: every back-off sleeps " + format_json_double(base) + " seconds");
  } else if (cap > k_long_sleep_seconds) {
    add(report, seen, *seen.raw, Verdict::note,
        "back-offs grow to " + format_json_double(cap) + " seconds, over an hour: a station back up waits that long");
  } else {
    add(report, seen, *seen.raw, Verdict::ok,
        "each transient failure in a row doubles the back-off from " + format_json_double(base) + " up to " +
            format_json_double(cap) + " seconds");
  }
}

void check_lease(const SettingsSource&, const Seen& seen, CheckReport& report) {
  // An unset lease is judged as "0", which is ok and means no lease.
  const std::string text = seen.raw.value_or("0");
  double value = 0;
  try {
    value = parse_decimal_seconds(seen.name, text);
  } catch (const SettingError& e) {
    add(report, seen, shown(seen, "0"), Verdict::problem, std::string(e.what()) + ": the worker would stop at its first pass");
    return;
  }
  if (std::isnan(value)) {
    add(report, seen, shown(seen, "0"), Verdict::problem, "not a number: the worker would stop at its first pass");
  } else if (value <= 0) {
    add(report, seen, shown(seen, "0"), Verdict::ok, "no lease: an asset left processing is taken up again at once");
  } else {
    add(report, seen, shown(seen, "0"), Verdict::ok,
        "an asset left processing is taken up again " + format_json_double(value) + " seconds after its claim");
  }
}

std::pair<Verdict, std::string> judge_side(std::int64_t side) {
  // Zero or a negative value means no limit and gets only a note; each judge below treats
  // non-positive limits the same way.
  if (side <= 0) {
    return {Verdict::note, "no size limit: the whole image is re-encoded and sent"};
  }
  return {Verdict::ok, "images are sent at most " + std::to_string(side) + " pixels on their longest side"};
}

std::pair<Verdict, std::string> judge_file_bytes(std::int64_t limit) {
  if (limit <= 0) {
    return {Verdict::note, "no limit on the size of a stored file"};
  }
  return {Verdict::ok, "stored files above " + std::to_string(limit) + " bytes fail their asset unread"};
}

std::pair<Verdict, std::string> judge_caption_bytes(std::int64_t limit) {
  if (limit <= 0) {
    return {Verdict::note, "no limit on the length of a caption"};
  }
  // A limit below 256 bytes gets a note, since ordinary captions may exceed it and fail.
  if (limit < 256) {
    return {Verdict::note, "captions above " + std::to_string(limit) + " bytes fail their asset: ordinary captions may"};
  }
  return {Verdict::ok, "captions above " + std::to_string(limit) + " bytes fail their asset"};
}

std::pair<Verdict, std::string> judge_quality(std::int64_t quality) {
  // Quality must lie in 1 to 100 inclusive; 0 and 101 are problems.
  if (quality < 1 || quality > 100) {
    return {Verdict::problem, "JPEG quality " + std::to_string(quality) + " is outside 1 to 100"};
  }
  return {Verdict::ok, "quality " + std::to_string(quality)};
}

std::pair<Verdict, std::string> judge_top_n(std::int64_t top_n) {
  // A negative count is a problem and 0 only a note, though both leave assets without tags.
  if (top_n < 0) {
    return {Verdict::problem, "a negative number of tags: no asset would get tags"};
  }
  if (top_n == 0) {
    return {Verdict::note, "0: no asset gets tags"};
  }
  return {Verdict::ok, "at most " + std::to_string(top_n) + " tags per asset"};
}

const std::vector<KnownSetting>& known_settings() {
  // The table is built once, on first call. Its order is the order of findings, and each fallback
  // here is what its checker assumes when the setting is unset.
  static const std::vector<KnownSetting> k_settings = {
      {"LORVANE_POLL_SECONDS", seconds("1.0", "at start-up", "at its first pass that finds nothing to do")},
      {"LORVANE_PROVIDER", check_provider},
      {"LORVANE_ENDPOINT", check_endpoint},
      {"HF_ENDPOINT_URL", hosted_required(false)},
      {"HF_TOKEN", hosted_required(true)},
      {"LORVANE_CAPTION_LENGTH",
       one_of("normal", true, {"short", "normal", "long"}, "the station is asked for this length as it is",
              Verdict::note)},
      {"LORVANE_RETRY_BACKOFF_SECONDS",
       seconds("5.0", "at its first transient failure", "at its first transient failure")},
      {"LORVANE_RETRY_BACKOFF_MAX_SECONDS", check_backoff_cap},
      {"LORVANE_RETRY_FAILED", on_switch()},
      {"LORVANE_PROCESSING_LEASE_SECONDS", check_lease},
      {"LORVANE_RAW_IMAGE_BYTES", on_switch()},
      {"LORVANE_MAX_FILE_BYTES",
       whole_number("268435456", true, "every asset would fail before its caption", judge_file_bytes)},
      {"LORVANE_MAX_CAPTION_BYTES",
       whole_number("65536", true, "every asset would fail after its caption", judge_caption_bytes)},
      {"LORVANE_MAX_IMAGE_SIDE", whole_number("512", true, "every asset would fail before its caption", judge_side)},
      {"LORVANE_JPEG_QUALITY", whole_number("85", true, "every asset would fail before its caption", judge_quality)},
      {"LORVANE_SEGMENT_TOP_N",
       whole_number("8", false, "every asset would fail after its caption (an empty value is not the default)",
                    judge_top_n, Effect::feature_off)},
      {"LORVANE_TAGS_MODE",
       one_of("hybrid", true, {"query", "caption", "hybrid"}, "every asset would end done with no tags",
              Verdict::problem, Effect::feature_off)},
      {"LORVANE_EMBEDDING_MODEL", check_embedding_model},
      {"HF_HOME", plain_text("", "where the hub cache is (HF_HOME/hub) unless HF_HUB_CACHE says")},
      {"HF_HUB_CACHE", plain_text("", "the hub cache of embedding models")},
      {"SENTENCE_TRANSFORMERS_HOME", plain_text("", "another folder searched for embedding models")},
      {"HF_HUB_OFFLINE", on_switch()},
      {"HF_ENDPOINT", plain_text("https://huggingface.co", "where embedding models are downloaded from")},
      {"LORVANE_GENERATE_NAMES", off_switch()},
      {"LORVANE_NAME_MODE",
       one_of("caption", true, {"caption", "query"}, "names would be made from the caption", Verdict::problem)},
      {"LORVANE_CREATE_NAMED_ALIAS", off_switch()},
  };
  return k_settings;
}

std::size_t edit_distance(const std::string& a, const std::string& b) {
  // This is the edit distance with a single row: row holds the previous line, and diagonal keeps
  // its value at j-1 before that slot is overwritten. For example, "cat" and "cut" give 1.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // The three candidates are deletion, insertion and substitution; a matching character costs
      // nothing.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

void check_unknown_names(const SettingsSource& settings, CheckReport& report) {
  const auto& known = known_setting_names();
  for (const std::string& name : settings.names()) {
    // Only LORVANE_ names are judged, so an unknown HF_ name is not flagged, and names in the
    // known list, LORVANE_DB_PATH included, pass.
    if (!starts_with(name, "LORVANE_") || std::find(known.begin(), known.end(), name) != known.end()) {
      continue;
    }
    std::string nearest;
    std::size_t best = 0;
    for (const std::string& candidate : known) {
      const std::size_t d = edit_distance(name, candidate);
      // nearest.empty() marks the first candidate; after that, only a strictly smaller distance
      // replaces it, so ties keep the earlier name in table order.
      if (nearest.empty() || d < best) {
        nearest = candidate;
        best = d;
      }
    }
    report.add(k_area, name, settings.get(name).value_or(""), Verdict::problem,
               "the worker reads no such setting" + (best <= 3 ? "; did you mean " + nearest + "?" : std::string()),
               Effect::misread);
  }
}

}  // namespace

const std::vector<std::string>& known_setting_names() {
  static const std::vector<std::string> k_names = [] {
    // LORVANE_DB_PATH has no checker in the table but is still a name the worker reads, so it is
    // listed first by hand.
    std::vector<std::string> names = {"LORVANE_DB_PATH"};
    for (const auto& setting : known_settings()) {
      names.push_back(setting.name);
    }
    return names;
  }();
  return k_names;
}

void check_settings(const SettingsSource& settings, CheckReport& report) {
  for (const KnownSetting& setting : known_settings()) {
    // settings.get gives the raw value, or nothing when unset, which becomes Seen's raw.
    setting.check(settings, Seen{setting.name, settings.get(setting.name)}, report);
  }
  // Unknown names are reported after every known setting's finding.
  check_unknown_names(settings, report);
}

}  // namespace lorvane::ops
