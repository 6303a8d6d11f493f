/*
 * Writes and reads asset_claims, one row per asset: record_claim and supersede_claims share one
 * upsert that overwrites claim, holder and time on an existing row, so any later write makes
 * claim_holds false for an earlier claim id.
 */
#include "worker/store/claim_records.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <random>

#include "worker/store/asset_store.hpp"
#include "worker/store/schema_lookup.hpp"

namespace lorvane::store {

namespace {

void upsert_claim(SQLite::Statement& upsert, const std::string& asset_id,
                  const std::string& claim_id, const std::string& holder, const std::string& at) {
  upsert.bind(1, asset_id);
  upsert.bind(2, claim_id);
  upsert.bind(3, holder);
  upsert.bind(4, at);
  // Resetting after exec lets supersede_claims rebind the same prepared statement for the next
  // asset.
  upsert.exec();
  upsert.reset();
}

constexpr const char* k_upsert_sql =
    "INSERT INTO asset_claims (asset_id, claim, holder, claimed_at) VALUES (?, ?, ?, ?)"
    " ON CONFLICT(asset_id) DO UPDATE SET claim = excluded.claim, holder = excluded.holder,"
    " claimed_at = excluded.claimed_at";

}  // namespace

const char* claim_table_sql() {
  return "CREATE TABLE IF NOT EXISTS asset_claims ("
         " asset_id TEXT PRIMARY KEY,"
         " claim TEXT NOT NULL,"
         " holder TEXT NOT NULL DEFAULT '',"
         " claimed_at TEXT NOT NULL)";
}

std::string new_claim_id() {
  std::random_device source;
  std::string id;
  constexpr const char* k_digits = "0123456789abcdef";
  // Four draws, each cast to 32 bits and written as eight hex digits, most significant nibble
  // first: 4 × 8 = 32 digits.
  for (int word = 0; word < 4; ++word) {
    const auto bits = static_cast<std::uint32_t>(source());
    for (int shift = 28; shift >= 0; shift -= 4) {
      id += k_digits[(bits >> shift) & 0xFU];
    }
  }
  return id;
}

void record_claim(Connection& con, const std::string& asset_id, const std::string& claim_id,
                  const std::string& holder) {
  SQLite::Statement upsert(con.db(), k_upsert_sql);
  upsert_claim(upsert, asset_id, claim_id, holder, now_iso_utc());
}

bool claim_holds(Connection& con, const std::string& asset_id, const std::string& claim_id) {
  SQLite::Statement query(con.db(), "SELECT claim FROM asset_claims WHERE asset_id = ?");
  query.bind(1, asset_id);
  // No row (an asset never claimed) or a null claim gives false.
  return query.executeStep() && !query.getColumn(0).isNull() &&
         query.getColumn(0).getString() == claim_id;
}

void supersede_claims(Connection& con, const std::vector<std::string>& asset_ids,
                      const std::string& claim_id) {
  // A database without the table is left unchanged rather than failing on the upsert.
  if (!has_table(con.db(), k_claim_table)) {
    return;
  }
  SQLite::Statement upsert(con.db(), k_upsert_sql);
  // One stamp serves the whole batch.
  const std::string at = now_iso_utc();
  for (const std::string& id : asset_ids) {
    upsert_claim(upsert, id, claim_id, "", at);
  }
}

}  // namespace lorvane::store
