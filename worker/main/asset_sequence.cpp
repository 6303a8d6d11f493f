#include "worker/main/asset_sequence.hpp"

#include <exception>
#include <optional>
#include <string>

#include "worker/common/free_memory.hpp"
#include "worker/common/interrupt.hpp"
#include "worker/common/json_writer.hpp"
#include "worker/common/log.hpp"
#include "worker/common/settings.hpp"
#include "worker/common/settings_table.hpp"
#include "worker/common/text.hpp"
#include "worker/enrich/caption_embedding.hpp"
#include "worker/enrich/display_name.hpp"
#include "worker/main/failure_line.hpp"
#include "worker/main/fatal_step.hpp"
#include "worker/providers/failure_kinds.hpp"
#include "worker/providers/image_payload_reuse.hpp"
#include "worker/store/claim_records.hpp"
#include "worker/store/database_condition.hpp"
#include "worker/store/failure_records.hpp"
#include "worker/store/search_rows.hpp"
#include "worker/store/transaction.hpp"
#include "worker/tagging/tagging_stage.hpp"

namespace lorvane {

namespace {

// What the per-asset handler caught.
struct Failure {
  std::string text;
  bool transient = false;
  bool taken_over = false;
  // The provider's server asked for this long a pause (its Retry-After).
  std::optional<double> retry_after_seconds = std::nullopt;
};

// Thrown inside a transaction that found the asset claimed again since this
// worker's claim; not a failure of the asset.
struct ClaimTakenOver {};

// Right after a transaction's first write, which holds the write lock until
// the end: no other claim can come between this check and the commit.
void require_claim(store::Connection& con, const std::string& asset_id,
                   const std::string& claim_id) {
  if (!store::claim_holds(con, asset_id, claim_id)) {
    throw ClaimTakenOver{};
  }
}

void log_taken_over(const std::string& asset_id) {
  log_line("taken over asset=" + asset_id +
           ": claimed again meanwhile (another worker or a re-queue); nothing written");
}

std::string caption_with_retry(LorvaneProvider& provider, const std::string& image_ref,
                               const std::string& length, PayloadReuse& payloads) {
  try {
    return provider.caption(image_ref, length, payloads);
  } catch (const ProviderError& e) {
    if (length != setting::k_caption_long || !is_timeout(e)) {
      throw;
    }
  }
  return provider.caption(image_ref, std::string(setting::k_caption_normal), payloads);
}

// Everything the provider and the embedding made of the asset, gathered
// before the results transaction begins.
struct AssetResults {
  std::string caption;
  tagging::TaggingResult tags;
  std::optional<enrich::CaptionEmbedding> embedding;
  enrich::NamePlan name;
};

// The asset's search row, rebuilt at the end of its transaction: through
// the worker's map of search rows when there is one (made ready before the
// transaction, so nothing reads the whole table under the write lock).
void rebuild_search_row(store::Connection& con, const std::string& asset_id,
                        store::SearchRows* search_rows) {
  if (search_rows != nullptr) {
    search_rows->rebuild(con, asset_id);
  } else {
    store::update_search_index(con, asset_id);
  }
}

void prepare_search_rows(store::Connection& con, store::SearchRows* search_rows) {
  if (search_rows != nullptr) {
    search_rows->prepare(con);
  }
}

void write_success(store::Connection& con, const store::Job& job, const std::string& claim_id,
                   LorvaneProvider& provider, const SettingsSource& settings,
                   const AssetResults& results, store::SearchRows* search_rows) {
  const std::string asset_id = job.asset_id;
  const auto& embedding = results.embedding;
  prepare_search_rows(con, search_rows);
  store::Transaction transaction(con);
  store::write_results(con, asset_id, results.caption, results.tags.kept_tags,
                       store::AssetStatus::done, provider.model_version());
  require_claim(con, asset_id, claim_id);
  enrich::maybe_rename_asset(con, job, results.caption, results.name, settings);
  if (embedding && !embedding->model.empty() && embedding->dim != 0 && !embedding->blob.empty()) {
    store::upsert_embedding_row(con, asset_id, embedding->model, embedding->dim, embedding->blob);
  }
  tagging::write_segment_rows(con, asset_id, results.tags);
  // Only the tags that got a row keep one: an unconfirmed tag's old row
  // (from a provider that confirmed it) would show a box no one confirmed.
  store::delete_segments_not_in(con, asset_id, results.tags.tags_with_rows());
  rebuild_search_row(con, asset_id, search_rows);
  transaction.commit();
}

void run_sequence(store::Connection& con, const store::Job& job, const std::string& claim_id,
                  LorvaneProvider& provider, const SettingsSource& settings,
                  enrich::CaptionEmbedder& embedder, PayloadReuse& payloads,
                  store::SearchRows* search_rows) {
  const std::string image_ref = job.storage_path.value_or("");
  const std::string caption_length = to_lower(setting_text(settings, setting::k_caption_length));
  AssetResults results;
  results.caption = caption_with_retry(provider, image_ref, caption_length, payloads);
  results.tags =
      tagging::run_tagging_stage(provider, image_ref, results.caption, payloads, settings);
  results.embedding = embedder.embed_text_to_f32_blob(results.caption);
  // The title question waits for the station outside any transaction, so a
  // slow answer never holds the host application's writes.
  results.name = enrich::plan_display_name(settings, provider, job, payloads);
  write_success(con, job, claim_id, provider, settings, results, search_rows);
  log_line("done asset=" + job.asset_id);
}

// The re-queue or failure record: caption and tags cleared, segment rows
// removed, search row rebuilt, and the failure's text kept beside the
// outcome. Display name, alias links and embedding row are left as they are.
// False, with nothing written, when the asset was claimed again meanwhile.
bool write_outcome(store::Connection& con, const store::Job& job, const std::string& claim_id,
                   LorvaneProvider& provider, store::AssetStatus status, const Failure& failure,
                   store::SearchRows* search_rows) {
  const std::string asset_id = job.asset_id;
  const std::string model = provider.model_version();
  prepare_search_rows(con, search_rows);
  store::Transaction transaction(con);
  store::write_results(con, asset_id, "", {}, status, model);
  if (!store::claim_holds(con, asset_id, claim_id)) {
    return false;  // rolled back as the transaction goes
  }
  store::delete_segments_not_in(con, asset_id, {});
  rebuild_search_row(con, asset_id, search_rows);
  store::record_failure(con, job, status, failure.text, model);
  transaction.commit();
  return true;
}

AssetOutcome record_outcome(store::Connection& con, const store::Job& job,
                            const std::string& claim_id, LorvaneProvider& provider,
                            const SettingsSource& settings, const Failure& failure, RequeueRow& row,
                            store::SearchRows* search_rows) {
  const std::string asset_id = job.asset_id;
  if (failure.taken_over ||
      !write_outcome(con, job, claim_id, provider,
                     failure.transient ? store::AssetStatus::pending : store::AssetStatus::failed,
                     failure, search_rows)) {
    log_taken_over(asset_id);
    return {AssetEnd::taken_over, 0, failure.text};
  }
  if (!failure.transient) {
    row.end();
    log_line(failure_message(asset_id, failure.text), LogPriority::warning);
    return {AssetEnd::failed, 0, failure.text};
  }
  const std::int64_t in_row = row.add_requeue();
  double seconds =
      at_step(setting_step("reading a setting", std::string(setting::k_retry_backoff_seconds.name)),
              [&] { return backoff_seconds(settings, in_row); });
  // A server that said how long to wait is left alone at least that long.
  if (failure.retry_after_seconds && *failure.retry_after_seconds > seconds) {
    seconds = *failure.retry_after_seconds;
  }
  log_line("transient error; re-queued asset=" + asset_id + ": " + failure.text + " (sleep " +
               format_json_double(seconds) + "s)",
           LogPriority::notice);
  return {AssetEnd::requeued, seconds, failure.text};
}

// The sequence, with what it throws caught; nothing when it succeeded.
// Every operation about the asset sends the same image: its payload is
// built once, kept in `payloads`, and dropped when the sequence ends.
std::optional<Failure> attempt_sequence(store::Connection& con, const store::Job& job,
                                        const std::string& claim_id, LorvaneProvider& provider,
                                        const SettingsSource& settings,
                                        enrich::CaptionEmbedder& embedder,
                                        store::SearchRows* search_rows) {
  PayloadReuse payloads;
  try {
    run_sequence(con, job, claim_id, provider, settings, embedder, payloads, search_rows);
    return std::nullopt;
  } catch (const ClaimTakenOver&) {
    return Failure{"", false, true, std::nullopt};
  } catch (const ProviderError& e) {
    return Failure{e.what(), is_transient(e), false, e.retry_after_seconds()};
  } catch (const std::exception& e) {
    // The database busy, locked or full passes like a transient provider
    // failure; nothing is wrong with the asset.
    return Failure{e.what(), store::is_passing_database_condition(e), false, std::nullopt};
  } catch (const Interrupted&) {
    throw;
  } catch (...) {
    return Failure{"unknown failure", false, false, std::nullopt};
  }
}

}  // namespace

AssetOutcome process_asset(store::Connection& con, const store::Job& job,
                           const std::string& claim_id, LorvaneProvider& provider,
                           const SettingsSource& settings, enrich::CaptionEmbedder& embedder,
                           RequeueRow* row, store::SearchRows* search_rows) {
  RequeueRow first_of_a_row;
  RequeueRow& requeues = row != nullptr ? *row : first_of_a_row;
  const std::optional<Failure> failure =
      attempt_sequence(con, job, claim_id, provider, settings, embedder, search_rows);
  // The asset's payload and the buffers that built it are free now.
  release_free_memory();
  if (!failure) {
    requeues.end();
    return {};
  }
  // A request or statement cut short by an interrupt fails like any other;
  // it is the interrupt that must end the process, not a failure record.
  // A results transaction that failed was rolled back on the way here.
  throw_if_interrupted();
  return record_outcome(con, job, claim_id, provider, settings, *failure, requeues, search_rows);
}

}  // namespace lorvane
