// lorvane-search's scan of stored caption embeddings, on 100,000 rows of
// 384 float32 values (the shape of all-MiniLM-L6-v2) in a real SQLite file:
//
//   BM_StepThroughRows   reading: the search's statement stepped through,
//                        each blob looked at but not copied;
//   BM_ScoreInMemory     ranking: 100,000 vectors already in memory scored
//                        against a query and the best 10 picked, with
//                        OpenBLAS's own thread count and with one thread;
//   BM_SearchScan        the two together as lorvane-search runs them:
//                        opening the file read-only, finding the model's
//                        rows, decoding and scoring each blob as it is read,
//                        and picking the best 10.
//
// The file is written once into a temporary directory before the runs and
// removed after them; the first read warms the page cache, so the numbers
// are for a file the system has in memory, as on a busy library host.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "tools/common/readonly_database.hpp"
#include "tools/search/embedding_scan.hpp"
#include "tools/search/vector_ranking.hpp"
#include "worker/store/connection.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t k_rows = 100'000;
constexpr std::size_t k_dim = 384;
const std::string k_model = "sentence-transformers/all-MiniLM-L6-v2";

std::vector<float> random_unit_vector(std::mt19937& random) {
  std::normal_distribution<float> normal;
  std::vector<float> v(k_dim);
  double sum = 0;
  for (float& x : v) {
    x = normal(random);
    sum += static_cast<double>(x) * x;
  }
  for (float& x : v) {
    x = static_cast<float>(x / std::sqrt(sum));
  }
  return v;
}

// A library of k_rows assets, each with its embedding row, as the worker
// leaves it.
class Library {
 public:
  Library() {
    m_dir = fs::temp_directory_path() / ("lorvane-search-bench-" + std::to_string(::getpid()));
    fs::create_directories(m_dir);
    m_path = (m_dir / "library.sqlite3").string();
    {
      SQLite::Database db(m_path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      db.exec("CREATE TABLE assets (id TEXT PRIMARY KEY); CREATE TABLE asset_ai (asset_id TEXT)");
    }
    lorvane::store::connect(m_path).close();
    SQLite::Database db(m_path, SQLite::OPEN_READWRITE);
    std::mt19937 random(7);
    SQLite::Transaction transaction(db);
    SQLite::Statement asset(db, "INSERT INTO assets (id) VALUES (?)");
    SQLite::Statement row(db,
                          "INSERT INTO asset_embeddings (asset_id, model, dim, embedding)"
                          " VALUES (?, ?, ?, ?)");
    for (std::size_t i = 0; i < k_rows; ++i) {
      const std::string id = "asset-" + std::to_string(i);
      const std::vector<float> v = random_unit_vector(random);
      asset.bind(1, id);
      asset.exec();
      asset.reset();
      row.bind(1, id);
      row.bind(2, k_model);
      row.bind(3, static_cast<std::int64_t>(k_dim));
      row.bind(4, v.data(), static_cast<int>(v.size() * sizeof(float)));
      row.exec();
      row.reset();
    }
    transaction.commit();
  }
  ~Library() {
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  [[nodiscard]] const std::string& path() const { return m_path; }

 private:
  fs::path m_dir;
  std::string m_path;
};

Library& library() {
  static Library instance;
  return instance;
}

std::vector<float> query_vector() {
  std::mt19937 random(11);
  return random_unit_vector(random);
}

void BM_StepThroughRows(benchmark::State& state) {
  for (auto _ : state) {
    SQLite::Database db(library().path(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db,
                        "SELECT asset_id, embedding FROM asset_embeddings"
                        " WHERE model = ? AND dim = ?");
    q.bind(1, k_model);
    q.bind(2, static_cast<std::int64_t>(k_dim));
    std::size_t bytes = 0;
    while (q.executeStep()) {
      bytes += static_cast<std::size_t>(q.getColumn(1).getBytes());
      benchmark::DoNotOptimize(q.getColumn(1).getBlob());
      benchmark::DoNotOptimize(q.getColumn(0).getText());
    }
    if (bytes != k_rows * k_dim * 4) {
      state.SkipWithError("rows missing");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_rows * k_dim * 4));
}
BENCHMARK(BM_StepThroughRows)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ScoreInMemory(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  if (threads > 0) {
    openblas_set_num_threads(threads);
  }
  std::mt19937 random(5);
  std::vector<float> vectors;
  vectors.reserve(k_rows * k_dim);
  for (std::size_t i = 0; i < k_rows; ++i) {
    const std::vector<float> v = random_unit_vector(random);
    vectors.insert(vectors.end(), v.begin(), v.end());
  }
  const lorvane::ops::CosineScorer scorer(query_vector());
  std::vector<float> scores(k_rows);
  for (auto _ : state) {
    for (std::size_t i = 0; i < k_rows; ++i) {
      scores[i] = scorer.score(std::span<const float>(vectors.data() + i * k_dim, k_dim));
    }
    const std::vector<std::size_t> best = lorvane::ops::top_indices(scores, 10);
    benchmark::DoNotOptimize(best.data());
  }
  state.SetLabel(threads > 0 ? std::to_string(threads) + " BLAS thread(s)"
                             : "BLAS default threads");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_rows * k_dim * 4));
}
// Default threads first: the one-thread run changes OpenBLAS's setting for
// the rest of the process.
BENCHMARK(BM_ScoreInMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SearchScan(benchmark::State& state) {
  const lorvane::ops::CosineScorer scorer(query_vector());
  for (auto _ : state) {
    lorvane::ops::ReadOnlyDatabase db = lorvane::ops::ReadOnlyDatabase::open(library().path());
    if (!lorvane::ops::has_embeddings(db, k_model)) {
      state.SkipWithError("no rows");
    }
    const lorvane::ops::ScoredEmbeddings scored =
        lorvane::ops::score_embeddings(db, k_model, scorer);
    if (scored.scores.size() != k_rows) {
      state.SkipWithError("rows missing");
    }
    const std::vector<std::size_t> best = lorvane::ops::top_indices(scored.scores, 10);
    benchmark::DoNotOptimize(best.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_rows * k_dim * 4));
}
BENCHMARK(BM_SearchScan)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
