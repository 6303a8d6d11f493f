// lorvane-check's look at a chat completions server's model list.
//
// `chat_config(settings)` reads the chat server's settings as the worker
// does (LORVANE_CHAT_URL without trailing "/", LORVANE_CHAT_MODEL,
// LORVANE_CHAT_TOKEN, LORVANE_CHAT_MAX_TOKENS; a max-tokens value that does
// not parse counts as the default here, the settings check reports it).
//
// `check_chat_models(settings, report)` asks GET {base}/models (with the
// bearer token when one is set, within 5 s to connect and 20 s to answer)
// and adds one finding "model" in the area "station": the model is listed
// (ok), is not among the models the server lists (a problem: the server
// would refuse every request), or the server offers no such list (an error
// status or an answer without a "data" array of objects with an "id": a
// note, nothing to judge by). A request that fails is a note too; the
// connection finding says why. The token is masked in every text. Never
// throws.
#pragma once

#include "tools/check/check_report.hpp"
#include "worker/common/settings_source.hpp"
#include "worker/providers/openai_chat_provider.hpp"

namespace lorvane::ops {

[[nodiscard]] OpenAiChatConfig chat_config(const SettingsSource& settings);

void check_chat_models(const SettingsSource& settings, CheckReport& report);

}  // namespace lorvane::ops
