// Which assets the job query takes, as one rule shared by the worker and the
// operator tools: an `asset_ai` status of "pending" or "processing" (and
// "failed" while LORVANE_RETRY_FAILED is on), a media type LIKE 'image/%',
// and, where the host has a trash, `deleted_at` null; the oldest
// `asset_ai.updated_at` first.
//
// With a processing lease (LORVANE_PROCESSING_LEASE_SECONDS above 0), a
// "processing" asset is taken only once its claim is older than the lease:
// its `updated_at` lies further than the lease from the clock of the machine
// running the query, or reads as no time at all (eligibility.cpp has the
// stamp forms).
//
// Several workers: a "processing" asset that a running worker holds (its
// live-worker record names it, `held`) is never eligible, lease or not. With
// a lease, a "processing" asset whose claim record (claim_records.hpp) names
// a holder that no longer holds it (stopped, killed, or gone on) is eligible
// at once; the lease decides only for assets whose holder is unknown (no
// claim record names one: claimed by a worker without a live-worker file, or
// before claims were recorded). With no other worker running and no claim
// record naming a holder, the rule is the lease's alone.
//
// The SQL is fixed text over `assets AS a JOIN asset_ai AS ai`; every value
// (status texts, the lease, the media pattern) is a parameter, bound as text
// in the order of `eligible_values`. Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "worker/common/settings_source.hpp"
#include "worker/store/asset_status.hpp"

namespace lorvane::store {

enum class RetryFailed { no, yes };
enum class TrashFilter { on, off };
enum class ClaimRecords { absent, present };

struct Eligibility {
  RetryFailed retry_failed = RetryFailed::no;
  // Seconds a claim holds a "processing" asset; 0 or less: no lease, every
  // "processing" asset is eligible; infinity: never handed over.
  double lease_seconds = 0;
  // Assets that running workers hold now (other than the asking worker's).
  std::vector<std::string> held{};
  // Whether the database has the claim records (the worker's `connect`
  // makes them; a tool reading an older file may find none).
  ClaimRecords claim_records = ClaimRecords::absent;

  // The statuses taken whatever their stamp and holder: pending, processing
  // unless there is a lease or a held asset, and failed when failed assets
  // are retried.
  [[nodiscard]] std::vector<AssetStatus> statuses() const;
};

// LORVANE_RETRY_FAILED (on-switch: unset, empty and unknown values are off)
// and LORVANE_PROCESSING_LEASE_SECONDS (decimal seconds, default 0) read
// from `settings` now. A lease that is not a number (an empty or other
// text, nan) throws SettingError naming it.
[[nodiscard]] Eligibility read_eligibility(const SettingsSource& settings);

// " FROM assets AS a JOIN asset_ai AS ai ON ai.asset_id = a.id WHERE ..."
// with the conditions above: one marker per status of `statuses()`; where a
// "processing" asset is taken on conditions, one for "processing", one (a
// JSON array) for the held assets when there are any, and with a finite
// lease one for the lease; then one for the media pattern; the trash
// condition only with TrashFilter::on. With nothing held and no claim
// records, the text is the lease's rule alone.
[[nodiscard]] std::string eligible_from_where(const Eligibility& eligibility, TrashFilter filter);
// The values of those markers, in order: the status texts; "processing",
// the held assets as a JSON array of texts and the lease's seconds as text
// where they have markers; then "image/%".
[[nodiscard]] std::vector<std::string> eligible_values(const Eligibility& eligibility);
// The media pattern, bound to the marker of `a.mime_type LIKE ?`.
inline constexpr const char* k_image_pattern = "image/%";

// The job look-up's pieces (job_lookup.hpp): one look-up per status the
// query takes. `sql` is the status's own condition on `ai` ("ai.status = ?"
// for a listed status; for "processing" taken on conditions, also its held
// and lease parts, as in `eligible_from_where`), and `values` its markers'
// values, bound as text in order.
struct StatusLookup {
  AssetStatus status;
  std::string sql;
  std::vector<std::string> values;
};
// One per status of `statuses()`, in that order, then the conditional
// "processing" where "processing" is taken on conditions.
[[nodiscard]] std::vector<StatusLookup> status_lookups(const Eligibility& eligibility);
// With a finite lease over a conditional "processing": the condition of a
// "processing" asset that only its lease keeps waiting now (not held, no
// holder known gone, claim not yet older than the lease); its claim ends
// `lease_seconds` after `claim_time_sql()`. Nothing without such a lease.
[[nodiscard]] std::optional<StatusLookup> lease_waiting_lookup(const Eligibility& eligibility);
// The claim stamp of `ai.updated_at` as a Julian day number, null when it
// reads as no time.
[[nodiscard]] std::string claim_time_sql();
// The `assets` conditions on `a`: "a.mime_type LIKE ?" (bound to
// `k_image_pattern`) and, with TrashFilter::on, the trash condition.
[[nodiscard]] std::string asset_conditions_sql(TrashFilter filter);

// " ORDER BY ai.updated_at ASC": oldest first, in the database's order of
// values (null first, then texts byte by byte).
inline constexpr const char* k_queue_order = " ORDER BY ai.updated_at ASC";

}  // namespace lorvane::store
