// Several workers on one database: 1, 2 and 4 real worker processes, each
// with its own station on loopback that answers every request after a fixed
// delay, work through the same queue beside a host application that writes
// every few milliseconds. Prints, for each worker count, the time to finish
// the queue, the throughput and its ratio to one worker, and the longest
// time one host write waited for the database.
//
//   several_workers_bench [--assets N] [--delay-ms N] [--wal]
//
// Each asset costs six station requests (caption, object list, a detection
// and an outline for each of its two tags), so one worker needs about
// 6 x delay per asset.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/main/worker_process.hpp"
#include "tests/support/host_db.hpp"
#include "tests/support/host_writer.hpp"
#include "tests/support/scripted_station.hpp"

namespace {

using namespace lorvane::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Command-line settings; the defaults give 200 assets, every station answer held back 100 ms, and
// a rollback journal.
struct Options {
  int assets = 200;
  int delay_ms = 100;
  bool wal = false;
};

// One run's outcome; done can stay below the asset count when the time limit is reached first.
struct RunResult {
  int workers = 0;
  double seconds = 0;
  std::chrono::microseconds longest_host_wait{0};
  int host_writes = 0;
  int host_timeouts = 0;
  std::size_t done = 0;
};

// Default replies serve every request to each path, however many the worker sends, and each is
// held back by `delay`.
void script(ScriptedStation& station, std::chrono::milliseconds delay) {
  station.set_default_reply("/v1/caption",
                            StationReply::json(R"({"caption": "A dog on a sofa"})").after(delay));
  station.set_default_reply("/v1/query",
                            StationReply::json(R"({"answer": "[\"dog\"]"})").after(delay));
  station.set_default_reply(
      "/v1/detect", StationReply::json(R"({"objects": [[0.1, 0.1, 0.5, 0.5]]})").after(delay));
  station.set_default_reply("/v1/segment",
                            StationReply::json(R"({"path": "M 0 0 L 1 1 Z"})").after(delay));
}

// Writes one small file per asset under project/files and inserts the asset with an AI row whose
// updated_at orders the queue.
void add_queue(const TempDir& dir, const std::string& db, int count) {
  const auto files = dir.path() / "project" / "files";
  std::filesystem::create_directories(files);
  for (int i = 0; i < count; ++i) {
    const std::string id = "asset-" + std::to_string(i);
    const std::string path = (files / (id + ".png")).string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fputs(("bench image " + id).c_str(), file);
    std::fclose(file);
    // The stamp spells i as hours, minutes and seconds of one day: i = 3725 gives 01:02:05, so
    // later ids get later stamps.
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "2024-05-01T%02d:%02d:%02dZ", i / 3600 % 24, i / 60 % 60,
                  i % 60);
    AssetRow asset;
    asset.id = id;
    asset.original_name = id + ".png";
    asset.mime_type = "image/png";
    asset.storage_path = path;
    asset.sha256 = "1a2b3c4d" + id;
    AiRow ai;
    ai.updated_at = stamp;
    insert_asset(db, asset, ai);
  }
}

// Counts only ids starting with asset-, the ones add_queue writes; run polls it while the workers
// work.
std::size_t done_count(const std::string& db) {
  return query_rows(
             db, "SELECT asset_id FROM asset_ai WHERE status = 'done' AND asset_id LIKE 'asset-%'")
      .size();
}

// Each run starts from a fresh temporary directory and host database, so runs for different worker
// counts share no rows.
RunResult run(int worker_count, const Options& options) {
  TempDir dir;
  const std::string db = dir.file("lorvane.sqlite3");
  create_host_database(db);
  if (options.wal) {
    execute_sql(db, "PRAGMA journal_mode=WAL");
  }
  add_queue(dir, db, options.assets);

  std::vector<std::unique_ptr<ScriptedStation>> stations;
  std::vector<std::unique_ptr<WorkerProcess>> workers;
  RunResult result;
  result.workers = worker_count;
  {
    // The host writer runs through the whole measured span; its figures are read before this block
    // ends and it goes out of scope.
    HostWriter host(db, HostWriter::LongHolds::no);
    const auto start = Clock::now();
    for (int i = 0; i < worker_count; ++i) {
      // Each worker gets its own station. stations is declared before workers, so the workers are
      // destroyed first and never outlive the station they call.
      auto& station = *stations.emplace_back(std::make_unique<ScriptedStation>());
      script(station, std::chrono::milliseconds(options.delay_ms));
      workers.push_back(std::make_unique<WorkerProcess>(
          dir.path().string(), WorkerProcess::Env{{"LORVANE_DB_PATH", db},
                                                  {"LORVANE_ENDPOINT", station.base_url()},
                                                  {"LORVANE_POLL_SECONDS", "0.05"},
                                                  {"LORVANE_PROCESSING_LEASE_SECONDS", "600"},
                                                  {"LORVANE_RAW_IMAGE_BYTES", "1"}}));
    }
    // Time limit of 60 s plus twice the 6 x delay per asset estimate: 200 assets at 100 ms give 60
    // + 240 = 300 s.
    const auto limit =
        start + std::chrono::seconds(60 + options.assets * options.delay_ms * 12 / 1000);
    // Polls every 20 ms. result.done keeps the last count, so a run cut off by the limit still
    // reports how many assets were finished.
    while ((result.done = done_count(db)) < static_cast<std::size_t>(options.assets) &&
           Clock::now() < limit) {
      std::this_thread::sleep_for(20ms);
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.longest_host_wait = host.longest_wait();
    result.host_writes = host.writes();
    result.host_timeouts = host.timeouts();
  }
  // Workers are stopped only after the timing and host figures are taken, so their shutdown is not
  // part of the measured time.
  for (auto& worker : workers) {
    worker->send(SIGTERM);
    worker->wait_exit(10s);
  }
  return result;
}

// An unknown flag, or --assets or --delay-ms given as the last argument, prints the usage and
// exits with status 2.
Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--assets" && i + 1 < argc) {
      options.assets = std::atoi(argv[++i]);
    } else if (arg == "--delay-ms" && i + 1 < argc) {
      options.delay_ms = std::atoi(argv[++i]);
    } else if (arg == "--wal") {
      options.wal = true;
    } else {
      std::cerr << "usage: several_workers_bench [--assets N] [--delay-ms N] [--wal]\n";
      std::exit(2);
    }
  }
  // atoi gives 0 for non-numeric text, so --assets x is refused here while --delay-ms x means no
  // delay.
  if (options.assets <= 0 || options.delay_ms < 0) {
    std::cerr << "several_workers_bench: --assets must be above 0 and --delay-ms not negative\n";
    std::exit(2);
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  std::printf("%d assets, 6 station requests each, every answer after %d ms, %s journal\n",
              options.assets, options.delay_ms, options.wal ? "WAL" : "rollback");
  std::printf("%-8s %10s %12s %8s %20s %12s\n", "workers", "seconds", "assets/s", "ratio",
              "longest host wait", "host writes");
  double one_worker_rate = 0;
  bool all_done = true;
  for (int workers : {1, 2, 4}) {
    const RunResult r = run(workers, options);
    // The rate uses the assets actually done over the elapsed time, so an unfinished run still
    // gets a figure. The ratio printed for one worker is always 1.00x.
    const double rate = static_cast<double>(r.done) / r.seconds;
    if (workers == 1) {
      one_worker_rate = rate;
    }
    all_done = all_done && r.done == static_cast<std::size_t>(options.assets);
    std::printf("%-8d %10.1f %12.2f %7.2fx %17.1f ms %12d%s\n", workers, r.seconds, rate,
                rate / one_worker_rate, static_cast<double>(r.longest_host_wait.count()) / 1000.0,
                r.host_writes,
                r.done == static_cast<std::size_t>(options.assets) ? "" : "  (queue not finished)");
    if (r.host_timeouts > 0) {
      std::printf("         %d host writes ran out of lock wait\n", r.host_timeouts);
    }
    std::fflush(stdout);
  }
  // Exit status is 1 when any of the three runs left the queue unfinished.
  return all_done ? 0 : 1;
}
