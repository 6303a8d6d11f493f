// The cost of a pass that finds no job: open the database (which also makes
// sure the worker's own tables exist), run the job query, close.
#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "worker/store/asset_store.hpp"

namespace {

std::string schema_sql() {
  std::ifstream in(LORVANE_HOST_SCHEMA_SQL);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A host database holding `done_assets` finished assets and nothing eligible;
// with `indexed`, the host has an index that serves the job query.
std::string make_database(int done_assets, bool indexed) {
  auto dir =
      std::filesystem::temp_directory_path() / ("lorvane-idle-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / ("db-" + std::to_string(done_assets) + ".sqlite3")).string();
  std::filesystem::remove(path);
  SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec(schema_sql());
  db.exec("PRAGMA journal_mode=WAL");
  if (indexed) {
    db.exec("CREATE INDEX asset_ai_status_idx ON asset_ai(status, updated_at)");
  }
  SQLite::Transaction tx(db);
  SQLite::Statement asset(
      db, "INSERT INTO assets(id, mime_type, storage_path) VALUES (?, 'image/jpeg', ?)");
  SQLite::Statement ai(db,
                       "INSERT INTO asset_ai(asset_id, status, updated_at) VALUES (?, 'done', "
                       "'2024-01-01T00:00:00Z')");
  for (int i = 0; i < done_assets; ++i) {
    std::string id = "asset-" + std::to_string(i);
    asset.bind(1, id);
    asset.bind(2, "/srv/" + id + ".jpg");
    asset.exec();
    asset.reset();
    ai.bind(1, id);
    ai.exec();
    ai.reset();
  }
  tx.commit();
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  return path;
}

// The host application keeps its own connection open, as a running host does
// (so the worker's close never has to checkpoint the write-ahead log).
void BM_IdlePass(benchmark::State& state) {
  std::string path = make_database(static_cast<int>(state.range(0)), state.range(1) != 0);
  SQLite::Database host(path, SQLite::OPEN_READWRITE);
  host.exec("SELECT count(*) FROM assets");
  for (auto _ : state) {
    lorvane::store::Connection con = lorvane::store::connect(path);
    auto job = lorvane::store::fetch_next_job(con, lorvane::store::Eligibility{});
    benchmark::DoNotOptimize(job);
    con.close();
  }
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}
BENCHMARK(BM_IdlePass)
    ->ArgNames({"done_assets", "host_index"})
    ->Args({0, 0})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
