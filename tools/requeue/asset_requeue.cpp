/*
 * Chooses assets to re-queue with a single SQL query built from the selection, sorts the rows into
 * those to re-queue and those to leave alone, and then writes "pending" statuses and supersedes
 * claims inside one transaction. `selector_sql` produces named parameters that `read_candidates`
 * must bind one for one, so the two change together. `require_known_ids` and the failure-record
 * check both run before any write. On a dry run nothing is written and the transaction is never
 * committed.
 */
#include "tools/requeue/asset_requeue.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <set>

#include "tools/common/database_requirements.hpp"
#include "tools/common/ops_error.hpp"
#include "tools/common/tag_list_condition.hpp"
#include "worker/common/json_value.hpp"
#include "worker/common/json_writer.hpp"
#include "worker/store/asset_status.hpp"
#include "worker/store/asset_store.hpp"
#include "worker/store/claim_records.hpp"
#include "worker/store/failure_records.hpp"
#include "worker/store/sql_values.hpp"
#include "worker/store/transaction.hpp"
#include "worker/store/trash.hpp"

namespace lorvane::ops {

namespace {

// The trash flag only decides the `in_trash` bucket in `sort_out` and is not carried into the
// outcome.
struct Candidate {
  ChosenAsset asset;
  bool in_trash = false;
};

// An asset with a null status never matches, so `sort_out` re-queues it unless it is in the trash.
bool has_status(const ChosenAsset& asset, store::AssetStatus status) {
  return asset.status == store::status_text(status);
}

// The selectors, OR-ed, as fixed SQL text; the status texts are bound as
// :failed and :done, the ids as one JSON array :ids.
std::string selector_sql(const RequeueSelection& selection) {
  std::vector<std::string> parts;
  // The time bounds narrow only the `failed` selector; `failed_within_sql` gets told which of the
  // two bounds are present.
  if (selection.failed && (selection.failed_since || selection.failed_until)) {
    parts.push_back("(ai.status = :failed AND " +
                    store::failed_within_sql(selection.failed_since.has_value(),
                                             selection.failed_until.has_value()) +
                    ")");
  } else if (selection.failed) {
    parts.emplace_back("ai.status = :failed");
  }
  // Every done asset already includes those with empty tag lists, so the tag condition is dropped
  // when both are set.
  if (selection.all_done) {
    parts.emplace_back("ai.status = :done");
  } else if (selection.done_without_tags) {
    parts.push_back("(ai.status = :done AND " + empty_tag_list_sql("ai.tags_json") + ")");
  }
  // Model label and time share one group, so when both are given an asset must meet both, while
  // the group itself is OR-ed with the other selectors.
  if (selection.done_model_not || selection.done_before) {
    // Times compare as times: the host's "2024-05-01 12:00:00" and the
    // worker's "2024-05-01T12:00:00.5Z" alike; a text that is not one is
    // never before anything.
    std::string part = "(ai.status = :done";
    if (selection.done_model_not) {
      part += " AND (ai.model_version IS NULL OR ai.model_version <> :model_not)";
    }
    if (selection.done_before) {
      part += " AND julianday(ai.updated_at) < julianday(:done_before)";
    }
    parts.push_back(part + ")");
  }
  // One JSON array parameter, expanded with `json_each`, serves any number of ids without building
  // the SQL per id.
  if (!selection.ids.empty()) {
    parts.emplace_back("ai.asset_id IN (SELECT value FROM json_each(:ids))");
  }
  // The outer parentheses keep the later `AND a.project_id` applying to every OR-ed selector.
  // `requeue_assets` returns early when nothing is chosen, so `parts` is never empty here.
  std::string sql;
  for (const std::string& part : parts) {
    sql += (sql.empty() ? "" : " OR ") + part;
  }
  return "(" + sql + ")";
}

std::string ids_json(const std::vector<std::string>& ids) {
  JsonValue list = JsonValue::array();
  for (const std::string& id : ids) {
    list.push_back(JsonValue(id));
  }
  return to_json_text(list);
}

std::vector<Candidate> read_candidates(SQLite::Database& db, const RequeueSelection& selection) {
  // Without a trash column the expression is the literal 0, so no asset counts as in the trash.
  const std::string trashed = store::has_trash_column(db) ? store::in_trash_sql("a") : "0";
  std::string sql = "SELECT ai.asset_id, ai.status, a.original_name, " + trashed +
                    " FROM asset_ai ai JOIN assets a ON a.id = ai.asset_id WHERE " +
                    selector_sql(selection);
  if (selection.project) {
    sql += " AND a.project_id = :project";
  }
  // This order is the earlier queue order that `write_pending` keeps through its microsecond
  // offsets.
  sql += " ORDER BY ai.updated_at, ai.asset_id";
  SQLite::Statement query(db, sql);
  // Each bind here mirrors a condition in `selector_sql`; a named parameter bound here must appear
  // in the text built there.
  if (selection.failed) {
    query.bind(":failed", std::string(store::status_text(store::AssetStatus::failed)));
    if (selection.failed_since) {
      query.bind(":failed_since", store::failure_time_key(*selection.failed_since));
    }
    if (selection.failed_until) {
      query.bind(":failed_until", store::failure_time_key(*selection.failed_until));
    }
  }
  // These four flags are exactly the branches of `selector_sql` that use `:done`.
  if (selection.all_done || selection.done_without_tags || selection.done_model_not ||
      selection.done_before) {
    query.bind(":done", std::string(store::status_text(store::AssetStatus::done)));
  }
  if (selection.done_model_not) {
    query.bind(":model_not", *selection.done_model_not);
  }
  if (selection.done_before) {
    query.bind(":done_before", *selection.done_before);
  }
  if (!selection.ids.empty()) {
    query.bind(":ids", ids_json(selection.ids));
  }
  if (selection.project) {
    query.bind(":project", *selection.project);
  }
  std::vector<Candidate> out;
  while (query.executeStep()) {
    Candidate c;
    c.asset.asset_id = query.getColumn(0).getString();
    c.asset.status = store::nullable_text(query.getColumn(1));
    c.asset.original_name = store::nullable_text(query.getColumn(2));
    // Column 3 is the trash expression, or the literal 0 when the column is absent.
    c.in_trash = query.getColumn(3).getInt() != 0;
    out.push_back(std::move(c));
  }
  return out;
}

// Fails when an id named no asset (of the project).
void require_known_ids(const RequeueSelection& selection, const std::vector<Candidate>& found) {
  // With `project` set, an id of another project finds no row and is reported as unknown, as is
  // any id without an `assets` row.
  std::set<std::string> known;
  for (const Candidate& c : found) {
    known.insert(c.asset.asset_id);
  }
  std::string unknown;
  for (const std::string& id : selection.ids) {
    if (known.count(id) == 0) {
      unknown += (unknown.empty() ? "" : ", ") + id;
    }
  }
  if (!unknown.empty()) {
    // Thrown before any write, so the message's "nothing changed" holds.
    throw OpsError("no such asset" +
                   (selection.project ? " in project " + *selection.project : std::string()) +
                   ": " + unknown + "; nothing changed");
  }
}

RequeueOutcome sort_out(const RequeueSelection& selection, std::vector<Candidate> found) {
  RequeueOutcome out;
  for (Candidate& c : found) {
    // Trash is tested first, so a pending or processing asset in the trash is reported as in the
    // trash. Every other status that reaches the last branch, including failed, done and null, is
    // re-queued.
    if (c.in_trash) {
      out.in_trash.push_back(std::move(c.asset));
    } else if (has_status(c.asset, store::AssetStatus::pending)) {
      out.already_pending.push_back(std::move(c.asset));
    } else if (has_status(c.asset, store::AssetStatus::processing) &&
               !selection.include_processing) {
      out.left_processing.push_back(std::move(c.asset));
    } else {
      out.requeued.push_back(std::move(c.asset));
    }
  }
  return out;
}

// Stamps asset i with `now` plus i microseconds, e.g. three assets get .000000, .000001 and
// .000002 past `now`, so they keep their order behind everything already queued.
void write_pending(store::Connection& con, const std::vector<ChosenAsset>& assets,
                   store::Microseconds now) {
  for (std::size_t i = 0; i < assets.size(); ++i) {
    store::set_status(con, assets[i].asset_id, store::AssetStatus::pending,
                      store::format_iso_utc(now + std::chrono::microseconds(i)));
  }
}

}  // namespace

RequeueOutcome requeue_assets(store::Connection& con, const RequeueSelection& selection,
                              store::Microseconds now, DryRun dry_run) {
  // Returns an empty outcome without opening a transaction; this also keeps `selector_sql` from
  // producing an empty "()".
  if (!selection.chooses_anything()) {
    return {};
  }
  // An immediate transaction takes the write lock up front, so the rows read cannot change before
  // the writes; a dry run only reads, so a deferred start suffices.
  store::Transaction transaction(con, dry_run == DryRun::yes ? store::TransactionStart::deferred
                                                             : store::TransactionStart::immediate);
  // Checked inside the transaction and before any read or write, so failing here changes nothing.
  if ((selection.failed_since || selection.failed_until) && !store::has_failure_records(con.db())) {
    throw OpsError(
        "no failure times in this database yet (no asset_failures table): --since and --until "
        "need a worker that records its failures; nothing changed");
  }
  std::vector<Candidate> found = read_candidates(con.db(), selection);
  // Runs before sorting and writing, so one unknown id stops the whole batch.
  require_known_ids(selection, found);
  RequeueOutcome out = sort_out(selection, std::move(found));
  if (dry_run == DryRun::no) {
    write_pending(con, out.requeued, now);
    // A worker that still has one of them in hand (a "processing" asset
    // re-queued on purpose) writes nothing of it: the re-queue is the
    // asset's latest claim.
    std::vector<std::string> ids;
    for (const ChosenAsset& asset : out.requeued) {
      ids.push_back(asset.asset_id);
    }
    store::supersede_claims(con, ids, "requeue-" + store::new_claim_id());
    // Only a real run commits; on a dry run the transaction object ends uncommitted.
    transaction.commit();
  }
  return out;  // a dry run's transaction rolls back as it goes
}

}  // namespace lorvane::ops
