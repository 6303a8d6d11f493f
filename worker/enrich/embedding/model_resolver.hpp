// Finds the model folder for a model identifier, fetching it when needed.
//
// In order:
//   1. an identifier that names an existing folder is that folder;
//   2. otherwise it is a hub id ("org/name"; a bare "name" means
//      "sentence-transformers/name"), looked up in the hub cache
//      ({hub_cache}/models--{org}--{name}/snapshots/{refs/main}/);
//   3. then in SENTENCE_TRANSFORMERS_HOME, in the hub layout or as the
//      older flat folder {org}_{name};
//   4. then, unless offline, downloaded from the endpoint into the hub
//      cache (hub_download.hpp).
// A cached snapshot that lacks a needed file is completed by the download;
// offline, it is returned as it is, so that loading names the missing file.
//
// Failures are EmbeddingErrors: the empty identifier, an id that is neither
// a folder nor a valid hub id, a model absent from the caches while offline,
// a failed download. Reads the file system and the network only; the
// settings are given, so tests need not touch the environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "worker/common/settings_source.hpp"
#include "worker/common/settings_table.hpp"

namespace lorvane::enrich::embedding {

struct HubSettings {
  // HF_HUB_CACHE, else {HF_HOME}/hub, else {XDG_CACHE_HOME}/huggingface/hub,
  // else ~/.cache/huggingface/hub.
  std::filesystem::path hub_cache;
  // SENTENCE_TRANSFORMERS_HOME when set and not empty.
  std::optional<std::filesystem::path> sentence_transformers_home;
  // HF_ENDPOINT when set and not empty; default the public hub.
  std::string endpoint{setting::k_hf_endpoint.fallback};
  // HF_HUB_OFFLINE, an on-switch ("1", "true", "yes").
  bool offline = false;

  // The settings as `settings` holds them at the call.
  [[nodiscard]] static HubSettings from(const SettingsSource& settings);
};

[[nodiscard]] std::filesystem::path resolve_model_folder(const std::string& identifier,
                                                         const HubSettings& settings);

}  // namespace lorvane::enrich::embedding
