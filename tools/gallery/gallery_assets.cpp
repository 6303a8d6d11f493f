/*
 * Builds one FROM/WHERE clause from a GalleryFilter and binds its values by fixed parameter
 * numbers, so the count query and the row query choose the same assets. `read_gallery_assets`
 * reads the chosen rows, fills their segments through one reused statement, and adds any host
 * names the worker kept. `failed_gallery_assets` feeds a failure list through
 * `read_gallery_assets` in batches of ids with `failed` set. It then puts the results back into
 * the list's order with the list's reasons. Each public reader checks the host and worker tables
 * before its first query.
 */
#include "tools/gallery/gallery_assets.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <map>

#include "tools/common/database_requirements.hpp"
#include "tools/common/ops_error.hpp"
#include "tools/common/readonly_database.hpp"
#include "tools/common/tag_list_condition.hpp"
#include "worker/common/json_reader.hpp"
#include "worker/common/text.hpp"
#include "worker/store/asset_status.hpp"
#include "worker/store/host_names.hpp"
#include "worker/store/sql_values.hpp"
#include "worker/store/trash.hpp"

namespace lorvane::ops {

namespace {

// Host tables are checked first, with their own error; a database with them but without the
// worker's tables gets the worker-not-run message.
void require_tables(ReadOnlyDatabase& db) {
  require_host_tables(db.db(), db.path());
  if (!db.has_worker_tables()) {
    throw OpsError(worker_not_run_message(db.path()));
  }
}

// The first parameter number of the listed ids; ?5 and ?6 are the limit
// and the offset, ?7 and ?8 the model label and the time.
constexpr int k_first_id_parameter = 9;

// FROM and WHERE with fixed text; the values are the parameters ?1 (the
// status), ?2 (project), ?3 and ?4 (tag as given and lower-cased), ?7 (the
// model label not wanted), ?8 (changed before), and one per listed id from
// k_first_id_parameter.
std::string chosen_assets(ReadOnlyDatabase& db, const GalleryFilter& filter) {
  std::string sql = " FROM assets a JOIN asset_ai ai ON ai.asset_id = a.id WHERE ";
  // ?1 has to appear even with `any_status`, because `bind_filter` always binds parameter 1. The
  // always-true form keeps it in the statement without restricting anything.
  sql += filter.any_status ? "(?1 IS NULL OR 1)" : "ai.status = ?1";
  if (filter.without_tags) {
    sql += " AND " + empty_tag_list_sql("ai.tags_json");
  }
  if (filter.ids) {
    sql += " AND a.id IN (";
    for (std::size_t i = 0; i < filter.ids->size(); ++i) {
      // The ids are numbered from ?9 upward: three ids give "?9, ?10, ?11".
      sql += (i == 0 ? "?" : ", ?") + std::to_string(k_first_id_parameter + i);
    }
    // An empty id list becomes "IN (NULL)", which matches no row. An empty list therefore chooses
    // nothing instead of producing invalid SQL.
    sql += filter.ids->empty() ? "NULL)" : ")";
  }
  // The trash condition is added only when the database has the trash column.
  if (store::has_trash_column(db.db())) {
    sql += " AND " + store::not_in_trash_sql("a");
  }
  if (filter.project) {
    sql += " AND a.project_id = ?2";
  }
  if (filter.model_not) {
    sql += " AND (ai.model_version IS NULL OR ai.model_version <> ?7)";
  }
  if (filter.updated_before) {
    sql += " AND julianday(ai.updated_at) < julianday(?8)";
  }
  if (filter.tag) {
    // The tag is matched both as given (?3) and lower-cased (?4).
    sql += " AND " + holds_tag_sql("ai.tags_json", "?3", "?4");
  }
  return sql;
}

void bind_filter(SQLite::Statement& query, const GalleryFilter& filter) {
  if (filter.status) {
    // An explicit status wins. Otherwise the status is "done", or "failed" with `filter.failed`.
    // With `any_status` this bound value is ignored by the always-true condition.
    query.bind(1, *filter.status);
  } else {
    query.bind(1, std::string(store::status_text(filter.failed ? store::AssetStatus::failed
                                                               : store::AssetStatus::done)));
  }
  if (filter.ids) {
    for (std::size_t i = 0; i < filter.ids->size(); ++i) {
      // Uses the same numbering as `chosen_assets`, so id i binds to ?(9+i).
      query.bind(k_first_id_parameter + static_cast<int>(i), (*filter.ids)[i]);
    }
  }
  if (filter.project) {
    query.bind(2, *filter.project);
  }
  if (filter.tag) {
    query.bind(3, *filter.tag);
    query.bind(4, to_lower(*filter.tag));
  }
  if (filter.model_not) {
    query.bind(7, *filter.model_not);
  }
  if (filter.updated_before) {
    query.bind(8, *filter.updated_before);
  }
}

// The rows in the order of the tag list; rows of other tags after them.
std::vector<TagSegment> read_segments(SQLite::Statement& query, const std::string& asset_id,
                                      const std::vector<std::string>& tags) {
  std::vector<TagSegment> rows;
  // The statement is shared across assets, so it is reset before binding the next id. The reset
  // after the loop leaves it finished.
  query.reset();
  query.bind(1, asset_id);
  while (query.executeStep()) {
    rows.push_back({query.getColumn(0).getString(), store::nullable_text(query.getColumn(1)),
                    store::nullable_text(query.getColumn(2))});
  }
  query.reset();
  // The rank is the tag's position in the tag list, or the list's size for tags not in it, so
  // those rows sort last. `stable_sort` keeps the query's order among equal ranks. With tags {cat,
  // dog} and rows dog, tree, cat, the result is cat, dog, tree.
  const auto rank = [&](const TagSegment& row) {
    return std::find(tags.begin(), tags.end(), row.tag) - tags.begin();
  };
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const TagSegment& a, const TagSegment& b) { return rank(a) < rank(b); });
  return rows;
}

}  // namespace

