#include "tools/console/failure_list.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include "tools/ops/database_checks.hpp"
#include "tools/ops/readonly_database.hpp"
#include "worker/store/asset_status.hpp"
#include "worker/store/sql_values.hpp"

namespace lorvane::console {

namespace {

// FROM and WHERE; ?1 the status, ?2 the earliest time (null: any).
const char* const k_failed_assets =
    " FROM asset_ai ai LEFT JOIN assets a ON a.id = ai.asset_id WHERE ai.status = ?1"
    " AND (?2 IS NULL OR replace(ai.updated_at, ' ', 'T') >= replace(?2, ' ', 'T'))";

void bind_filter(SQLite::Statement& query, const FailureFilter& filter) {
  query.bind(1, std::string(store::status_text(store::AssetStatus::failed)));
  if (filter.since) {
    query.bind(2, *filter.since);
  }
}

}  // namespace

FailurePage read_failure_page(ops::ReadOnlyDatabase& db, const FailureFilter& filter) {
  ops::require_host_tables(db.db(), db.path());
  FailurePage out;
  {
    SQLite::Statement count(db.db(), std::string("SELECT count(*)") + k_failed_assets);
    bind_filter(count, filter);
    count.executeStep();
    out.total = count.getColumn(0).getInt64();
  }
  SQLite::Statement query(db.db(),
                          std::string("SELECT ai.asset_id, a.original_name, ai.model_version,"
                                      " ai.updated_at") +
                              k_failed_assets +
                              " ORDER BY ai.updated_at DESC, ai.asset_id LIMIT ?3 OFFSET ?4");
  bind_filter(query, filter);
  query.bind(3, k_failures_per_page + 1);
  query.bind(4, filter.page * k_failures_per_page);
  while (query.executeStep()) {
    if (static_cast<std::int64_t>(out.failures.size()) == k_failures_per_page) {
      out.more = true;
      break;
    }
    ops::FailedAsset failed;
    failed.asset_id = query.getColumn(0).getString();
    failed.original_name = store::nullable_text(query.getColumn(1));
    failed.model_version = store::nullable_text(query.getColumn(2));
    failed.updated_at = store::nullable_text(query.getColumn(3));
    out.failures.push_back(std::move(failed));
  }
  return out;
}

}  // namespace lorvane::console
