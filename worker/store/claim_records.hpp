// The worker's claim records: one row per asset in `asset_claims`, naming
// the latest claim on it. A claim is a fresh id made by the worker that
// claims the asset (or by the re-queue tool when it puts an asset back), and
// the record also names the claimer's live-worker file ("" for a worker
// that has none, and for the re-queue tool).
//
// The fence: a worker writes its record in its claim transaction, and its
// results and outcome transactions write nothing of the asset unless the
// record still names its own claim (`claim_holds`, checked once the
// transaction holds the write lock). Another claim since its own, by a
// worker still busy with the asset or already done with it, or a re-queue,
// means the asset was taken over. The host application never writes this
// table (and no foreign key ties it to `assets`), so a host that changes or
// removes the asset's rows meanwhile never takes a claim.
//
// The holder's file lets the job query hand a processing asset over at once
// when the worker that claimed it is known and no longer holds it
// (eligibility.hpp). The table is created by `connect` with the worker's
// other tables; rows stay after the asset's outcome (one per asset ever
// claimed), so a late worker finds the newer claim whatever became of it.
//
// Every operation runs inside the caller's transaction; failures propagate
// with the database's message.
#pragma once

#include <string>
#include <vector>

#include "worker/store/connection.hpp"

namespace lorvane::store {

inline constexpr const char* k_claim_table = "asset_claims";

// The table's create statement, run by `connect` (create_owned_tables).
[[nodiscard]] const char* claim_table_sql();

// A new claim id: 32 lower-case hexadecimal digits from the system's random
// source, never the same twice in practice.
[[nodiscard]] std::string new_claim_id();

// Makes `claim_id` (held by the live-worker file `holder`) the asset's
// latest claim.
void record_claim(Connection& con, const std::string& asset_id, const std::string& claim_id,
                  const std::string& holder);

// Whether the asset's latest claim is still `claim_id`.
[[nodiscard]] bool claim_holds(Connection& con, const std::string& asset_id,
                               const std::string& claim_id);

// The re-queue's claim: each asset's latest claim becomes `claim_id`, with
// no holder, so a worker that still has one of them in hand writes nothing
// of it. A database without the table (no worker has run on it since claims
// were recorded) is left as it is.
void supersede_claims(Connection& con, const std::vector<std::string>& asset_ids,
                      const std::string& claim_id);

}  // namespace lorvane::store
