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
// stamp forms). Several workers need one: without it, a claimed asset is
// eligible again as soon as it is the oldest.
//
// The SQL is fixed text over `assets AS a JOIN asset_ai AS ai`; every value
// (status texts, the lease, the media pattern) is a parameter, bound as text
// in the order of `eligible_values`. Pure functions; thread-safe.
#pragma once

#include <string>
#include <vector>

#include "worker/common/settings_source.hpp"
#include "worker/store/asset_status.hpp"

namespace lorvane::store {

enum class RetryFailed { no, yes };
enum class TrashFilter { on, off };

struct Eligibility {
  RetryFailed retry_failed = RetryFailed::no;
  // Seconds a claim holds a "processing" asset; 0 or less: no lease, every
  // "processing" asset is eligible; infinity: never handed over.
  double lease_seconds = 0;

  // The statuses taken whatever their stamp: pending, processing unless
  // there is a lease, and failed when failed assets are retried.
  [[nodiscard]] std::vector<AssetStatus> statuses() const;
};

// LORVANE_RETRY_FAILED (on-switch: unset, empty and unknown values are off)
// and LORVANE_PROCESSING_LEASE_SECONDS (decimal seconds, default 0) read
// from `settings` now. A lease that is not a number (an empty or other
// text, nan) throws SettingError naming it.
[[nodiscard]] Eligibility read_eligibility(const SettingsSource& settings);

// " FROM assets AS a JOIN asset_ai AS ai ON ai.asset_id = a.id WHERE ..."
// with the conditions above: one marker per eligible status, with a finite
// lease one for "processing" and one for the lease, then one for the media
// pattern; the trash condition only with TrashFilter::on.
[[nodiscard]] std::string eligible_from_where(const Eligibility& eligibility, TrashFilter filter);
// The values of those markers, in order: the status texts, with a finite
// lease "processing" and the lease's seconds as text, then "image/%".
[[nodiscard]] std::vector<std::string> eligible_values(const Eligibility& eligibility);
// " ORDER BY ai.updated_at ASC": oldest first, in the database's order of
// values (null first, then texts byte by byte).
inline constexpr const char* k_queue_order = " ORDER BY ai.updated_at ASC";

}  // namespace lorvane::store
