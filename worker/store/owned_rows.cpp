// The worker's own rows: one embedding per asset, one segment per asset and
// confirmed tag.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "worker/store/asset_store.hpp"
#include "worker/store/sql_values.hpp"

namespace lorvane::store {

// Inserts or replaces the segment for one (asset, tag) pair. `updated_at` takes the database's
// current UTC time in `datetime('now')` text form, and an absent svg or bbox is stored as NULL.
void upsert_segment_row(Connection& con, const std::string& asset_id, const std::string& tag,
                        const std::optional<std::string>& svg,
                        const std::optional<std::string>& bbox_json) {
  SQLite::Statement upsert(con.db(),
                           "INSERT INTO asset_segments (asset_id, tag, svg, bbox_json, updated_at)"
                           " VALUES (?, ?, ?, ?, datetime('now'))"
                           " ON CONFLICT (asset_id, tag) DO UPDATE SET svg = excluded.svg,"
                           " bbox_json = excluded.bbox_json, updated_at = excluded.updated_at");
  upsert.bind(1, asset_id);
  upsert.bind(2, tag);
  bind_nullable_text(upsert, 3, svg);
  bind_nullable_text(upsert, 4, bbox_json);
  upsert.exec();
}

// Keeps one embedding row per asset. A later call for the same asset overwrites the model, dim,
// vector and stamp, whichever model wrote the first row.
void upsert_embedding_row(Connection& con, const std::string& asset_id, const std::string& model,
                          std::int64_t dim, const std::optional<std::string>& embedding_blob) {
  SQLite::Statement upsert(
      con.db(),
      "INSERT INTO asset_embeddings (asset_id, model, dim, embedding, updated_at)"
      " VALUES (?, ?, ?, ?, datetime('now'))"
      " ON CONFLICT (asset_id) DO UPDATE SET model = excluded.model, dim = excluded.dim,"
      " embedding = excluded.embedding, updated_at = excluded.updated_at");
  upsert.bind(1, asset_id);
  upsert.bind(2, model);
  upsert.bind(3, dim);
  if (embedding_blob) {
    // The string's bytes are bound as a blob, with the length narrowed to int. An absent blob
    // binds SQL NULL.
    upsert.bind(4, embedding_blob->data(), static_cast<int>(embedding_blob->size()));
  } else {
    upsert.bind(4);
  }
  upsert.exec();
}

void delete_segments_not_in(Connection& con, const std::string& asset_id,
                            const std::vector<std::string>& keep_tags) {
  std::string sql = "DELETE FROM asset_segments WHERE asset_id = ?";
  // With an empty `keep_tags` the tag condition is left out, so every segment of the asset is
  // deleted.
  if (!keep_tags.empty()) {
    sql += " AND tag NOT IN (" + parameter_markers(keep_tags.size()) + ")";
  }
  SQLite::Statement remove(con.db(), sql);
  remove.bind(1, asset_id);
  // Tag markers start at 2 because marker 1 holds the asset id.
  int index = 2;
  for (const auto& tag : keep_tags) {
    remove.bind(index++, tag);
  }
  remove.exec();
}

}  // namespace lorvane::store
