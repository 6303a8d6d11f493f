// The re-embed's rate, captions per second, as lorvane-reembed runs it: a
// real SQLite file with the host's tables holding N done assets with
// captions and no embeddings, the tool's own batches (read, encode with no
// transaction open, write in one short transaction each) through the
// worker's engine and blob form.
//
//   reembed_bench [--model minilm|tiny] [--captions N] [--batch B] [--journal delete|wal]
//
// minilm (the default): a model folder with all-MiniLM-L6-v2's shapes and
// random weights, which runs as fast as the real one; tiny: the tests' tiny
// model, which shows what the database side costs. The journal mode is the
// host's choice (delete, SQLite's default, unless asked). Prints the rate of
// the whole run and of the encoding alone, so the difference is the
// database; both after a warm-up of the model.
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/minilm_model.hpp"
#include "tools/ops/embedding_backfill.hpp"
#include "tools/ops/writable_database.hpp"
#include "worker/common/settings_source.hpp"
#include "worker/enrich/caption_embedding.hpp"
#include "worker/enrich/embedding/sentence_encoder.hpp"

namespace {

namespace fs = std::filesystem;

struct Options {
  std::string model = "minilm";
  int captions = 2000;
  int batch = 64;
  std::string journal = "delete";
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--model") {
      options.model = argv[i + 1];
    } else if (flag == "--captions") {
      options.captions = std::atoi(argv[i + 1]);
    } else if (flag == "--batch") {
      options.batch = std::atoi(argv[i + 1]);
    } else if (flag == "--journal") {
      options.journal = argv[i + 1];
    }
  }
  return options;
}

std::string read_text(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// N done assets, their captions the benchmark's ten in turn with a number.
void write_library(const std::string& db_path, int captions, const std::string& journal) {
  SQLite::Database db(db_path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec("PRAGMA journal_mode = " + std::string(journal == "wal" ? "WAL" : "DELETE"));
  db.exec(read_text(LORVANE_HOST_SCHEMA_SQL));
  SQLite::Transaction transaction(db);
  SQLite::Statement asset(db, "INSERT INTO assets (id, mime_type) VALUES (?, 'image/jpeg')");
  SQLite::Statement ai(db,
                       "INSERT INTO asset_ai (asset_id, status, caption) VALUES (?, 'done', ?)");
  const auto& texts = lorvane::bench::k_bench_captions;
  for (int i = 0; i < captions; ++i) {
    const std::string id = "asset-" + std::to_string(i);
    asset.bind(1, id);
    asset.exec();
    asset.reset();
    ai.bind(1, id);
    ai.bind(2, texts[static_cast<std::size_t>(i) % texts.size()] + ", photo " + std::to_string(i));
    ai.exec();
    ai.reset();
  }
  transaction.commit();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  const fs::path dir = fs::temp_directory_path() / ("lorvane-reembed-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string model_name = std::string(LORVANE_SOURCE_DIR) + "/tests/enrich/data/tiny_model";
  if (options.model == "minilm") {
    model_name = (dir / "minilm").string();
    lorvane::bench::write_minilm_model(model_name);
  }
  const std::string db_path = (dir / "library.sqlite3").string();
  write_library(db_path, options.captions, options.journal);

  const auto model = lorvane::enrich::load_embedding_model(model_name, lorvane::MapSettings{});
  for (const std::string& caption : lorvane::bench::k_bench_captions) {
    (void)lorvane::enrich::embed_caption(*model, model_name, caption);
  }
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < options.captions; ++i) {
    (void)lorvane::enrich::embed_caption(
        *model, model_name,
        lorvane::bench::k_bench_captions[static_cast<std::size_t>(i) % 10] + ", photo " +
            std::to_string(i));
  }
  const double encode_seconds = seconds_since(start);

  lorvane::store::Connection con = lorvane::ops::open_for_writing(db_path);
  lorvane::store::create_owned_tables(con);
  lorvane::ops::BackfillOptions backfill;
  backfill.batch_size = static_cast<std::size_t>(options.batch);
  start = std::chrono::steady_clock::now();
  const lorvane::ops::BackfillCounts counts = lorvane::ops::backfill_embeddings(
      con, model_name,
      [&](const std::string& caption) {
        return lorvane::enrich::embed_caption(*model, model_name, caption);
      },
      backfill, [](std::int64_t, std::int64_t) {});
  const double run_seconds = seconds_since(start);
  fs::remove_all(dir);

  std::printf("model: %s (%zu values), batch %d, journal mode: %s\n", options.model.c_str(),
              model->dimension(), options.batch, options.journal.c_str());
  std::printf("captions: %d, written: %lld\n", options.captions,
              static_cast<long long>(counts.written));
  std::printf("re-embed: %.2f s, %.1f captions/s\n", run_seconds,
              static_cast<double>(counts.written) / run_seconds);
  std::printf("encoding alone: %.2f s, %.1f captions/s\n", encode_seconds,
              options.captions / encode_seconds);
  return counts.written == options.captions ? 0 : 1;
}
