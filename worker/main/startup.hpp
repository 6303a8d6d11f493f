// Start-up: where the database is, how long idle passes sleep, and which
// provider the process talks to.
//
// `read_startup(argv0, settings)` reads LORVANE_DB_PATH (unset: the default
// database under the repository root that `argv0` names, program_paths.hpp),
// LORVANE_POLL_SECONDS and the provider settings from `settings`, in that
// order, and constructs the provider, which borrows `settings` for the rest
// of the process; it opens no database and sends no request. A bad poll
// value throws SettingError; an unknown provider throws std::runtime_error
// "Unknown LORVANE_PROVIDER={value}"; a missing HF_ENDPOINT_URL or HF_TOKEN
// throws std::runtime_error naming it. With `openai_chat` a missing or blank
// LORVANE_CHAT_MODEL throws std::runtime_error naming it, and a
// LORVANE_CHAT_TIMEOUT_SECONDS or LORVANE_CHAT_MAX_TOKENS that does not parse
// (or a time-out not above 0) throws SettingError; the first start-up line is
// then "chat_url={base address}".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "worker/common/settings_source.hpp"
#include "worker/providers/provider.hpp"

namespace lorvane {

struct Startup {
  std::string db_path;
  double poll_seconds = 1.0;
  std::unique_ptr<LorvaneProvider> provider;  // lives as long as the process
  std::vector<std::string> log_lines;         // the start-up lines, in order
};

[[nodiscard]] std::unique_ptr<LorvaneProvider> get_provider(const SettingsSource& settings);

[[nodiscard]] Startup read_startup(const std::string& argv0, const SettingsSource& settings);

}  // namespace lorvane
