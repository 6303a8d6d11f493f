// Writes to the host's rows: the asset's status and results in `asset_ai`,
// and its display name in `assets`.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "worker/common/json_value.hpp"
#include "worker/common/json_writer.hpp"
#include "worker/store/asset_store.hpp"
#include "worker/store/sql_values.hpp"

namespace lorvane::store {

namespace {

// Renders the tags as a JSON array of strings in the given order; an empty list gives an empty
// array.
std::string tags_json_text(const std::vector<std::string>& tags) {
  auto list = JsonValue::array();
  for (const auto& tag : tags) {
    list.push_back(JsonValue(tag));
  }
  return to_json_text(list);
}

}  // namespace

void set_status(Connection& con, const std::string& asset_id, AssetStatus status) {
  set_status(con, asset_id, status, now_iso_utc());
}

// Sets the status and stamp unconditionally. An unknown asset id updates no row, and this is not
// reported.
void set_status(Connection& con, const std::string& asset_id, AssetStatus status,
                const std::string& updated_at) {
  SQLite::Statement update(con.db(),
                           "UPDATE asset_ai SET status = ?, updated_at = ? WHERE asset_id = ?");
  update.bind(1, std::string(status_text(status)));
  update.bind(2, updated_at);
  update.bind(3, asset_id);
  update.exec();
}

// Claims the asset only if its row still holds the status and stamp the look-up saw. When two
// workers race for one asset, the first write changes the stamp, so the second write matches
// nothing.
bool claim_job(Connection& con, const Job& job) {
  const std::string ts = now_iso_utc();
  // `IS` so that a null stamp matches a null; the stamp is bound with the
  // storage class it was read with, so a number matches the number.
  SQLite::Statement update(con.db(),
                           "UPDATE asset_ai SET status = ?, updated_at = ?"
                           " WHERE asset_id = ? AND status = ? AND updated_at IS ?");
  update.bind(1, std::string(status_text(AssetStatus::processing)));
  update.bind(2, ts);
  update.bind(3, job.asset_id);
  update.bind(4, job.seen.status);
  bind_value(update, 5, job.seen.updated_at);
  // Returns false when another write changed or removed the row after it was read.
  return update.exec() > 0;
}

// Writes caption, tags, status, model version and a fresh stamp in one statement, so no reader
// sees the results without their status.
void write_results(Connection& con, const std::string& asset_id, const std::string& caption,
                   const std::vector<std::string>& tags, AssetStatus status,
                   const std::string& model_version) {
  const std::string ts = now_iso_utc();
  SQLite::Statement update(con.db(),
                           "UPDATE asset_ai SET caption = ?, tags_json = ?, status = ?,"
                           " model_version = ?, updated_at = ? WHERE asset_id = ?");
  update.bind(1, caption);
  update.bind(2, tags_json_text(tags));
  update.bind(3, std::string(status_text(status)));
  update.bind(4, model_version);
  update.bind(5, ts);
  update.bind(6, asset_id);
  update.exec();
}

// Only the display name in `assets` changes; the asset's `asset_ai` row and its stamp stay as they
// are.
void set_original_name(Connection& con, const std::string& asset_id, const std::string& name) {
  SQLite::Statement update(con.db(), "UPDATE assets SET original_name = ? WHERE id = ?");
  update.bind(1, name);
  update.bind(2, asset_id);
  update.exec();
}

}  // namespace lorvane::store
