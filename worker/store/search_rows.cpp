#include "worker/store/search_rows.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <string_view>

namespace lorvane::store {

namespace {

std::uint64_t id_hash(const std::string& asset_id) {
  return std::hash<std::string_view>{}(asset_id);
}

std::string text_of(const SQLite::Column& column) {
  return column.isNull() ? std::string() : column.getString();
}

bool is_virtual(SQLite::Database& db) {
  SQLite::Statement query(
      db,
      "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'asset_search' COLLATE NOCASE"
      " AND sql LIKE 'CREATE VIRTUAL TABLE%'");
  return query.executeStep();
}

// A (not partial) index whose first column is `asset_id`.
bool has_asset_id_index(SQLite::Database& db) {
  SQLite::Statement query(
      db,
      "SELECT 1 FROM pragma_index_list('asset_search') AS l WHERE l.partial = 0"
      " AND (SELECT name FROM pragma_index_info(l.name) WHERE seqno = 0) = 'asset_id'");
  return query.executeStep();
}

bool has_rowids(SQLite::Database& db) {
  try {
    SQLite::Statement query(db, "SELECT rowid FROM asset_search LIMIT 0");
    return true;
  } catch (const SQLite::Exception&) {
    return false;
  }
}

}  // namespace

void SearchRows::prepare(Connection& con) {
  try {
    prepare_now(con.db());
  } catch (const std::exception&) {
    // The transaction deletes the plain way this time; nothing is lost.
    m_route = Route::unknown;
    m_built = false;
  }
}

void SearchRows::prepare_now(SQLite::Database& db) {
  if (!is_virtual(db) && has_asset_id_index(db)) {
    m_route = Route::delete_by_index;
  } else if (has_rowids(db)) {
    m_route = Route::rowid_map;
  } else {
    m_route = Route::plain_delete;
  }
  if (m_route != Route::rowid_map) {
    m_built = false;
    return;
  }
  if (!m_built || !catch_up(db)) {
    read_all(db);
  }
}

// The newest row: FTS5 and plain tables walk their rowids from the top.
std::optional<SearchRows::Top> SearchRows::read_top(SQLite::Database& db) const {
  SQLite::Statement query(db,
                          "SELECT rowid, asset_id FROM asset_search ORDER BY rowid DESC LIMIT 1");
  if (!query.executeStep()) {
    return std::nullopt;
  }
  return Top{query.getColumn(0).getInt64(), text_of(query.getColumn(1))};
}

// Reads the rows beyond the map's top (`rowid > N`, a range of the rowid
// order). False, reading nothing, when the map's top row is gone or holds
// another asset: the host removed its newest rows, and rowids may be given
// again below what the map knows.
bool SearchRows::catch_up(SQLite::Database& db) {
  const std::optional<Top> top = read_top(db);
  if (top == m_top) {
    return true;
  }
  if (m_top) {
    if (!top || top->rowid <= m_top->rowid) {
      return false;
    }
    SQLite::Statement old_top(db, "SELECT asset_id FROM asset_search WHERE rowid = ?");
    old_top.bind(1, m_top->rowid);
    if (!old_top.executeStep() || text_of(old_top.getColumn(0)) != m_top->asset_id) {
      return false;
    }
  }
  SQLite::Statement tail(db,
                         "SELECT rowid, asset_id FROM asset_search WHERE rowid > ? ORDER BY rowid");
  tail.bind(1, m_top ? m_top->rowid : std::numeric_limits<std::int64_t>::min());
  while (tail.executeStep()) {
    const std::string asset_id = text_of(tail.getColumn(1));
    const std::int64_t rowid = tail.getColumn(0).getInt64();
    add(asset_id, rowid);
    m_top = Top{rowid, asset_id};
  }
  return true;
}

void SearchRows::read_all(SQLite::Database& db) {
  m_read.clear();
  m_added.clear();
  m_top.reset();
  m_built = false;
  SQLite::Statement all(db, "SELECT rowid, asset_id FROM asset_search ORDER BY rowid");
  while (all.executeStep()) {
    const std::string asset_id = text_of(all.getColumn(1));
    const std::int64_t rowid = all.getColumn(0).getInt64();
    m_read.emplace_back(id_hash(asset_id), rowid);
    m_top = Top{rowid, asset_id};
  }
  std::sort(m_read.begin(), m_read.end());
  m_built = true;
}

void SearchRows::add(const std::string& asset_id, std::int64_t rowid) {
  m_added.emplace(id_hash(asset_id), rowid);
  // Rows noted since the last whole read join the sorted ones now and then,
  // so the map stays 16 bytes a row.
  if (m_added.size() > 4096 && m_added.size() > m_read.size() / 8) {
    m_read.insert(m_read.end(), m_added.begin(), m_added.end());
    m_added.clear();
    std::sort(m_read.begin(), m_read.end());
    m_read.erase(std::remove_if(m_read.begin(), m_read.end(),
                                [](const auto& entry) { return entry.second < 0; }),
                 m_read.end());
    m_read.erase(std::unique(m_read.begin(), m_read.end()), m_read.end());
  }
}

std::vector<std::int64_t> SearchRows::rowids_of(const std::string& asset_id) const {
  const std::uint64_t hash = id_hash(asset_id);
  std::vector<std::int64_t> rowids;
  auto read = std::lower_bound(m_read.begin(), m_read.end(),
                               std::make_pair(hash, std::numeric_limits<std::int64_t>::min()));
  for (; read != m_read.end() && read->first == hash; ++read) {
    if (read->second >= 0) {
      rowids.push_back(read->second);
    }
  }
  const auto [first, last] = m_added.equal_range(hash);
  for (auto added = first; added != last; ++added) {
    rowids.push_back(added->second);
  }
  std::sort(rowids.begin(), rowids.end());
  rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
  return rowids;
}

void SearchRows::forget(const std::string& asset_id, std::int64_t rowid) {
  const std::uint64_t hash = id_hash(asset_id);
  auto read = std::lower_bound(m_read.begin(), m_read.end(),
                               std::make_pair(hash, std::numeric_limits<std::int64_t>::min()));
  for (; read != m_read.end() && read->first == hash; ++read) {
    if (read->second == rowid) {
      read->second = -1;  // the slot stays in its hash's group
    }
  }
  const auto [first, last] = m_added.equal_range(hash);
  for (auto added = first; added != last;) {
    added = added->second == rowid ? m_added.erase(added) : std::next(added);
  }
}

}  // namespace lorvane::store
