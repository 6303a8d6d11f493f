// Putting chosen assets back into the worker's queue.
//
// `requeue_assets(con, selection, now, dry_run)` finds the assets the
// selection names and sets their `asset_ai` status to "pending", all in one
// transaction on `con` ("BEGIN IMMEDIATE", so nothing changes between the
// choice and the writes; a plain "BEGIN" and nothing written on a dry run).
// The selectors add up: failed assets, done assets whose tag list is empty
// (tag_list_condition.hpp), every done asset, done assets of another model
// label or analysed before a time (the re-analysis), and the assets named by id
// whatever their status; `project` narrows all of them. Only assets with an
// `assets` row are chosen. Left alone, and reported: assets in the trash,
// assets already pending, and assets "processing" (a worker may hold them)
// unless `include_processing`.
//
// Each re-queued asset gets a new `updated_at` in the store's time form:
// `now` for the first, one microsecond later for each next one in their
// earlier queue order (`updated_at`, then id), so they wait behind every
// asset already queued and keep their order among themselves. The re-queue
// is also each asset's latest claim (store/claim_records.hpp): a worker that
// had a re-queued "processing" asset in hand writes nothing of it. Caption,
// tags, model label, outlines, embedding and search row stay as they are
// until the worker replaces them, so the host's search keeps finding the
// assets meanwhile.
//
// Fails with OpsError, changing nothing, when an id names no asset (of the
// project), or when failure times are asked for and the database has no
// failure records; with the database's message for a failed statement or a lock
// not had within the lock wait; with the statement's "interrupted" when an
// interrupt cuts it short. A failure rolls the transaction back.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/common/dry_run.hpp"
#include "worker/store/connection.hpp"
#include "worker/store/timestamps.hpp"

namespace lorvane::ops {

struct RequeueSelection {
  bool failed = false;
  // With `failed`: only the assets whose failure the worker recorded at or
  // after `failed_since` and before `failed_until` (worker time form with
  // microseconds, time_argument.hpp; store/failure_records.hpp).
  std::optional<std::string> failed_since;
  std::optional<std::string> failed_until;
  bool done_without_tags = false;
  bool all_done = false;
  // Re-analysis: done assets whose stored model label (asset_ai.model_version)
  // is not `done_model_not` (a null label counts as another), and/or that
  // were analysed (their updated_at) before `done_before` (the worker's time
  // form, time_argument.hpp). Given together, an asset must meet both.
  std::optional<std::string> done_model_not;
  std::optional<std::string> done_before;
  std::vector<std::string> ids;
  std::optional<std::string> project;
  bool include_processing = false;

  [[nodiscard]] bool chooses_anything() const {
    return failed || done_without_tags || all_done || done_model_not || done_before || !ids.empty();
  }
};

struct ChosenAsset {
  std::string asset_id;
  std::optional<std::string> status;  // before the change; nothing for null
  std::optional<std::string> original_name;
};

struct RequeueOutcome {
  // Re-queued (would be, on a dry run), in their earlier queue order.
  std::vector<ChosenAsset> requeued;
  std::vector<ChosenAsset> left_processing;
  std::vector<ChosenAsset> already_pending;
  std::vector<ChosenAsset> in_trash;
};

[[nodiscard]] RequeueOutcome requeue_assets(store::Connection& con,
                                            const RequeueSelection& selection,
                                            store::Microseconds now, DryRun dry_run);

}  // namespace lorvane::ops
