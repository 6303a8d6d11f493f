// Every setting the worker reads, each defined once: its name, its default,
// what an empty value means, its form (which parser reads it) and one line of
// help. The modules read their settings through these definitions, the
// configuration check (lorvane-check) walks `worker_settings()`, and tests
// hold the README's configuration table and the example environment file to
// the same definitions.
//
// A definition is constant data; `worker_settings()` lists every one in the
// order the check reports them. The readers below take the value from a
// SettingsSource at the moment of the call and fail as the parsers of
// common/settings.hpp do (SettingError naming the variable and its value).
// Thread-safe as the source is.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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

struct SettingDefinition {
  std::string_view name;
  // The text the parser reads while the setting is unset ("" where the
  // module has no such text: a switch, a path it works out, a required one).
  std::string_view fallback;
  // Whether an empty value is taken as unset or as the value it is.
  EmptyValue empty;
  SettingForm form;
  // The README's "Default" and "Meaning" columns.
  std::string_view shown_default;
  std::string_view help;
};

namespace setting {

// The database and the passes.
inline constexpr SettingDefinition k_db_path{
    "LORVANE_DB_PATH", "", EmptyValue::is_value, SettingForm::text,
    "`data/lorvane.sqlite3` under the repository root (an installed worker needs it set)",
    "the shared database file"};
inline constexpr SettingDefinition k_poll_seconds{
    "LORVANE_POLL_SECONDS", "1.0", EmptyValue::is_value, SettingForm::decimal_seconds, "`1.0`",
    "sleep after a pass that found nothing to do"};

// The provider.
inline constexpr SettingDefinition k_provider{
    "LORVANE_PROVIDER", "local_station", EmptyValue::is_value, SettingForm::text, "`local_station`",
    "`local_station`, `huggingface` or `openai_chat` (a server of the OpenAI-style chat completions API)"};
inline constexpr SettingDefinition k_endpoint{
    "LORVANE_ENDPOINT", "http://127.0.0.1:2020", EmptyValue::is_value, SettingForm::text,
    "`http://127.0.0.1:2020`", "the station's base address"};
inline constexpr SettingDefinition k_hosted_url{
    "HF_ENDPOINT_URL", "", EmptyValue::is_value, SettingForm::text, "required with `huggingface`",
    "the hosted endpoint"};
inline constexpr SettingDefinition k_hosted_token{
    "HF_TOKEN", "", EmptyValue::is_value, SettingForm::text, "required with `huggingface`",
    "the hosted endpoint's bearer token"};
inline constexpr SettingDefinition k_chat_url{
    "LORVANE_CHAT_URL", "http://127.0.0.1:11434/v1", EmptyValue::means_default, SettingForm::text,
    "`http://127.0.0.1:11434/v1`",
    "with `openai_chat`: the server's base address; requests go to `{base}/chat/completions`"};
inline constexpr SettingDefinition k_chat_model{
    "LORVANE_CHAT_MODEL", "", EmptyValue::is_value, SettingForm::text, "required with `openai_chat`",
    "the model the chat server is asked to use, e.g. `llava:7b`"};
inline constexpr SettingDefinition k_chat_token{
    "LORVANE_CHAT_TOKEN", "", EmptyValue::means_default, SettingForm::text, "none",
    "with `openai_chat`: a bearer token sent to the server (never shown)"};
inline constexpr SettingDefinition k_chat_timeout_seconds{
    "LORVANE_CHAT_TIMEOUT_SECONDS", "180", EmptyValue::means_default, SettingForm::decimal_seconds, "`180`",
    "with `openai_chat`: limit on connecting and on each wait for the answer"};
inline constexpr SettingDefinition k_chat_max_tokens{
    "LORVANE_CHAT_MAX_TOKENS", "512", EmptyValue::means_default, SettingForm::whole_number, "`512`",
    "with `openai_chat`: the longest answer asked for, in tokens (`max_tokens`; `0`: none asked)"};
inline constexpr SettingDefinition k_caption_length{
    "LORVANE_CAPTION_LENGTH", "normal", EmptyValue::means_default, SettingForm::text, "`normal`",
    "caption length asked of the station; `long` retries at `normal` after a time-out"};

// Failures and the queue.
inline constexpr SettingDefinition k_retry_backoff_seconds{
    "LORVANE_RETRY_BACKOFF_SECONDS", "5.0", EmptyValue::is_value, SettingForm::decimal_seconds, "`5.0`",
    "sleep after a transient failure"};
inline constexpr SettingDefinition k_retry_backoff_max_seconds{
    "LORVANE_RETRY_BACKOFF_MAX_SECONDS", "", EmptyValue::means_default, SettingForm::decimal_seconds,
    "unset (every sleep is the one above)",
    "set: each transient failure in a row doubles the sleep up to this, and the next outcome that is not a "
    "re-queue starts again; the environment example sets 300"};
inline constexpr SettingDefinition k_retry_failed{
    "LORVANE_RETRY_FAILED", "", EmptyValue::means_default, SettingForm::on_switch, "off",
    "`1`/`true`/`yes`: failed assets are taken up again"};
inline constexpr SettingDefinition k_processing_lease_seconds{
    "LORVANE_PROCESSING_LEASE_SECONDS", "0", EmptyValue::is_value, SettingForm::decimal_seconds, "`0`",
    "above 0: a `processing` asset whose worker is unknown (no live-worker file) is taken over only once "
    "its claim is older than this; with several workers (below)"};
inline constexpr SettingDefinition k_worker_name{
    "LORVANE_WORKER_NAME", "", EmptyValue::is_value, SettingForm::text,
    "unset (`lorvane-worker@NAME` sets `NAME`)",
    "this worker's name in `lorvane-status` and the metrics, beside its pid"};

// The image sent.
inline constexpr SettingDefinition k_raw_image_bytes{
    "LORVANE_RAW_IMAGE_BYTES", "", EmptyValue::means_default, SettingForm::on_switch, "off",
    "send the file's own bytes instead of a re-encoded JPEG"};
inline constexpr SettingDefinition k_max_file_bytes{
    "LORVANE_MAX_FILE_BYTES", "268435456", EmptyValue::means_default, SettingForm::whole_number,
    "`268435456` (256 MiB)",
    "largest stored file the worker reads (`0`: no limit); a larger one fails its asset"};
inline constexpr SettingDefinition k_max_image_side{
    "LORVANE_MAX_IMAGE_SIDE", "512", EmptyValue::means_default, SettingForm::whole_number, "`512`",
    "longest side of the JPEG sent to the station (`0`: no limit)"};
inline constexpr SettingDefinition k_jpeg_quality{
    "LORVANE_JPEG_QUALITY", "85", EmptyValue::means_default, SettingForm::whole_number, "`85`",
    "quality of that JPEG"};

inline constexpr SettingDefinition k_max_caption_bytes{
    "LORVANE_MAX_CAPTION_BYTES", "65536", EmptyValue::means_default, SettingForm::whole_number,
    "`65536` (64 KiB)", "longest caption the worker takes (`0`: no limit); a longer one fails its asset"};

// Tags.
inline constexpr SettingDefinition k_segment_top_n{
    "LORVANE_SEGMENT_TOP_N", "8", EmptyValue::is_value, SettingForm::whole_number, "`8`",
    "at most this many tags per asset"};
inline constexpr SettingDefinition k_tags_mode{
    "LORVANE_TAGS_MODE", "hybrid", EmptyValue::means_default, SettingForm::text, "`hybrid`",
    "where candidate tags come from: `query`, `caption` or `hybrid`"};
inline constexpr SettingDefinition k_tags_unconfirmed{
    "LORVANE_TAGS_UNCONFIRMED", "", EmptyValue::means_default, SettingForm::on_switch,
    "on with `openai_chat`, off otherwise",
    "`1`/`true`/`yes`: the object list's items are the tags, unconfirmed (no detection, no boxes); any other "
    "value: off"};

// The caption embedding.
inline constexpr SettingDefinition k_embedding_model{
    "LORVANE_EMBEDDING_MODEL", "sentence-transformers/all-MiniLM-L6-v2", EmptyValue::is_value,
    SettingForm::text, "`sentence-transformers/all-MiniLM-L6-v2`",
    "embedding model: a folder, or a hub identifier found in the local cache or downloaded"};
inline constexpr SettingDefinition k_hf_home{
    "HF_HOME", "", EmptyValue::means_default, SettingForm::text, "`~/.cache/huggingface`",
    "where downloaded embedding models are cached and looked for (its `hub` folder)"};
inline constexpr SettingDefinition k_hf_hub_cache{
    "HF_HUB_CACHE", "", EmptyValue::means_default, SettingForm::text, "`$HF_HOME/hub`",
    "the hub cache itself, in place of `HF_HOME`'s"};
inline constexpr SettingDefinition k_sentence_transformers_home{
    "SENTENCE_TRANSFORMERS_HOME", "", EmptyValue::means_default, SettingForm::text, "none",
    "another folder searched for embedding models"};
inline constexpr SettingDefinition k_hf_hub_offline{
    "HF_HUB_OFFLINE", "", EmptyValue::means_default, SettingForm::on_switch, "off",
    "`1`/`true`/`yes`: never download a model; use the cache only"};
inline constexpr SettingDefinition k_hf_endpoint{
    "HF_ENDPOINT", "https://huggingface.co", EmptyValue::means_default, SettingForm::text,
    "the public hub", "where models are downloaded from"};

// Display names and aliases.
inline constexpr SettingDefinition k_generate_names{
    "LORVANE_GENERATE_NAMES", "", EmptyValue::means_default, SettingForm::off_switch, "on",
    "`0`/`false`/`False`: no display names"};
inline constexpr SettingDefinition k_name_mode{
    "LORVANE_NAME_MODE", "caption", EmptyValue::means_default, SettingForm::text, "`caption`",
    "`query`: ask the station for a title first"};
inline constexpr SettingDefinition k_create_named_alias{
    "LORVANE_CREATE_NAMED_ALIAS", "", EmptyValue::means_default, SettingForm::off_switch, "on",
    "`0`/`false`/`False`: no alias links"};

// The web console's (lorvane-console), which the worker does not read.
inline constexpr SettingDefinition k_console_token{
    "LORVANE_CONSOLE_TOKEN", "", EmptyValue::means_default, SettingForm::text, "none",
    "the console's access token (at least 16 characters)"};
inline constexpr SettingDefinition k_console_token_file{
    "LORVANE_CONSOLE_TOKEN_FILE", "", EmptyValue::means_default, SettingForm::text, "none",
    "a file whose first line is the console's token"};
inline constexpr SettingDefinition k_console_hosts{
    "LORVANE_CONSOLE_HOSTS", "", EmptyValue::is_value, SettingForm::text, "none",
    "host names the console answers besides its own, comma-separated"};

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
[[nodiscard]] std::string setting_text(const SettingsSource& settings, const SettingDefinition& definition);
// That text read as a whole number, or as decimal seconds; SettingError when
// it does not read so.
[[nodiscard]] std::int64_t setting_whole_number(const SettingsSource& settings,
                                                const SettingDefinition& definition);
[[nodiscard]] double setting_seconds(const SettingsSource& settings, const SettingDefinition& definition);
// A switch by its form: whether it is on.
[[nodiscard]] bool setting_switch(const SettingsSource& settings, const SettingDefinition& definition);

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
