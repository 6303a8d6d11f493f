/*
 * Reports, in the area "model", whether the configured embedding model can be used: found
 * complete, incomplete, obtainable by download, or unusable, in which case the worker stores
 * assets without embeddings. check_model resolves the identifier with an offline copy of the hub
 * settings, so only the caches are read. When the resolver fails on an identifier that is not an
 * existing path but is accepted as a hub repository id, and the hub is not forbidden,
 * report_download checks that the cache folder could be created or written and that the hub
 * endpoint answers. Each problem is marked Effect::feature_off.
 */
#include "tools/check/model_check.hpp"

#include <filesystem>
#include <system_error>

#include "tools/check/station_probe.hpp"
#include "worker/common/file_access.hpp"
#include "worker/common/settings_table.hpp"
#include "worker/enrich/caption_embedding.hpp"
#include "worker/enrich/embedding/embedding_error.hpp"
#include "worker/enrich/embedding/hub_cache.hpp"
#include "worker/enrich/embedding/model_resolver.hpp"

namespace lorvane::ops {

namespace {

namespace fs = std::filesystem;
namespace embedding = lorvane::enrich::embedding;

constexpr const char* k_area = "model";
// Every finding uses the setting's name as its subject, so all model findings group under one
// label.
const std::string k_subject(setting::k_embedding_model.name);

void report_download(const std::string& identifier, const embedding::HubSettings& hub,
                     CheckReport& report) {
  // The cache folder may not exist yet, so writability is asked of its closest existing ancestor.
  const fs::path writable_at = nearest_existing(hub.hub_cache);
  if (!may_create_in(writable_at)) {
    report.add(k_area, k_subject, identifier, Verdict::problem,
               "not cached, and the worker could not download it: " + writable_at.string() +
                   " is not writable (set HF_HOME or HF_HUB_CACHE to a writable folder)",
               Effect::feature_off);
    return;
  }
  // The download is tried at every asset: a hub that cannot be reached means
  // a failed download logged per asset, and no embeddings.
  if (auto failure = probe_connection(hub.endpoint)) {
    report.add(k_area, k_subject, identifier, Verdict::problem,
               "not cached, and " + hub.endpoint + " cannot be reached (" + *failure +
                   "): every asset would log a failed download and be stored without an embedding. "
                   "Put the "
                   "model into " +
                   hub.hub_cache.string() +
                   " (or a folder named by LORVANE_EMBEDDING_MODEL), "
                   "or set LORVANE_EMBEDDING_MODEL= (empty) to run without embeddings",
               Effect::feature_off);
    return;
  }
  report.add(k_area, k_subject, identifier, Verdict::note,
             "not cached: the worker downloads it from " + hub.endpoint + " (reachable) into " +
                 hub.hub_cache.string() +
                 " at its first asset (set HF_HUB_OFFLINE=1 to forbid that)");
}

}  // namespace

void check_model(const SettingsSource& settings, CheckReport& report) {
  const std::string identifier = enrich::embedding_model_name(settings);
  // An empty name means embeddings were turned off on purpose; nothing is resolved.
  if (identifier.empty()) {
    report.add(k_area, k_subject, "(empty)", Verdict::note,
               "no model: the worker runs without caption embeddings, as chosen (one line at its "
               "start says so)");
    return;
  }
  embedding::HubSettings hub;
  try {
    // If from throws, hub stays default-constructed and the EmbeddingError or generic handler
    // below reports it.
    hub = embedding::HubSettings::from(settings);
    // The look stays local: offline, the resolver only reads the caches.
    embedding::HubSettings local = hub;
    // Only the copy is forced offline; hub keeps the configured HF_HUB_OFFLINE value that the
    // branches below read.
    local.offline = true;
    const fs::path folder = embedding::resolve_model_folder(identifier, local);
    if (embedding::is_complete_model_folder(folder)) {
      report.add(k_area, k_subject, identifier, Verdict::ok, "found in " + folder.string());
    } else if (hub.offline) {
      report.add(k_area, k_subject, identifier, Verdict::problem,
                 folder.string() +
                     " lacks files the model needs and HF_HUB_OFFLINE forbids completing it: "
                     "every asset would be stored without an embedding",
                 Effect::feature_off);
    } else {
      report.add(k_area, k_subject, identifier, Verdict::note,
                 folder.string() +
                     " lacks files the model needs: the worker downloads them at its first asset");
    }
  } catch (const embedding::EmbeddingError& e) {
    std::error_code ec;
    // An identifier naming an existing path is a local folder, so a resolver error there is a
    // problem, not a pending download; only a non-path that canonical_repo_id accepts counts as a
    // hub id.
    const bool is_hub_id = !identifier.empty() && !fs::exists(identifier, ec) && [&] {
      try {
        (void)embedding::canonical_repo_id(identifier);
        return true;
      } catch (const embedding::EmbeddingError&) {
        return false;
      }
    }();
    // A hub id with downloads allowed gets the cache and reachability checks; anything else
    // reports the resolver's own message.
    if (is_hub_id && !hub.offline) {
      report_download(identifier, hub, report);
    } else {
      report.add(k_area, k_subject, identifier.empty() ? "(empty)" : identifier, Verdict::problem,
                 std::string(e.what()) + ": every asset would be stored without an embedding",
                 Effect::feature_off);
    }
  } catch (const std::exception& e) {
    // Any other failure, for example from reading the hub settings, is reported with its message
    // as a problem.
    report.add(k_area, k_subject, identifier, Verdict::problem, e.what(), Effect::feature_off);
  }
}

}  // namespace lorvane::ops
