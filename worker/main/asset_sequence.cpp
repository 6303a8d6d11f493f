#include "worker/main/asset_sequence.hpp"

#include <exception>
#include <string>

#include "worker/common/interrupt.hpp"
#include "worker/common/json_writer.hpp"
#include "worker/common/settings.hpp"
#include "worker/common/text.hpp"
#include "worker/enrich/caption_embedding.hpp"
#include "worker/enrich/display_name.hpp"
#include "worker/main/failure_kinds.hpp"
#include "worker/main/fatal_step.hpp"
#include "worker/common/log.hpp"
#include "worker/providers/image_payload_reuse.hpp"
#include "worker/tagging/tagging_stage.hpp"

namespace lorvane {

namespace {

// What the per-asset handler caught.
struct Failure {
  std::string text;
  bool from_provider = false;
};

std::string caption_with_retry(LorvaneProvider& provider, const std::string& image_ref, const std::string& length) {
  try {
    return provider.caption(image_ref, length);
  } catch (const ProviderError& e) {
    if (length != "long" || !has_timeout_phrase(e.what())) {
      throw;
    }
  }
  return provider.caption(image_ref, "normal");
}

void write_success(store::Connection& con, const store::Job& job, LorvaneProvider& provider,
                   const std::string& caption, const tagging::TaggingResult& tags,
                   const std::optional<enrich::CaptionEmbedding>& embedding) {
  const std::string asset_id = job.asset_id.value_or("");
  con.execute("BEGIN");
  store::write_results(con, asset_id, caption, tags.kept_tags, "done", provider.model_version());
  enrich::maybe_rename_asset(con, job, caption, provider);
  if (embedding && !embedding->model.empty() && embedding->dim != 0 && !embedding->blob.empty()) {
    store::upsert_embedding_row(con, asset_id, embedding->model, embedding->dim, embedding->blob);
  }
  tagging::write_segment_rows(con, asset_id, tags);
  store::delete_segments_not_in(con, asset_id, tags.kept_tags);
  store::update_search_index(con, asset_id);
  con.execute("COMMIT");
}

void run_sequence(store::Connection& con, const store::Job& job, LorvaneProvider& provider) {
  const std::string image_ref = job.storage_path.value_or("");
  const std::string caption_length =
      to_lower(env_text("LORVANE_CAPTION_LENGTH", "normal", EmptyValue::means_default));
  const std::string caption = caption_with_retry(provider, image_ref, caption_length);
  const tagging::TaggingResult tags = tagging::run_tagging_stage(provider, image_ref, caption);
  const std::optional<enrich::CaptionEmbedding> embedding = enrich::embed_text_to_f32_blob(caption);
  write_success(con, job, provider, caption, tags, embedding);
  log_line("done asset=" + job.asset_id.value_or(""));
}

// The re-queue or failure record: caption and tags cleared, segment rows
// removed, search row rebuilt. Display name, alias links and embedding row
// are left as they are.
void write_outcome(store::Connection& con, const std::string& asset_id, LorvaneProvider& provider,
                   const std::string& status) {
  con.execute("BEGIN");
  store::write_results(con, asset_id, "", {}, status, provider.model_version());
  store::delete_segments_not_in(con, asset_id, {});
  store::update_search_index(con, asset_id);
  con.execute("COMMIT");
}

void record_outcome(store::Connection& con, const std::string& asset_id, LorvaneProvider& provider,
                    const Failure& failure) {
  if (con.in_transaction()) {
    con.execute("ROLLBACK");
  }
  const bool transient = failure.from_provider && has_transient_phrase(failure.text);
  if (!transient) {
    write_outcome(con, asset_id, provider, "failed");
    log_line("failed asset=" + asset_id + ": " + failure.text);
    return;
  }
  write_outcome(con, asset_id, provider, "pending");
  const double seconds = at_step(setting_step("reading a setting", "LORVANE_RETRY_BACKOFF_SECONDS"), [] {
    return parse_decimal_seconds("LORVANE_RETRY_BACKOFF_SECONDS",
                                 env_text("LORVANE_RETRY_BACKOFF_SECONDS", "5.0", EmptyValue::is_value));
  });
  log_line("transient error; re-queued asset=" + asset_id + ": " + failure.text + " (sleep " +
           format_json_double(seconds) + "s)");
  at_step(setting_step("the back-off sleep", "LORVANE_RETRY_BACKOFF_SECONDS=" + format_json_double(seconds)),
          [&] { sleep_interruptible(seconds); });
}

}  // namespace

void process_asset(store::Connection& con, const store::Job& job, LorvaneProvider& provider) {
  Failure failure;
  try {
    // Every operation about the asset sends the same image: its payload is
    // built once and dropped when the sequence ends.
    const PayloadReuseScope payload_reuse;
    run_sequence(con, job, provider);
    return;
  } catch (const ProviderError& e) {
    failure = {e.what(), true};
  } catch (const std::exception& e) {
    failure = {e.what(), false};
  } catch (const Interrupted&) {
    throw;
  } catch (...) {
    failure = {"unknown failure", false};
  }
  // A request or statement cut short by an interrupt fails like any other;
  // it is the interrupt that must end the process, not a failure record.
  throw_if_interrupted();
  record_outcome(con, job.asset_id.value_or(""), provider, failure);
}

}  // namespace lorvane
