// The job query: the oldest eligible image asset, found through per-status
// look-ups an index serves (job_lookup.hpp has the design).
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "worker/store/asset_store.hpp"
#include "worker/store/job_lookup.hpp"
#include "worker/store/sql_values.hpp"
#include "worker/store/trash.hpp"

namespace lorvane::store {

namespace {

constexpr const char* k_job_columns =
    "SELECT a.id AS asset_id, a.project_id AS project_id,"
    " a.original_name AS original_name, a.mime_type AS mime_type,"
    " a.storage_path AS storage_path, a.storage_url AS storage_url, a.sha256 AS sha256,"
    " ai.status AS seen_status, ai.updated_at AS seen_updated_at";

// The per-status look-ups walk `asset_ai` first (CROSS JOIN keeps it the
// outer loop) and reach `assets` by its key.
constexpr const char* k_lookup_from =
    " FROM asset_ai AS ai CROSS JOIN assets AS a ON ai.asset_id = a.id";

Job read_job(SQLite::Statement& query) {
  return Job{
      nullable_text(query.getColumn("asset_id")).value_or(""),
      nullable_text(query.getColumn("project_id")),
      nullable_text(query.getColumn("original_name")),
      nullable_text(query.getColumn("mime_type")),
      nullable_text(query.getColumn("storage_path")),
      nullable_text(query.getColumn("storage_url")),
      nullable_text(query.getColumn("sha256")),
      {nullable_text(query.getColumn("seen_status")).value_or(""),
       read_value(query.getColumn("seen_updated_at"))},
  };
}

// One status's look-up: the first entry of its index range, from
// `ai.updated_at >= ?` when `with_start` (a marker after the status's own).
std::string lookup_subquery(const StatusLookup& lookup, std::size_t number, bool with_start,
                            TrashFilter filter) {
  return std::string(k_job_columns) + ", " + std::to_string(number) + " AS lookup" + k_lookup_from +
         " WHERE " + lookup.sql + (with_start ? " AND ai.updated_at >= ?" : "") + " AND " +
         asset_conditions_sql(filter) + k_queue_order + " LIMIT 1";
}

// The per-status look-ups as one statement, the oldest row first: each
// subquery walks the index on asset_ai(status, updated_at) (`SEARCH ai USING
// INDEX ... (status=? AND updated_at>?)`, then `assets` by its primary key);
// the outer ORDER BY sorts their few rows.
std::string union_sql(const std::vector<StatusLookup>& lookups,
                      const std::vector<std::size_t>& numbers, const std::vector<bool>& with_start,
                      TrashFilter filter) {
  std::string sql;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    sql += (i == 0 ? "" : " UNION ALL ");
    sql += "SELECT * FROM (" +
           lookup_subquery(lookups[numbers[i]], numbers[i], with_start[i], filter) + ")";
  }
  return sql + " ORDER BY seen_updated_at ASC";
}

double julian_day_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now).count() / 86400.0 + 2440587.5;
}

// What the memory depends on besides the library: the statuses and their
// conditions, and the host's trash column.
std::string eligibility_key(const Eligibility& eligibility, TrashFilter filter) {
  std::vector<std::string> held = eligibility.held;
  std::sort(held.begin(), held.end());
  char lease[40];
  std::snprintf(lease, sizeof lease, "%.17g", eligibility.lease_seconds);
  std::string key = std::to_string(static_cast<int>(eligibility.retry_failed)) + "|" + lease + "|" +
                    std::to_string(static_cast<int>(eligibility.claim_records)) + "|" +
                    std::to_string(static_cast<int>(filter));
  for (const std::string& id : held) {
    key += "|" + std::to_string(id.size()) + ":" + id;
  }
  return key;
}

}  // namespace

bool has_queue_index(SQLite::Database& db) {
  // Both pragmas read the schema only.
  SQLite::Statement query(
      db,
      "SELECT 1 FROM pragma_index_list('asset_ai') AS l"
      " WHERE l.partial = 0"
      " AND (SELECT name FROM pragma_index_info(l.name) WHERE seqno = 0) = 'status'"
      " AND (SELECT name FROM pragma_index_info(l.name) WHERE seqno = 1) = 'updated_at'");
  return query.executeStep();
}

std::string job_lookup_sql(const Eligibility& eligibility, TrashFilter filter) {
  const std::vector<StatusLookup> lookups = status_lookups(eligibility);
  std::vector<std::size_t> numbers;
  for (std::size_t i = 0; i < lookups.size(); ++i) {
    numbers.push_back(i);
  }
  return union_sql(lookups, numbers, std::vector<bool>(lookups.size(), false), filter) + " LIMIT 1";
}

std::vector<std::string> job_lookup_values(const Eligibility& eligibility) {
  std::vector<std::string> values;
  for (const StatusLookup& lookup : status_lookups(eligibility)) {
    values.insert(values.end(), lookup.values.begin(), lookup.values.end());
    values.emplace_back(k_image_pattern);
  }
  return values;
}

