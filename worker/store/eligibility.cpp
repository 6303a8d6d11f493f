#include "worker/store/eligibility.hpp"

#include <cmath>
#include <cstdio>

#include "worker/common/settings.hpp"
#include "worker/common/settings_table.hpp"
#include "worker/store/sql_values.hpp"
#include "worker/store/trash.hpp"

namespace lorvane::store {

namespace {

double read_lease_seconds(const SettingsSource& settings) {
  const SettingDefinition& lease = setting::k_processing_lease_seconds;
  const double seconds = setting_seconds(settings, lease);
  if (std::isnan(seconds)) {
    throw SettingError(std::string(lease.name) + "='" + setting_text(settings, lease) +
                       "' is not a number of seconds");
  }
  return seconds;
}

bool has_lease(const Eligibility& eligibility) { return eligibility.lease_seconds > 0; }

// A lease that ends: an infinite one never hands a claim over, so it needs
// no condition at all.
bool has_finite_lease(const Eligibility& eligibility) {
  return has_lease(eligibility) && std::isfinite(eligibility.lease_seconds);
}

// The time of a claim stamp as a Julian day number, or null when it reads as
// no time. The worker stamps 2024-05-01T12:34:56.123456Z; the database also
// reads a host's 2024-05-01 12:34:56, a zone offset (+02:00), a bare date
// and a Julian day number; a number beyond Julian days (stored as text or
// not) is taken as Unix epoch seconds. Anything else (null, other text,
// epoch milliseconds) is null, and such a claim counts as expired: no asset
// is stuck for ever on a stamp nobody can read.
constexpr const char* k_claim_time = "COALESCE(julianday(ai.updated_at), julianday(ai.updated_at, 'unixepoch'))";

// A "processing" asset whose claim is older than the lease, measured on the
// clock of the machine that runs the query: the workers run beside the
// database, so it is the clock their own claim stamps come from. A stamp
// ahead of that clock by more than the lease (a host writing local time east
// of UTC, a clock set back) counts as expired too, so no asset waits longer
// than twice the lease whatever its stamp says. The lease is bound as text.
std::string expired_claim_sql() {
  return std::string("(ai.status = ? AND (") + k_claim_time + " IS NULL OR abs(julianday('now') - " + k_claim_time +
         ") * 86400.0 > CAST(? AS REAL)))";
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", seconds);
  return text;
}

}  // namespace

std::vector<AssetStatus> Eligibility::statuses() const {
  std::vector<AssetStatus> statuses{AssetStatus::pending};
  if (!has_lease(*this)) {
    statuses.push_back(AssetStatus::processing);
  }
  if (retry_failed == RetryFailed::yes) {
    statuses.push_back(AssetStatus::failed);
  }
  return statuses;
}

Eligibility read_eligibility(const SettingsSource& settings) {
  Eligibility eligibility;
  eligibility.retry_failed =
      setting_switch(settings, setting::k_retry_failed) ? RetryFailed::yes : RetryFailed::no;
  eligibility.lease_seconds = read_lease_seconds(settings);
  return eligibility;
}

std::string eligible_from_where(const Eligibility& eligibility, TrashFilter filter) {
  std::string status_filter = "ai.status IN (" + parameter_markers(eligibility.statuses().size()) + ")";
  if (has_finite_lease(eligibility)) {
    status_filter = "(" + status_filter + " OR " + expired_claim_sql() + ")";
  }
  std::string sql =
      " FROM assets AS a JOIN asset_ai AS ai ON ai.asset_id = a.id"
      " WHERE " + status_filter + " AND a.mime_type LIKE ?";
  if (filter == TrashFilter::on) {
    sql += " AND " + not_in_trash_sql("a");
  }
  return sql;
}

std::vector<std::string> eligible_values(const Eligibility& eligibility) {
  std::vector<std::string> values;
  for (AssetStatus status : eligibility.statuses()) {
    values.emplace_back(status_text(status));
  }
  if (has_finite_lease(eligibility)) {
    values.emplace_back(status_text(AssetStatus::processing));
    values.emplace_back(seconds_text(eligibility.lease_seconds));
  }
  values.emplace_back("image/%");
  return values;
}

}  // namespace lorvane::store
