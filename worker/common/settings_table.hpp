// Every setting the worker reads, each defined once: its name, its default,
// what an empty value means, its form (which parser reads it), the values it
// knows where it takes a fixed set, and one line of help; the README's
// "Default" column is made from the default. The modules read their settings
// through these definitions and compare with the values named here, the
// configuration check (lorvane-check) walks `worker_settings()` and judges
// by the same values, and tests hold the README's configuration table and
// the example environment file to the same definitions.
//
// A definition is constant data; `worker_settings()` lists every one in the
// order the check reports them. The readers below take the value from a
// SettingsSource at the moment of the call and fail as the parsers of
// common/settings.hpp do (SettingError naming the variable and its value).
// Thread-safe as the source is.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "worker/common/provider_kind.hpp"
#include "worker/common/settings.hpp"
#include "worker/common/settings_source.hpp"

namespace lorvane {

// Which parser reads the value.
enum class SettingForm {
  text,             // taken as it is (a module may compare it lower-cased)
  on_switch,        // on for 1, true or yes in any case; unset or empty: off
  off_switch,       // off only for exactly 0, false or False; unset or empty: on
  whole_number,     // parse_whole_number
  decimal_seconds,  // parse_decimal_seconds
};

// The README's "Default" column of a setting, made from the setting's
// default when its definition is made, so the default is written once:
//   - with a default: the default in backticks; for a whole number of bytes
//     (a name ending in _BYTES) that is a whole number of KiB, MiB or GiB,
//     that size in brackets after it; then the note, if any;
//   - without one: the note, or else what unset means by the form (a switch
//     "off" or "on", a text "none"; a number needs a note).
// Reads as a std::string_view; a text longer than its room, or a number
// without a default or a note, stops the compilation.
class ShownDefault {
 public:
  constexpr ShownDefault(std::string_view name, std::string_view fallback, SettingForm form,
                         std::string_view note) {
    if (!fallback.empty()) {
      append("`");
      append(fallback);
      append("`");
      if (form == SettingForm::whole_number && name.ends_with("_BYTES")) {
        append_binary_size(fallback);
      }
      if (!note.empty()) {
        append(" ");
        append(note);
      }
    } else if (!note.empty()) {
      append(note);
    } else if (form == SettingForm::on_switch) {
      append("off");
    } else if (form == SettingForm::off_switch) {
      append("on");
    } else if (form == SettingForm::text) {
      append("none");
    } else {
      throw "a number without a default needs a note saying what unset means";
    }
  }

  [[nodiscard]] constexpr std::string_view view() const { return {m_text.data(), m_size}; }
  // Implicit: the definition's `shown_default` reads as the text it holds.
  constexpr operator std::string_view() const { return view(); }

 private:
  constexpr void append(std::string_view text) {
    if (text.size() > m_text.size() - m_size) {
      throw "a shown default longer than its room";
    }
    for (const char c : text) {
      m_text[m_size++] = c;
    }
  }
  // " (64 KiB)" for "65536": the largest unit the digits are a whole number of.
  constexpr void append_binary_size(std::string_view digits) {
    std::int64_t bytes = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') {
        return;
      }
      bytes = bytes * 10 + (c - '0');
    }
    constexpr std::string_view k_units[] = {"KiB", "MiB", "GiB"};
    std::int64_t count = bytes;
    std::string_view unit;
    for (const std::string_view next : k_units) {
      if (count < 1024 || count % 1024 != 0) {
        break;
      }
      count /= 1024;
      unit = next;
    }
    if (unit.empty()) {
      return;
    }
    char number[20] = {};
    std::size_t length = 0;
    for (std::int64_t rest = count; rest > 0; rest /= 10) {
      number[length++] = static_cast<char>('0' + rest % 10);
    }
    append(" (");
    while (length > 0) {
      append(std::string_view(&number[--length], 1));
    }
    append(" ");
    append(unit);
    append(")");
  }

  std::array<char, 128> m_text{};
  std::size_t m_size = 0;
};

struct SettingDefinition {
  // `note`: what the README's "Default" column says besides the default, or
  // in its place when there is none (see ShownDefault). `values`: the values
  // the module tells apart, as it compares them; a switch takes its form's
  // words when none are given.
  constexpr SettingDefinition(std::string_view name, std::string_view fallback, EmptyValue empty,
                              SettingForm form, std::string_view note, std::string_view help,
                              std::span<const std::string_view> values = {})
      : name(name),
        fallback(fallback),
        empty(empty),
        form(form),
        shown_default(name, fallback, form, note),
        help(help),
        values(values.empty() ? switch_words(form) : values) {}

