// Which assets the job query takes, as one rule shared by the worker and the
// operator tools: an `asset_ai` status of "pending" or "processing" (and
// "failed" while LORVANE_RETRY_FAILED is on), a media type LIKE 'image/%',
// and, where the host has a trash, `deleted_at` null; the oldest
// `asset_ai.updated_at` first.
//
// The SQL is fixed text over `assets AS a JOIN asset_ai AS ai`; every value
// (status texts, the media pattern) is a parameter, bound in the order of
// `eligible_values`. Pure functions; thread-safe.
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

  // pending, processing, and failed when failed assets are retried.
  [[nodiscard]] std::vector<AssetStatus> statuses() const;
};

// LORVANE_RETRY_FAILED (on-switch: unset, empty and unknown values are off)
// read from `settings` now. Never fails.
[[nodiscard]] Eligibility read_eligibility(const SettingsSource& settings);

// " FROM assets AS a JOIN asset_ai AS ai ON ai.asset_id = a.id WHERE ..."
// with the conditions above: one marker per eligible status, then one for
// the media pattern; the trash condition only with TrashFilter::on.
[[nodiscard]] std::string eligible_from_where(const Eligibility& eligibility, TrashFilter filter);
// The values of those markers, in order: the status texts, then "image/%".
[[nodiscard]] std::vector<std::string> eligible_values(const Eligibility& eligibility);
// " ORDER BY ai.updated_at ASC": oldest first, in the database's order of
// values (null first, then texts byte by byte).
inline constexpr const char* k_queue_order = " ORDER BY ai.updated_at ASC";

}  // namespace lorvane::store
