/*
 * Reads done assets and their segment rows for the gallery. Both public readers check the tables
 * first, then build their query from the shared done_condition, so the count and the list agree on
 * which assets are done and not trashed. read_gallery_assets fetches the assets in one statement,
 * finishes it, then reuses one prepared segment statement for every asset. Null columns become
 * empty optionals.
 */
#include "tools/ops/gallery_assets.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>

#include "tools/ops/database_checks.hpp"
#include "tools/ops/ops_error.hpp"
#include "tools/ops/readonly_database.hpp"
#include "worker/common/json_reader.hpp"
#include "worker/store/asset_status.hpp"

namespace lorvane::ops {

namespace {

Text text_of(const SQLite::Column& column) {
  if (column.isNull()) {
    return std::nullopt;
  }
  return column.getString();
}

// Host tables are checked first, so a database missing them fails with that message; only then is
// an absent worker table reported through worker_not_run_message.
void require_tables(ReadOnlyDatabase& db) {
  require_host_tables(db.db(), db.path());
  if (!db.has_worker_tables()) {
    throw OpsError(worker_not_run_message(db.path()));
  }
}

std::string done_condition(ReadOnlyDatabase& db) {
  // The status text is the store's own, never outside input.
  std::string sql = " FROM assets a JOIN asset_ai ai ON ai.asset_id = a.id WHERE ai.status = '" +
                    std::string(store::status_text(store::AssetStatus::done)) + "'";
  // The trash condition is added only when the assets table has deleted_at, so a database whose
  // table lacks that column is still read.
  if (db.has_column("assets", "deleted_at")) {
    sql += " AND a.deleted_at IS NULL";
  }
  return sql;
}

// The rows in the order of the tag list; rows of other tags after them.
std::vector<TagSegment> read_segments(SQLite::Statement& query, const std::string& asset_id,
                                      const std::vector<std::string>& tags) {
  std::vector<TagSegment> rows;
  // The statement is shared across assets, so it is reset before binding; the reset after the loop
  // leaves it idle for the next asset.
  query.reset();
  query.bind(1, asset_id);
  while (query.executeStep()) {
    rows.push_back({query.getColumn(0).getString(), text_of(query.getColumn(1)),
                    text_of(query.getColumn(2))});
  }
  query.reset();
  // A tag's rank is its index in the tag list, or the list's size when absent, so unlisted tags
  // sort after listed ones and stable_sort keeps database order among equals. Example: tags [cat,
  // dog] and rows dog, tree, cat come out cat, dog, tree.
  const auto rank = [&](const TagSegment& row) {
    return std::find(tags.begin(), tags.end(), row.tag) - tags.begin();
  };
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const TagSegment& a, const TagSegment& b) { return rank(a) < rank(b); });
  return rows;
}

}  // namespace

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

std::int64_t count_done_assets(ReadOnlyDatabase& db) {
  require_tables(db);
  SQLite::Statement query(db.db(), "SELECT count(*)" + done_condition(db));
  query.executeStep();
  return query.getColumn(0).getInt64();
}

std::vector<GalleryAsset> read_gallery_assets(ReadOnlyDatabase& db, std::size_t limit) {
  require_tables(db);
  std::vector<GalleryAsset> assets;
  {
    SQLite::Statement query(db.db(),
                            "SELECT a.id, a.original_name, a.mime_type, a.storage_path, ai.caption,"
                            " ai.tags_json, ai.model_version, ai.updated_at" +
                                done_condition(db) +
                                " ORDER BY ai.updated_at DESC, a.id LIMIT ?");
    // SQLite treats a negative LIMIT as no limit, so a limit of 0 becomes -1 and every done asset
    // is read.
    query.bind(1, limit == 0 ? std::int64_t{-1} : static_cast<std::int64_t>(limit));
    while (query.executeStep()) {
      GalleryAsset asset;
      asset.asset_id = query.getColumn(0).getString();
      asset.original_name = text_of(query.getColumn(1));
      asset.mime_type = text_of(query.getColumn(2));
      asset.storage_path = text_of(query.getColumn(3));
      asset.caption = text_of(query.getColumn(4));
      asset.tags = tag_list(text_of(query.getColumn(5)));
      asset.model_version = text_of(query.getColumn(6));
      asset.updated_at = text_of(query.getColumn(7));
      assets.push_back(std::move(asset));
    }
  }
  SQLite::Statement segments(db.db(),
                             "SELECT tag, svg, bbox_json FROM asset_segments WHERE asset_id = ?");
  for (GalleryAsset& asset : assets) {
    asset.segments = read_segments(segments, asset.asset_id, asset.tags);
  }
  return assets;
}

}  // namespace lorvane::ops