  std::string_view name;
  // The text the parser reads while the setting is unset ("" where the
  // module has no such text: a switch, a path it works out, a required one).
  std::string_view fallback;
  // Whether an empty value is taken as unset or as the value it is.
  EmptyValue empty;
  SettingForm form;
  // The README's "Default" and "Meaning" columns.
  ShownDefault shown_default;
  std::string_view help;
  // The values the module knows, as it compares them (lower-cased where it
  // lower-cases the setting): the provider kinds, the tags modes, ...; for a
  // switch, the words that turn it from its default. Empty where every value
  // of the form is read as what it says. What another value does is the
  // setting's own (its help says).
  std::span<const std::string_view> values;

 private:
  // The words that turn a switch of `form` from its default; none for the
  // other forms.
  static constexpr std::span<const std::string_view> switch_words(SettingForm form) {
    if (form == SettingForm::on_switch) {
      return k_on_switch_words;
    }
    if (form == SettingForm::off_switch) {
      return k_off_switch_words;
    }
    return {};
  }
};

namespace setting {

// The values of the settings that take a fixed set, as their modules compare
// them (lower-cased).
// LORVANE_CAPTION_LENGTH: the station is asked for the length as it is.
inline constexpr std::string_view k_caption_short = "short";
inline constexpr std::string_view k_caption_normal = "normal";
inline constexpr std::string_view k_caption_long = "long";
inline constexpr std::array<std::string_view, 3> k_caption_lengths = {
    k_caption_short, k_caption_normal, k_caption_long};
// LORVANE_TAGS_MODE: where candidate tags come from.
inline constexpr std::string_view k_tags_from_query = "query";
inline constexpr std::string_view k_tags_from_caption = "caption";
inline constexpr std::string_view k_tags_from_both = "hybrid";
inline constexpr std::array<std::string_view, 3> k_tags_modes = {
    k_tags_from_query, k_tags_from_caption, k_tags_from_both};
// LORVANE_NAME_MODE: where a display name comes from.
inline constexpr std::string_view k_name_from_caption = "caption";
inline constexpr std::string_view k_name_from_query = "query";
inline constexpr std::array<std::string_view, 2> k_name_modes = {k_name_from_caption,
                                                                 k_name_from_query};

// The database and the passes.
inline constexpr SettingDefinition k_db_path{
    "LORVANE_DB_PATH",
    "",
    EmptyValue::is_value,
    SettingForm::text,
    "`data/lorvane.sqlite3` under the repository root (an installed worker needs it set)",
    "the shared database file"};
inline constexpr SettingDefinition k_poll_seconds{
    "LORVANE_POLL_SECONDS",       "1.0", EmptyValue::is_value,
    SettingForm::decimal_seconds, "",    "sleep after a pass that found nothing to do"};

// The provider.
inline constexpr SettingDefinition k_provider{"LORVANE_PROVIDER",
                                              provider_kind_name(ProviderKind::local_station),
                                              EmptyValue::is_value,
                                              SettingForm::text,
                                              "",
                                              "`local_station`, `huggingface` or `openai_chat` (a "
                                              "server of the OpenAI-style chat completions API)",
                                              k_provider_kind_names};
inline constexpr SettingDefinition k_endpoint{"LORVANE_ENDPOINT",
                                              "http://127.0.0.1:2020",
                                              EmptyValue::is_value,
                                              SettingForm::text,
                                              "",
                                              "the station's base address"};
inline constexpr SettingDefinition k_hosted_url{"HF_ENDPOINT_URL",
                                                "",
                                                EmptyValue::is_value,
                                                SettingForm::text,
                                                "required with `huggingface`",
                                                "the hosted endpoint"};
inline constexpr SettingDefinition k_hosted_token{"HF_TOKEN",
                                                  "",
                                                  EmptyValue::is_value,
                                                  SettingForm::text,
                                                  "required with `huggingface`",
                                                  "the hosted endpoint's bearer token"};
inline constexpr SettingDefinition k_chat_url{
    "LORVANE_CHAT_URL",
    "http://127.0.0.1:11434/v1",
    EmptyValue::means_default,
    SettingForm::text,
    "",
    "with `openai_chat`: the server's base address; requests go to `{base}/chat/completions`"};
inline constexpr SettingDefinition k_chat_model{
    "LORVANE_CHAT_MODEL",          "",
    EmptyValue::is_value,          SettingForm::text,
    "required with `openai_chat`", "the model the chat server is asked to use, e.g. `llava:7b`"};
inline constexpr SettingDefinition k_chat_token{
    "LORVANE_CHAT_TOKEN",
    "",
    EmptyValue::means_default,
    SettingForm::text,
    "",
    "with `openai_chat`: a bearer token sent to the server (never shown)"};
inline constexpr SettingDefinition k_chat_timeout_seconds{
    "LORVANE_CHAT_TIMEOUT_SECONDS",
    "180",
    EmptyValue::means_default,
    SettingForm::decimal_seconds,
    "",
    "with `openai_chat`: limit on connecting and on each wait for the answer"};
inline constexpr SettingDefinition k_chat_max_tokens{
    "LORVANE_CHAT_MAX_TOKENS",
    "512",
    EmptyValue::means_default,
    SettingForm::whole_number,
    "",
    "with `openai_chat`: the longest answer asked for, in tokens (`max_tokens`; `0`: none asked)"};
inline constexpr SettingDefinition k_caption_length{
    "LORVANE_CAPTION_LENGTH",
    k_caption_normal,
    EmptyValue::means_default,
    SettingForm::text,
    "",
    "caption length asked of the station; `long` retries at `normal` after a time-out",
    k_caption_lengths};

// Failures and the queue.
inline constexpr SettingDefinition k_retry_backoff_seconds{
    "LORVANE_RETRY_BACKOFF_SECONDS", "5.0", EmptyValue::is_value,
    SettingForm::decimal_seconds,    "",    "sleep after a transient failure"};
inline constexpr SettingDefinition k_retry_backoff_max_seconds{
    "LORVANE_RETRY_BACKOFF_MAX_SECONDS",
    "",
    EmptyValue::means_default,
    SettingForm::decimal_seconds,
    "unset (every sleep is the one above)",
    "set: each transient failure in a row doubles the sleep up to this, and the next outcome that "
    "is not a "
    "re-queue starts again; the environment example sets 300"};
inline constexpr SettingDefinition k_retry_failed{
    "LORVANE_RETRY_FAILED", "", EmptyValue::means_default,
    SettingForm::on_switch, "", "`1`/`true`/`yes`: failed assets are taken up again"};
inline constexpr SettingDefinition k_processing_lease_seconds{
    "LORVANE_PROCESSING_LEASE_SECONDS",
    "0",
    EmptyValue::is_value,
    SettingForm::decimal_seconds,
    "",
    "above 0: a `processing` asset whose worker is unknown (no live-worker file) is taken over "
    "only once "
    "its claim is older than this; with several workers (below)"};
inline constexpr SettingDefinition k_worker_name{
    "LORVANE_WORKER_NAME",
    "",
    EmptyValue::is_value,
    SettingForm::text,
    "unset (`lorvane-worker@NAME` sets `NAME`)",
    "this worker's name in `lorvane-status` and the metrics, beside its pid"};

// The image sent.
inline constexpr SettingDefinition k_raw_image_bytes{
    "LORVANE_RAW_IMAGE_BYTES", "", EmptyValue::means_default,
    SettingForm::on_switch,    "", "send the file's own bytes instead of a re-encoded JPEG"};
inline constexpr SettingDefinition k_max_file_bytes{
    "LORVANE_MAX_FILE_BYTES",
    "268435456",
    EmptyValue::means_default,
    SettingForm::whole_number,
    "",
    "largest stored file the worker reads (`0`: no limit); a larger one fails its asset"};
inline constexpr SettingDefinition k_max_image_side{
    "LORVANE_MAX_IMAGE_SIDE",
    "512",
    EmptyValue::means_default,
    SettingForm::whole_number,
    "",
    "longest side of the JPEG sent to the station (`0`: no limit)"};
inline constexpr SettingDefinition k_jpeg_quality{
    "LORVANE_JPEG_QUALITY",    "85", EmptyValue::means_default,
    SettingForm::whole_number, "",   "quality of that JPEG"};

inline constexpr SettingDefinition k_max_caption_bytes{
    "LORVANE_MAX_CAPTION_BYTES",
    "65536",
    EmptyValue::means_default,
    SettingForm::whole_number,
    "",
    "longest caption the worker takes (`0`: no limit); a longer one fails its asset"};

// Tags.
inline constexpr SettingDefinition k_segment_top_n{
    "LORVANE_SEGMENT_TOP_N",   "8", EmptyValue::is_value,
    SettingForm::whole_number, "",  "at most this many tags per asset"};
inline constexpr SettingDefinition k_tags_mode{
    "LORVANE_TAGS_MODE",
    k_tags_from_both,
    EmptyValue::means_default,
    SettingForm::text,
    "",
    "where candidate tags come from: `query`, `caption` or `hybrid`",
    k_tags_modes};
inline constexpr SettingDefinition k_tags_unconfirmed{
    "LORVANE_TAGS_UNCONFIRMED",
    "",
    EmptyValue::means_default,
    SettingForm::on_switch,
    "on with `openai_chat`, off otherwise",
    "`1`/`true`/`yes`: the object list's items are the tags, unconfirmed (no detection, no boxes); "
    "any other "
    "value: off"};

// The caption embedding.
inline constexpr SettingDefinition k_embedding_model{
    "LORVANE_EMBEDDING_MODEL",
    "sentence-transformers/all-MiniLM-L6-v2",
    EmptyValue::is_value,
    SettingForm::text,
    "",
    "embedding model: a folder, or a hub identifier found in the local cache or downloaded"};
inline constexpr SettingDefinition k_hf_home{
    "HF_HOME",
    "",
    EmptyValue::means_default,
    SettingForm::text,
    "`~/.cache/huggingface`",
    "where downloaded embedding models are cached and looked for (its `hub` folder)"};
inline constexpr SettingDefinition k_hf_hub_cache{"HF_HUB_CACHE",
                                                  "",
                                                  EmptyValue::means_default,
                                                  SettingForm::text,
                                                  "`$HF_HOME/hub`",
                                                  "the hub cache itself, in place of `HF_HOME`'s"};
inline constexpr SettingDefinition k_sentence_transformers_home{
    "SENTENCE_TRANSFORMERS_HOME",
    "",
    EmptyValue::means_default,
    SettingForm::text,
    "",
    "another folder searched for embedding models"};
inline constexpr SettingDefinition k_hf_hub_offline{
    "HF_HUB_OFFLINE",       "", EmptyValue::means_default,
    SettingForm::on_switch, "", "`1`/`true`/`yes`: never download a model; use the cache only"};
inline constexpr SettingDefinition k_hf_endpoint{
    "HF_ENDPOINT",     "https://huggingface.co", EmptyValue::means_default,
    SettingForm::text, "(the public hub)",       "where models are downloaded from"};

// Display names and aliases.
inline constexpr SettingDefinition k_generate_names{
    "LORVANE_GENERATE_NAMES", "", EmptyValue::means_default,
    SettingForm::off_switch,  "", "`0`/`false`/`False`: no display names"};
inline constexpr SettingDefinition k_name_mode{"LORVANE_NAME_MODE",
                                               k_name_from_caption,
                                               EmptyValue::means_default,
                                               SettingForm::text,
                                               "",
                                               "`query`: ask the station for a title first",
                                               k_name_modes};
inline constexpr SettingDefinition k_create_named_alias{
    "LORVANE_CREATE_NAMED_ALIAS", "", EmptyValue::means_default,
    SettingForm::off_switch,      "", "`0`/`false`/`False`: no alias links"};

// The web console's (lorvane-console), which the worker does not read.
inline constexpr SettingDefinition k_console_token{
    "LORVANE_CONSOLE_TOKEN", "", EmptyValue::means_default,
    SettingForm::text,       "", "the console's access token (at least 16 characters)"};
inline constexpr SettingDefinition k_console_token_file{
    "LORVANE_CONSOLE_TOKEN_FILE",
    "",
    EmptyValue::means_default,
    SettingForm::text,
    "",
    "a file whose first line is the console's token"};
inline constexpr SettingDefinition k_console_hosts{
    "LORVANE_CONSOLE_HOSTS", "", EmptyValue::is_value,
    SettingForm::text,       "", "host names the console answers besides its own, comma-separated"};

}  // namespace setting

