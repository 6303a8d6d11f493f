// The job query: the oldest eligible image asset.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cmath>
#include <string>
#include <vector>

#include "worker/common/settings.hpp"
#include "worker/common/text.hpp"
#include "worker/store/asset_store.hpp"
#include "worker/store/sql_values.hpp"

namespace lorvane::store {

namespace {

enum class TrashFilter { on, off };

constexpr const char* k_lease_setting = "LORVANE_PROCESSING_LEASE_SECONDS";

// Which statuses the query takes. `lease_seconds` above 0: "processing" is
// not among `statuses` but eligible once its claim is older than the lease.
struct Eligibility {
  std::vector<std::string> statuses;
  double lease_seconds = 0;
};

double read_lease_seconds(const SettingsSource& settings) {
  const std::string text = settings.text(k_lease_setting, "0", EmptyValue::is_value);
  const double seconds = parse_decimal_seconds(k_lease_setting, text);
  if (std::isnan(seconds)) {
    throw SettingError(std::string(k_lease_setting) + "='" + text + "' is not a number of seconds");
  }
  return seconds;
}

Eligibility eligibility(const SettingsSource& settings) {
  Eligibility e;
  e.lease_seconds = read_lease_seconds(settings);
  e.statuses.emplace_back("pending");
  if (e.lease_seconds <= 0) {
    e.statuses.emplace_back("processing");
  }
  if (settings.on_switch("LORVANE_RETRY_FAILED")) {
    e.statuses.emplace_back("failed");
  }
  return e;
}

// The time of a claim stamp as a Julian day number, or null when it reads as
// no time. The worker stamps 2024-05-01T12:34:56.123456Z; the database also
// reads a host's 2024-05-01 12:34:56, a zone offset (+02:00), a bare date,
// and a Julian day number; a number beyond Julian days (text or not) is taken
// as Unix epoch seconds. Anything else (null, other text, epoch milliseconds)
// is null, and such a claim counts as expired: no asset is stuck for ever on
// a stamp nobody can read.
constexpr const char* k_claim_time =
    "COALESCE(julianday(ai.updated_at), julianday(ai.updated_at, 'unixepoch'))";

// A "processing" asset whose claim is older than the lease, measured on the
// clock of the machine running the query (the workers run beside the
// database, so it is the clock their own stamps come from). A stamp ahead of
// that clock by more than the lease (a host writing local time east of UTC,
// a clock set back) counts as expired too, so no asset waits longer than
// twice the lease whatever its stamp says.
std::string expired_claim_sql() {
  return std::string("(ai.status = ? AND (") + k_claim_time + " IS NULL OR abs(julianday('now') - " + k_claim_time +
         ") * 86400.0 > ?))";
}

// Every value is bound: the statement holds one marker per status, and the
// lease's status and seconds when a lease is on.
std::string job_sql(const Eligibility& e, TrashFilter filter) {
  std::string status_filter = "ai.status IN (" + parameter_markers(e.statuses.size()) + ")";
  if (e.lease_seconds > 0) {
    status_filter = "(" + status_filter + " OR " + expired_claim_sql() + ")";
  }
  std::string sql =
      "SELECT a.id AS asset_id, a.project_id AS project_id,"
      " a.original_name AS original_name, a.mime_type AS mime_type,"
      " a.storage_path AS storage_path, a.storage_url AS storage_url, a.sha256 AS sha256,"
      " ai.status AS seen_status, ai.updated_at AS seen_updated_at"
      " FROM assets AS a JOIN asset_ai AS ai ON ai.asset_id = a.id"
      " WHERE " + status_filter + " AND a.mime_type LIKE ?";
  if (filter == TrashFilter::on) {
    sql += " AND a.deleted_at IS NULL";
  }
  return sql + " ORDER BY ai.updated_at ASC LIMIT 1";
}

// Runs the query once; the statement is finished when this returns.
std::optional<Job> run_job_query(SQLite::Database& db, const Eligibility& e, TrashFilter filter) {
  SQLite::Statement query(db, job_sql(e, filter));
  int index = 1;
  for (const auto& status : e.statuses) {
    query.bind(index++, status);
  }
  if (e.lease_seconds > 0) {
    query.bind(index++, "processing");
    query.bind(index++, e.lease_seconds);
  }
  query.bind(index, "image/%");
  if (!query.executeStep()) {
    return std::nullopt;
  }
  return Job{
      nullable_text(query.getColumn("asset_id")),
      nullable_text(query.getColumn("project_id")),
      nullable_text(query.getColumn("original_name")),
      nullable_text(query.getColumn("mime_type")),
      nullable_text(query.getColumn("storage_path")),
      nullable_text(query.getColumn("storage_url")),
      nullable_text(query.getColumn("sha256")),
      {nullable_text(query.getColumn("seen_status")).value_or(""), read_value(query.getColumn("seen_updated_at"))},
  };
}

bool is_missing_trash_column(const SQLite::Exception& failure) {
  const std::string message = to_lower(failure.what());
  return message.find("no such column") != std::string::npos &&
         message.find("deleted_at") != std::string::npos;
}

}  // namespace

std::optional<Job> fetch_next_job(Connection& con, const SettingsSource& settings) {
  const Eligibility e = eligibility(settings);
  try {
    return run_job_query(con.db(), e, TrashFilter::on);
  } catch (const SQLite::Exception& failure) {
    if (!is_missing_trash_column(failure)) {
      throw;
    }
  }
  // A host without a trash: no asset counts as deleted.
  return run_job_query(con.db(), e, TrashFilter::off);
}

std::optional<Job> fetch_next_job(Connection& con) { return fetch_next_job(con, EnvironmentSettings()); }

}  // namespace lorvane::store
