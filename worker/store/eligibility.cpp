#include "worker/store/eligibility.hpp"

#include <cmath>
#include <cstdio>

#include "worker/common/json_value.hpp"
#include "worker/common/json_writer.hpp"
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
constexpr const char* k_claim_time =
    "COALESCE(julianday(ai.updated_at), julianday(ai.updated_at, 'unixepoch'))";

// A claim older than the lease, measured on the clock of the machine that
// runs the query: the workers run beside the database, so it is the clock
// their own claim stamps come from. A stamp ahead of that clock by more than
// the lease (a host writing local time east of UTC, a clock set back) counts
// as expired too, so no asset waits longer than twice the lease whatever its
// stamp says. The lease is bound as text.
std::string expired_claim_sql() {
  return std::string(k_claim_time) + " IS NULL OR abs(julianday('now') - " + k_claim_time +
         ") * 86400.0 > CAST(? AS REAL)";
}

// A claim record names the worker that claimed the asset; the held list has
// already left out the assets a running worker holds, so that worker no
// longer holds it.
constexpr const char* k_holder_gone_sql =
    "EXISTS (SELECT 1 FROM asset_claims AS c WHERE c.asset_id = ai.asset_id AND c.holder <> '')";

bool uses_claim_records(const Eligibility& eligibility) {
  return has_lease(eligibility) && eligibility.claim_records == ClaimRecords::present;
}

// Whether a "processing" asset can pass the lease: by its claim record, or
// by the lease's end.
bool has_handover(const Eligibility& eligibility) {
  return has_finite_lease(eligibility) || uses_claim_records(eligibility);
}

std::string held_json(const std::vector<std::string>& held) {
  JsonValue list = JsonValue::array();
  for (const std::string& id : held) {
    list.push_back(JsonValue(id));
  }
  return to_json_text(list);
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", seconds);
  return text;
}

}  // namespace

std::vector<AssetStatus> Eligibility::statuses() const {
  std::vector<AssetStatus> statuses{AssetStatus::pending};
  if (!has_lease(*this) && held.empty()) {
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

namespace {

// The condition on "processing" where it is taken on conditions (a lease or
// a held asset), and its values: not held by a running worker and, with a
// lease, a claim that can be handed over.
StatusLookup conditional_processing(const Eligibility& eligibility) {
  StatusLookup out{AssetStatus::processing,
                   "ai.status = ?",
                   {std::string(status_text(AssetStatus::processing))}};
  if (!eligibility.held.empty()) {
    out.sql += " AND ai.asset_id NOT IN (SELECT value FROM json_each(?))";
    out.values.push_back(held_json(eligibility.held));
  }
  if (has_lease(eligibility)) {
    std::string handover;
    if (uses_claim_records(eligibility)) {
      handover = k_holder_gone_sql;
    }
    if (has_finite_lease(eligibility)) {
      handover += (handover.empty() ? "" : " OR ") + expired_claim_sql();
      out.values.push_back(seconds_text(eligibility.lease_seconds));
    }
    out.sql += " AND (" + handover + ")";
  }
  return out;
}

// Whether "processing" is taken on conditions rather than listed or left
// out.
bool processing_conditional(const Eligibility& eligibility) {
  const bool listed = !has_lease(eligibility) && eligibility.held.empty();
  return !listed && (!has_lease(eligibility) || has_handover(eligibility));
}

// The condition on the status and the values of its markers, built together
// so that they stay in step.
struct StatusCondition {
  std::string sql;
  std::vector<std::string> values;
};

StatusCondition status_condition(const Eligibility& eligibility) {
  StatusCondition out;
  const std::vector<AssetStatus> statuses = eligibility.statuses();
  out.sql = "ai.status IN (" + parameter_markers(statuses.size()) + ")";
  for (AssetStatus status : statuses) {
    out.values.emplace_back(status_text(status));
  }
  // A "processing" asset that is not in the list above: taken only when no
  // running worker holds it and, with a lease, when its claim can be handed
  // over.
  if (!processing_conditional(eligibility)) {
    return out;
  }
  const StatusLookup processing = conditional_processing(eligibility);
  out.sql = "(" + out.sql + " OR (" + processing.sql + "))";
  out.values.insert(out.values.end(), processing.values.begin(), processing.values.end());
  return out;
}

}  // namespace

std::vector<StatusLookup> status_lookups(const Eligibility& eligibility) {
  std::vector<StatusLookup> lookups;
  for (AssetStatus status : eligibility.statuses()) {
    lookups.push_back({status, "ai.status = ?", {std::string(status_text(status))}});
  }
  if (processing_conditional(eligibility)) {
    lookups.push_back(conditional_processing(eligibility));
  }
  return lookups;
}

std::optional<StatusLookup> lease_waiting_lookup(const Eligibility& eligibility) {
  if (!processing_conditional(eligibility) || !has_finite_lease(eligibility)) {
    return std::nullopt;
  }
  StatusLookup out{AssetStatus::processing,
                   "ai.status = ?",
                   {std::string(status_text(AssetStatus::processing))}};
  if (!eligibility.held.empty()) {
    out.sql += " AND ai.asset_id NOT IN (SELECT value FROM json_each(?))";
    out.values.push_back(held_json(eligibility.held));
  }
  if (uses_claim_records(eligibility)) {
    out.sql += std::string(" AND NOT ") + k_holder_gone_sql;
  }
  out.sql += " AND NOT (" + expired_claim_sql() + ")";
  out.values.push_back(seconds_text(eligibility.lease_seconds));
  return out;
}

std::string claim_time_sql() { return k_claim_time; }

std::string asset_conditions_sql(TrashFilter filter) {
  std::string sql = "a.mime_type LIKE ?";
  if (filter == TrashFilter::on) {
    sql += " AND " + not_in_trash_sql("a");
  }
  return sql;
}

std::string eligible_from_where(const Eligibility& eligibility, TrashFilter filter) {
  return " FROM assets AS a JOIN asset_ai AS ai ON ai.asset_id = a.id"
         " WHERE " +
         status_condition(eligibility).sql + " AND " + asset_conditions_sql(filter);
}

std::vector<std::string> eligible_values(const Eligibility& eligibility) {
  std::vector<std::string> values = status_condition(eligibility).values;
  values.emplace_back(k_image_pattern);
  return values;
}

}  // namespace lorvane::store