// Every worker setting above, in the order the configuration check reports
// them.
[[nodiscard]] std::span<const SettingDefinition* const> worker_settings();
// The console's settings above.
[[nodiscard]] std::span<const SettingDefinition* const> console_settings();

// The worker setting named `name`, or nullptr when the worker reads no such
// setting.
[[nodiscard]] const SettingDefinition* find_setting(std::string_view name);

// The value, or the fallback while unset (and while empty, when an empty
// value means the default).
[[nodiscard]] std::string setting_text(const SettingsSource& settings,
                                       const SettingDefinition& definition);
// That text read as a whole number, or as decimal seconds; SettingError when
// it does not read so.
[[nodiscard]] std::int64_t setting_whole_number(const SettingsSource& settings,
                                                const SettingDefinition& definition);
[[nodiscard]] double setting_seconds(const SettingsSource& settings,
                                     const SettingDefinition& definition);
// A switch by its form: whether it is on.
[[nodiscard]] bool setting_switch(const SettingsSource& settings,
                                  const SettingDefinition& definition);

// The provider kind LORVANE_PROVIDER names (its default while unset), or
// nothing when the value is no kind's spelling (start-up then stops).
[[nodiscard]] std::optional<ProviderKind> setting_provider_kind(const SettingsSource& settings);

// The fallback of a whole-number setting as a number, for a module that needs
// its default as a constant: decimal digits only (checked when the constant is
// made).
[[nodiscard]] consteval std::int64_t whole_number_fallback(const SettingDefinition& definition) {
  std::int64_t value = 0;
  if (definition.fallback.empty()) {
    throw "a whole-number default needs digits";
  }
  for (const char c : definition.fallback) {
    if (c < '0' || c > '9') {
      throw "a whole-number default is decimal digits only";
    }
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace lorvane
