// lorvane-check's look at the embedding model: can the worker find the
// model that LORVANE_EMBEDDING_MODEL names, with the caches and the offline
// setting it has, without downloading anything?
//
// `check_model(settings, report)` resolves the identifier as the worker does (a
// folder, else the hub cache, else SENTENCE_TRANSFORMERS_HOME), never
// reaching for the network, and adds one finding in the area "model": found
// (and complete), found but incomplete, not cached while HF_HUB_OFFLINE
// forbids the download, not cached while the hub cannot be reached (a
// connection is opened to HF_ENDPOINT and closed, no request sent: without
// it every asset would log a failed download), or not cached and to be
// downloaded at the first asset (a note). An empty identifier is a choice
// (no embeddings): a note, nothing looked for. Every problem here only costs the
// embeddings: before a start they are notes. Reads the settings as the
// worker does. Never throws.
#pragma once

#include "tools/check/check_report.hpp"
#include "worker/common/settings_source.hpp"

namespace lorvane::ops {

void check_model(const SettingsSource& settings, CheckReport& report);

}  // namespace lorvane::ops
