#include "worker/main/worker_loop.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "worker/common/file_access.hpp"
#include "worker/common/interrupt.hpp"
#include "worker/common/json_writer.hpp"
#include "worker/common/log.hpp"
#include "worker/common/settings_table.hpp"
#include "worker/main/asset_sequence.hpp"
#include "worker/main/fatal_step.hpp"
#include "worker/store/asset_store.hpp"
#include "worker/store/claim_records.hpp"
#include "worker/store/pause_state.hpp"
#include "worker/store/transaction.hpp"

namespace lorvane {

namespace {

void log_processing(const store::Job& job) {
  log_line("processing asset=" + job.asset_id + " file=" + job.original_name.value_or("None"));
}

// The claim transaction. Another worker or the host may have changed the
// asset since the job query, or another running worker may have come to hold
// it: then the claim changes nothing, nothing is printed, and the result is
// false. Otherwise the claim is recorded under `claim_id` and the processing
// line is the asset's first line, printed once the claim has taken the row
// and before it commits; a claim that fails is preceded by it too, so that
// one worker alone prints exactly what it printed when it claimed
// unconditionally.
bool claim(store::Connection& con, const store::Job& job, const std::string& claim_id,
           const WorkerPresence& presence) {
  const std::string asset_id = job.asset_id;
  std::optional<store::Transaction> transaction;
  bool claimed = false;
  try {
    transaction.emplace(con);
    claimed = store::claim_job(con, job);
    if (claimed && job.seen.status == store::status_text(store::AssetStatus::processing)) {
      // The write lock is held: a worker that claimed the asset since the
      // pass read the records named it in its own before its claim
      // committed. (An asset read as pending was claimed by nobody since.)
      const std::vector<std::string> held = presence.held_elsewhere();
      claimed = std::find(held.begin(), held.end(), asset_id) == held.end();
    }
    if (claimed) {
      store::record_claim(con, asset_id, claim_id, presence.name());
    }
  } catch (...) {
    log_processing(job);
    throw;
  }
  if (!claimed) {
    return false;  // the transaction is rolled back
  }
  log_processing(job);
  transaction->commit();
  return true;
}

void count_outcome(WorkerCounts& counts, const AssetOutcome& outcome) {
  switch (outcome.end) {
    case AssetEnd::done:
      ++counts.done;
      break;
    case AssetEnd::failed:
      ++counts.failed;
      break;
    case AssetEnd::requeued:
      ++counts.requeued;
      break;
    case AssetEnd::taken_over:
      break;
  }
}

store::Eligibility eligibility_now(const SettingsSource& settings, const WorkerPresence& presence) {
  store::Eligibility eligibility = store::read_eligibility(settings);
  eligibility.claim_records = store::ClaimRecords::present;
  eligibility.held = presence.held_elsewhere();
  return eligibility;
}

// After the outcome, with the connection closed: the record, and the
// back-off after a re-queue.
void after_outcome(const AssetOutcome& outcome, WorkerPresence& presence, const PassSleep& sleep) {
  switch (outcome.end) {
    case AssetEnd::requeued:
      presence.backing_off(outcome.backoff_seconds, outcome.failure);
      at_step(
          setting_step("the back-off sleep", std::string(setting::k_retry_backoff_seconds.name) +
                                                 "=" + format_json_double(outcome.backoff_seconds)),
          [&] { sleep(outcome.backoff_seconds); });
      break;
    case AssetEnd::done:
    case AssetEnd::failed:
      presence.reset_failures();
      break;
    case AssetEnd::taken_over:
      break;
  }
  presence.idle();
}

// Whether this pass holds back for a pause (pause_state.hpp). One line when
// the worker starts honouring a pause and one when it ends; none on the
// passes between.
bool held_by_pause(store::Connection& con, WorkerPresence& presence) {
  const std::optional<store::PauseState> pause = store::read_pause(con.db());
  if (pause && !presence.paused()) {
    log_line("paused since=" + pause->paused_at + " by=" + pause->paused_by +
             ": no asset is claimed until the pause is lifted");
    presence.pausing();
  } else if (!pause && presence.paused()) {
    log_line("resumed: the pause was lifted");
    presence.resuming();
  }
  return pause.has_value();
}

// The asset's status as the worker's outcome left it.
std::optional<store::AssetStatus> status_left(const AssetOutcome& outcome) {
  switch (outcome.end) {
    case AssetEnd::done:
      return store::AssetStatus::done;
    case AssetEnd::failed:
      return store::AssetStatus::failed;
    case AssetEnd::requeued:
      return store::AssetStatus::pending;
    case AssetEnd::taken_over:
      break;
  }
  return std::nullopt;
}

std::optional<store::Job> next_job(store::Connection& con, const store::Eligibility& eligibility,
                                   QueueMemory* memory) {
  if (memory == nullptr) {
    return store::fetch_next_job(con, eligibility);
  }
  const store::LibraryState state = memory->watch.pass_started(con);
  std::optional<store::Job> job = memory->lookup.next(con, eligibility, state);
  if (state == store::LibraryState::unchanged && !memory->watch.quiet_so_far(con)) {
    // Another connection committed while the look-up read: look again.
    job = memory->lookup.next(con, eligibility, store::LibraryState::changed);
  }
  return job;
}

// Before the pass's connection closes.
void end_watch(store::Connection& con, QueueMemory* memory) {
  if (memory != nullptr) {
    memory->watch.pass_ending(con);
  }
}

}  // namespace

void run_pass(const Startup& startup, const SettingsSource& settings,
              enrich::CaptionEmbedder& embedder, WorkerPresence& presence, RequeueRow& row,
              const PassSleep& sleep, QueueMemory* memory) {
  const std::string& path = startup.db_path;
  // Opening creates a missing file; a fatal message says so when it did.
  std::error_code ec;
  const bool created = !path.empty() && !std::filesystem::exists(path, ec);
  store::Connection con = at_step(database_step("opening the database", path), [&] {
    // SQLite would open a named pipe or a device and fail later with a
    // disk error; it is told by its status, never opened.
    if (const char* kind = special_file_at(path)) {
      throw std::runtime_error(path + " is " + kind + ", not a database file");
    }
    return store::connect(path);
  });
  presence.database_opened();
  const bool paused = at_step(database_step("reading the pause", path, created),
                              [&] { return held_by_pause(con, presence); });
  std::optional<store::Job> job =
      paused ? std::nullopt : at_step(database_step("the job query", path, created), [&] {
        return next_job(con, eligibility_now(settings, presence), memory);
      });
  if (!job) {
    end_watch(con, memory);
    con.close();
    at_step(setting_step("the poll sleep", std::string(setting::k_poll_seconds.name) + "=" +
                                               format_json_double(startup.poll_seconds)),
            [&] { sleep(startup.poll_seconds); });
    return;
  }
  const std::string asset_id = job->asset_id;
  const std::string claim_id = store::new_claim_id();
  // A lost claim ends the pass; the next pass follows at once.
  presence.holding(asset_id);
  if (!at_step(database_step("claiming asset " + asset_id, path),
               [&] { return claim(con, *job, claim_id, presence); })) {
    end_watch(con, memory);
    presence.idle();
    return;
  }
  const AssetOutcome outcome =
      at_step(database_step("recording the outcome of asset " + asset_id, path), [&] {
        return process_asset(con, *job, claim_id, *startup.provider, settings, embedder, &row,
                             memory != nullptr ? &memory->search_rows : nullptr);
      });
  count_outcome(presence.counts(), outcome);
  if (memory != nullptr) {
    if (const std::optional<store::AssetStatus> left = status_left(outcome)) {
      memory->lookup.note_own_status(*left);
    }
  }
  end_watch(con, memory);
  con.close();
  after_outcome(outcome, presence, sleep);
}

void run_passes(const Startup& startup, const SettingsSource& settings,
                enrich::CaptionEmbedder& embedder, WorkerPresence& presence) {
  const PassSleep sleep = [](double seconds) { sleep_interruptible(seconds); };
  RequeueRow row;
  QueueMemory memory(startup.db_path);
  while (true) {
    throw_if_interrupted();
    run_pass(startup, settings, embedder, presence, row, sleep, &memory);
  }
}

}  // namespace lorvane