std::optional<Job> JobLookup::next(Connection& con, const Eligibility& eligibility,
                                   LibraryState state) {
  SQLite::Database& db = con.db();
  m_last_read = true;
  const TrashFilter filter = trash_filter(db);
  const bool indexed = has_queue_index(db);
  const std::string key = eligibility_key(eligibility, filter) + (indexed ? "|i" : "|s");
  const double now = julian_day_now();
  if (state == LibraryState::changed || !m_memory || m_memory->eligibility_key != key ||
      now >= m_memory->valid_until_jd || now < m_memory->established_jd) {
    std::vector<Run> runs;
    for (const StatusLookup& lookup : status_lookups(eligibility)) {
      runs.push_back(Run{lookup.status, false, std::nullopt});
    }
    m_memory = Memory{key, std::move(runs), std::numeric_limits<double>::infinity(), now};
  }
  if (std::all_of(m_memory->runs.begin(), m_memory->runs.end(),
                  [](const Run& run) { return run.empty; })) {
    m_last_read = false;
    return std::nullopt;
  }
  return indexed ? look_up(db, eligibility, filter) : scan(db, eligibility, filter);
}

std::optional<Job> JobLookup::look_up(SQLite::Database& db, const Eligibility& eligibility,
                                      TrashFilter filter) {
  const std::vector<StatusLookup> lookups = status_lookups(eligibility);
  std::vector<std::size_t> numbers;
  std::vector<bool> with_start;
  for (std::size_t i = 0; i < lookups.size(); ++i) {
    const Run& run = m_memory->runs[i];
    if (!run.empty) {
      numbers.push_back(i);
      with_start.push_back(run.start_key.has_value());
    }
  }
  SQLite::Statement query(db, union_sql(lookups, numbers, with_start, filter));
  int marker = 1;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    for (const std::string& value : lookups[numbers[i]].values) {
      query.bind(marker++, value);
    }
    if (with_start[i]) {
      bind_value(query, marker++, *m_memory->runs[numbers[i]].start_key);
    }
    query.bind(marker++, k_image_pattern);
  }
  std::optional<Job> job;
  std::vector<std::optional<SqlValue>> found(lookups.size());
  while (query.executeStep()) {
    if (!job) {
      job = read_job(query);
    }
    found[static_cast<std::size_t>(query.getColumn("lookup").getInt())] =
        read_value(query.getColumn("seen_updated_at"));
  }
  query.reset();
  const std::vector<Run> before = m_memory->runs;
  for (std::size_t number : numbers) {
    Run& run = m_memory->runs[number];
    if (!found[number]) {
      run.empty = true;
    } else if (std::holds_alternative<std::monostate>(*found[number])) {
      run.start_key.reset();  // nulls come first: nothing to skip
    } else {
      run.start_key = found[number];
    }
    if (lookups[number].status == AssetStatus::processing) {
      note_lease_waits(db, eligibility, filter, before[number].start_key,
                       run.empty ? std::nullopt : run.start_key);
    }
  }
  return job;
}

std::optional<Job> JobLookup::scan(SQLite::Database& db, const Eligibility& eligibility,
                                   TrashFilter filter) {
  // No index serves the look-ups: the one query, a scan of asset_ai and a
  // sort, as cheap as it gets without one. Only "no job" is remembered.
  SQLite::Statement query(db, std::string(k_job_columns) +
                                  eligible_from_where(eligibility, filter) + k_queue_order +
                                  " LIMIT 1");
  int marker = 1;
  for (const std::string& value : eligible_values(eligibility)) {
    query.bind(marker++, value);
  }
  if (query.executeStep()) {
    std::optional<Job> job = read_job(query);
    query.reset();
    m_memory.reset();
    return job;
  }
  query.reset();
  for (Run& run : m_memory->runs) {
    run.empty = true;
  }
  note_lease_waits(db, eligibility, filter, std::nullopt, std::nullopt);
  return std::nullopt;
}

// The earliest end of a lease among the "processing" entries in
// [`from`, `before`) that only their lease keeps waiting: the memory of
// that range holds until then.
void JobLookup::note_lease_waits(SQLite::Database& db, const Eligibility& eligibility,
                                 TrashFilter filter, const std::optional<SqlValue>& from,
                                 const std::optional<SqlValue>& before) {
  const std::optional<StatusLookup> waiting = lease_waiting_lookup(eligibility);
  if (!waiting || (from && before && from == before)) {
    return;
  }
  SQLite::Statement query(db, "SELECT min(" + claim_time_sql() + ")" + k_lookup_from + " WHERE " +
                                  waiting->sql + (from ? " AND ai.updated_at >= ?" : "") +
                                  (before ? " AND ai.updated_at < ?" : "") + " AND " +
                                  asset_conditions_sql(filter));
  int marker = 1;
  for (const std::string& value : waiting->values) {
    query.bind(marker++, value);
  }
  if (from) {
    bind_value(query, marker++, *from);
  }
  if (before) {
    bind_value(query, marker++, *before);
  }
  query.bind(marker++, k_image_pattern);
  if (query.executeStep() && !query.getColumn(0).isNull()) {
    const double ends = query.getColumn(0).getDouble() + eligibility.lease_seconds / 86400.0;
    // A millisecond early, so the memory never outlives the lease on the
    // database's own reading of the clock.
    m_memory->valid_until_jd = std::min(m_memory->valid_until_jd, ends - 0.001 / 86400.0);
  }
  query.reset();
}

void JobLookup::note_own_status(AssetStatus status) {
  if (!m_memory) {
    return;
  }
  for (Run& run : m_memory->runs) {
    if (run.status == status) {
      run = Run{status, false, std::nullopt};
    }
  }
}

void JobLookup::forget() { m_memory.reset(); }

std::optional<Job> fetch_next_job(Connection& con, const Eligibility& eligibility) {
  JobLookup lookup;
  return lookup.next(con, eligibility, LibraryState::changed);
}

}  // namespace lorvane::store