// A null text, a value that is not an array, or text that fails to parse all give an empty list.
// Non-string items are skipped: ["a", 3, "b"] gives a, b.
std::vector<std::string> tag_list(const Text& tags_json) {
  std::vector<std::string> out;
  if (!tags_json) {
    return out;
  }
  try {
    const JsonValue value = parse_json(*tags_json);
    if (value.is_array()) {
      for (const JsonValue& item : value.as_array()) {
        if (item.is_string()) {
          out.push_back(item.as_string());
        }
      }
    }
  } catch (const JsonParseError&) {
    // A tag list that is not JSON shows no tags.
  }
  return out;
}

std::int64_t count_gallery_assets(ReadOnlyDatabase& db, const GalleryFilter& filter) {
  require_tables(db);
  SQLite::Statement query(db.db(), "SELECT count(*)" + chosen_assets(db, filter));
  bind_filter(query, filter);
  // count(*) always yields exactly one row, so the single step needs no check.
  query.executeStep();
  return query.getColumn(0).getInt64();
}

std::vector<GalleryAsset> read_gallery_assets(ReadOnlyDatabase& db, const GalleryFilter& filter) {
  require_tables(db);
  std::vector<GalleryAsset> assets;
  {
    // The block ends this statement before the segment and host-name statements run.
    SQLite::Statement query(
        db.db(),
        "SELECT a.id, a.original_name, a.mime_type, a.storage_path, ai.caption,"
        " ai.tags_json, ai.model_version, ai.updated_at, ai.status, a.project_id" +
            chosen_assets(db, filter) + " ORDER BY ai.updated_at DESC, a.id LIMIT ?5 OFFSET ?6");
    bind_filter(query, filter);
    // SQLite treats a negative LIMIT as no limit, so 0 in the filter means all rows.
    query.bind(5, filter.limit == 0 ? std::int64_t{-1} : static_cast<std::int64_t>(filter.limit));
    query.bind(6, static_cast<std::int64_t>(filter.offset));
    while (query.executeStep()) {
      GalleryAsset asset;
      asset.asset_id = query.getColumn(0).getString();
      asset.original_name = store::nullable_text(query.getColumn(1));
      asset.mime_type = store::nullable_text(query.getColumn(2));
      asset.storage_path = store::nullable_text(query.getColumn(3));
      asset.caption = store::nullable_text(query.getColumn(4));
      asset.tags = tag_list(store::nullable_text(query.getColumn(5)));
      asset.model_version = store::nullable_text(query.getColumn(6));
      asset.updated_at = store::nullable_text(query.getColumn(7));
      asset.status = store::nullable_text(query.getColumn(8));
      asset.project_id = store::nullable_text(query.getColumn(9));
      assets.push_back(std::move(asset));
    }
  }
  // Prepared once and reused for every asset through `read_segments`.
  SQLite::Statement segments(db.db(),
                             "SELECT tag, svg, bbox_json FROM asset_segments WHERE asset_id = ?");
  std::vector<std::string> ids;
  for (GalleryAsset& asset : assets) {
    asset.segments = read_segments(segments, asset.asset_id, asset.tags);
    ids.push_back(asset.asset_id);
  }
  // Host names are looked up for all ids in one call. `host_name` stays unset for assets not in
  // the result.
  const auto host_names = store::kept_host_names(db.db(), ids);
  for (GalleryAsset& asset : assets) {
    if (auto it = host_names.find(asset.asset_id); it != host_names.end()) {
      asset.host_name = it->second;
    }
  }
  return assets;
}

std::vector<GalleryAsset> failed_gallery_assets(ReadOnlyDatabase& db,
                                                const std::vector<FailedAsset>& failures) {
  // A few hundred ids per statement, far below SQLite's bound on parameters.
  constexpr std::size_t k_ids_per_read = 500;
  std::vector<GalleryAsset> out;
  for (std::size_t first = 0; first < failures.size(); first += k_ids_per_read) {
    const std::size_t end = std::min(failures.size(), first + k_ids_per_read);
    GalleryFilter chosen;
    chosen.failed = true;
    chosen.ids.emplace();
    for (std::size_t i = first; i < end; ++i) {
      chosen.ids->push_back(failures[i].asset_id);
    }
    // Results are keyed by id so the output follows the failure list's order. Ids the read did not
    // return are dropped: no longer failed, deleted, or in the trash.
    std::map<std::string, GalleryAsset> found;
    for (GalleryAsset& asset : read_gallery_assets(db, chosen)) {
      std::string id = asset.asset_id;
      found.emplace(std::move(id), std::move(asset));
    }
    for (std::size_t i = first; i < end; ++i) {
      if (auto it = found.find(failures[i].asset_id); it != found.end()) {
        it->second.reason = failures[i].reason;
        out.push_back(std::move(it->second));
      }
    }
  }
  return out;
}

}  // namespace lorvane::ops
