// Finding an asset's rows in the host's `asset_search` without reading the
// whole table while the write lock is held.
//
// The search row is rebuilt inside the results and outcome transactions,
// after their first write took the write lock: the asset's rows go, one new
// row comes. A host's FTS5 table keeps `asset_id` UNINDEXED, so
// `DELETE ... WHERE asset_id = ?` reads every row, about a second at a
// million, and the host waits that long for every asset. Instead:
//
//   - a plain table with an index whose first column is `asset_id`: that
//     delete, which the index serves;
//   - any other table with rowids (an FTS5 table, a plain table without
//     such an index): a map from asset to rowids, held by the worker for
//     the process. `prepare`, outside any transaction, reads the whole
//     table once (the first time), and after that only the rows beyond the
//     highest rowid seen (`rowid > N`, which FTS5 serves by its rowid
//     order). Under the write lock, `update_search_index` reads the rows
//     added since in the same way, deletes the mapped rowids that still
//     hold the asset (`WHERE rowid = ? AND asset_id = ?`, so a row given to
//     another asset is never touched), inserts the new row and notes it.
//     The top row is checked each time: when it is not the one the map
//     ends with (the host removed its newest rows), `prepare` reads the
//     whole table again, and under the lock the plain delete runs instead;
//   - a table without rowids: the plain delete.
//
// What the map cannot see: a host row given the asset's id by an UPDATE of
// an older row, or inserted with an explicit rowid below the highest one
// seen. Hosts insert search rows (FTS5 gives them the next rowid) and
// delete them; they do not move them between assets.
//
// Memory: 16 bytes per search row (a hash of the asset id and the rowid),
// about 16 MB at a million. `prepare` never fails: when it cannot read, the
// next rebuild deletes the plain way. `rebuild` fails with the database's
// message (SQLite::Exception), as `update_search_index` does. One thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "worker/store/connection.hpp"

namespace lorvane::store {

class SearchRows {
 public:
  // Outside any transaction, before one that rebuilds a search row.
  void prepare(Connection& con);

  // The asset's search row rebuilt as `update_search_index` does
  // (asset_store.hpp), its old rows found as above.
  void rebuild(Connection& con, const std::string& asset_id);

 private:
  enum class Route { unknown, delete_by_index, rowid_map, plain_delete };

  struct Top {
    std::int64_t rowid = 0;
    std::string asset_id;
    bool operator==(const Top&) const = default;
  };

  void prepare_now(SQLite::Database& db);
  [[nodiscard]] std::optional<Top> read_top(SQLite::Database& db) const;
  [[nodiscard]] bool catch_up(SQLite::Database& db);
  void read_all(SQLite::Database& db);
  void add(const std::string& asset_id, std::int64_t rowid);
  [[nodiscard]] std::vector<std::int64_t> rowids_of(const std::string& asset_id) const;
  void forget(const std::string& asset_id, std::int64_t rowid);

  Route m_route = Route::unknown;
  bool m_built = false;
  std::optional<Top> m_top;  // the highest rowid the map holds, and its asset
  // Sorted (hash, rowid) pairs from the last whole read (rowid -1 once
  // deleted), and the rows noted since.
  std::vector<std::pair<std::uint64_t, std::int64_t>> m_read;
  std::unordered_multimap<std::uint64_t, std::int64_t> m_added;
};

}  // namespace lorvane::store
