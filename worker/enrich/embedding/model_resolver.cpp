/*
 * Maps a model identifier to a folder on disk: an existing directory first, then cached snapshots
 * of the canonical hub id, then a download. HubSettings::from reads the cache paths, endpoint and
 * offline switch from a SettingsSource once; resolve_model_folder then uses only those values, so
 * the same settings and file system give the same search.
 */
#include "worker/enrich/embedding/model_resolver.hpp"

#include <system_error>
#include <vector>

#include "worker/common/settings_table.hpp"
#include "worker/enrich/embedding/embedding_error.hpp"
#include "worker/enrich/embedding/hub_cache.hpp"
#include "worker/enrich/embedding/hub_download.hpp"

namespace lorvane::enrich::embedding {

namespace {

// Treats a setting that is set but empty as unset, so an empty HF_HUB_CACHE falls through to the
// next source.
std::optional<std::string> non_empty(const SettingsSource& settings, std::string_view name) {
  std::optional<std::string> value = settings.get(name);
  if (value && value->empty()) {
    return std::nullopt;
  }
  return value;
}

std::filesystem::path default_hub_cache(const SettingsSource& settings) {
  if (auto cache = non_empty(settings, setting::k_hf_hub_cache.name)) {
    return *cache;
  }
  if (auto home = non_empty(settings, setting::k_hf_home.name)) {
    return std::filesystem::path(*home) / "hub";
  }
  if (auto xdg = non_empty(settings, "XDG_CACHE_HOME")) {
    return std::filesystem::path(*xdg) / "huggingface" / "hub";
  }
  // Without HOME the cache is sought under the working directory, as ./.cache/huggingface/hub.
  const std::string home = non_empty(settings, "HOME").value_or(".");
  return std::filesystem::path(home) / ".cache" / "huggingface" / "hub";
}

// The folders the caches may hold for `repo_id`, in the order they are tried.
std::vector<std::filesystem::path> cached_candidates(const std::string& repo_id,
                                                     const HubSettings& settings) {
  std::vector<std::filesystem::path> out;
  // Order matters: the hub cache first, then SENTENCE_TRANSFORMERS_HOME in hub layout, then its
  // flat folder, where org/name becomes {home}/org_name.
  if (auto snapshot = cached_snapshot(settings.hub_cache, repo_id)) {
    out.push_back(*snapshot);
  }
  if (settings.sentence_transformers_home) {
    const auto& home = *settings.sentence_transformers_home;
    if (auto snapshot = cached_snapshot(home, repo_id)) {
      out.push_back(*snapshot);
    }
    std::string flat = repo_id;
    flat.replace(flat.find('/'), 1, "_");
    std::error_code ec;
    if (std::filesystem::is_directory(home / flat, ec)) {
      out.push_back(home / flat);
    }
  }
  return out;
}

}  // namespace

HubSettings HubSettings::from(const SettingsSource& settings) {
  HubSettings s;
  s.hub_cache = default_hub_cache(settings);
  if (auto home = non_empty(settings, setting::k_sentence_transformers_home.name)) {
    s.sentence_transformers_home = std::filesystem::path(*home);
  }
  s.endpoint = setting_text(settings, setting::k_hf_endpoint);
  s.offline = setting_switch(settings, setting::k_hf_hub_offline);
  return s;
}

std::filesystem::path resolve_model_folder(const std::string& identifier,
                                           const HubSettings& settings) {
  if (identifier.empty()) {
    throw EmbeddingError("empty model identifier");
  }
  std::error_code ec;
  // An identifier that is an existing directory is used as is, before canonical_repo_id sees it.
  if (std::filesystem::is_directory(identifier, ec)) {
    return identifier;
  }
  const std::string repo_id = canonical_repo_id(identifier);
  const std::vector<std::filesystem::path> cached = cached_candidates(repo_id, settings);
  // The first candidate that is_complete_model_folder accepts wins; incomplete ones stay in the
  // list for the offline case.
  for (const auto& folder : cached) {
    if (is_complete_model_folder(folder)) {
      return folder;
    }
  }
  if (settings.offline) {
    if (!cached.empty()) {
      return cached.front();
    }
    std::string where = settings.hub_cache.string();
    if (settings.sentence_transformers_home) {
      where += " or " + settings.sentence_transformers_home->string();
    }
    throw EmbeddingError("model " + repo_id + " is not in " + where +
                         " and HF_HUB_OFFLINE forbids downloading it");
  }
  // Downloads always go into hub_cache, never into SENTENCE_TRANSFORMERS_HOME, so a later call
  // looks there first.
  return download_model(settings.endpoint, repo_id, settings.hub_cache);
}

}  // namespace lorvane::enrich::embedding
