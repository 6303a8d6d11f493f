// The host's own names of the assets the worker renamed, kept in the
// worker's table `asset_host_names`, so that they can be shown beside the
// display names and put back.
//
// One row per renamed asset:
//   asset_id      the asset (primary key; refers to assets(id), on delete
//                 cascade)
//   host_name     `assets.original_name` as the host left it before the
//                 worker's first rename (null when the host left it null)
//   display_name  the name the worker wrote last
//   kept_at       when the host name was kept, in the worker's time form
//
// `keep_host_name` runs in the display-name step's transaction, right before
// the rename: the first time it keeps the name the asset holds now; later it
// only notes the new display name, unless the host renamed the asset since
// the worker's last rename (the name now differs from `display_name`), in
// which case the host's newer name is the one kept. An asset missing from
// `assets` gets no row and nothing fails.
//
// `restore_host_name` puts one kept name back: the asset's name becomes the
// host name, its search row is rebuilt, and the row goes (a later rename
// keeps the name again). It does so only while the asset still holds the
// worker's last display name, unless `force`; it returns what it found.
//
// Statements run inside the caller's transaction and fail with the
// database's own message. Readers take a database without the table as
// holding no kept names. Every value is a bound parameter.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "worker/store/connection.hpp"

namespace SQLite {
class Database;
}

namespace lorvane::store {

inline constexpr const char* k_host_names_table = "asset_host_names";

struct KeptHostName {
  std::string asset_id;
  std::optional<std::string> host_name;
  std::string display_name;
  std::string kept_at;
  // The asset's name and project now (read with the row).
  std::optional<std::string> current_name;
  std::optional<std::string> project_id;

  // Whether the asset still holds the worker's last display name.
  [[nodiscard]] bool worker_name_stands() const { return current_name == display_name; }
};

// The CREATE statement of the table (connect runs it).
[[nodiscard]] const char* host_names_schema();

void keep_host_name(Connection& con, const std::string& asset_id, const std::string& display_name);

enum class RestoreForce { no, yes };
enum class RestoreResult { restored, renamed_since, not_kept };

[[nodiscard]] RestoreResult restore_host_name(Connection& con, const std::string& asset_id,
                                              RestoreForce force);

// Whether the database has the table.
[[nodiscard]] bool has_host_names(SQLite::Database& db);

// The kept names of `asset_ids` that have one.
[[nodiscard]] std::map<std::string, std::optional<std::string>> kept_host_names(
    SQLite::Database& db, const std::vector<std::string>& asset_ids);

// Every kept row, with the asset's name and project now, in asset id order;
// only those of `project` when given.
[[nodiscard]] std::vector<KeptHostName> kept_host_name_rows(
    SQLite::Database& db, const std::optional<std::string>& project);

}  // namespace lorvane::store
