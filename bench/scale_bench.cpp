// The worker at the sizes users have: libraries of 10k, 100k and 1M assets
// laid out as tests/support/host_schema.sql (FTS5 `asset_search` with one
// row per asset), half of them waiting, one in 97 a video and one in 101 in
// the trash (bench/scale_library.hpp), in WAL mode, each measured with the
// index `asset_ai(status, updated_at)` and without any host index:
//
//   pass_ms        the job query as a pass runs it with nothing known yet
//                  (median of 15), beside the one `status IN (...) ORDER BY
//                  updated_at` query it replaces
//   assets_per_s   the real worker backfilling `--assets` assets with the
//                  stand-in station answering at once (from the first
//                  "done" line to the last, so start-up is left out)
//   host_wait_p99  a host writing every 50 ms meanwhile (an update of an
//                  asset and a new search row in one transaction): the 99th
//                  percentile and the longest time one write waited
//   idle_cpu       the worker over the same library with nothing waiting
//                  and nothing changing, polling every second: its CPU time
//                  over `--idle-seconds`, in percent of one core
//
//   scale_bench --worker W --station S [--sizes 10000,100000,1000000]
//               [--assets 200] [--idle-seconds 10] [--cache DIR]
//
// Each library is built once into DIR and reused by later runs; every
// measurement runs on a copy. Prints one table.
#include <SQLiteCpp/SQLiteCpp.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/scale_library.hpp"
#include "tests/support/child_process.hpp"
#include "tools/image_codec/rgb_image.hpp"
#include "worker/store/asset_store.hpp"
#include "worker/store/eligibility.hpp"
#include "worker/store/job_lookup.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
  std::string worker;
  std::string station;
  std::vector<long> sizes{10'000, 100'000, 1'000'000};
  int assets = 200;
  int idle_seconds = 10;
  std::string cache = "scale-libraries";
};

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A small picture with a few colour regions, shared by every asset.
void write_image(const fs::path& path) {
  lorvane::tools::RgbImage image(96, 64, {30, 90, 200});
  for (int y = 20; y < 50; ++y) {
    for (int x = 10; x < 40; ++x) {
      image.set(x, y, {220, 40, 40});
    }
  }
  std::ofstream(path, std::ios::binary)
      << lorvane::tools::encode_rgb(image, lorvane::tools::ImageFormat::png);
}

std::string library_path(const Options& options, long size) {
  return (fs::path(options.cache) / ("library-" + std::to_string(size) + ".sqlite3")).string();
}

// The library of `size` assets in the host's example layout
// (bench/scale_library.hpp), built when missing, without the queue's index
// and with every stored path naming the one picture.
void build_library(const Options& options, long size, const std::string& image) {
  const std::string path = library_path(options, size);
  if (fs::exists(path)) {
    return;
  }
  const auto start = Clock::now();
  const std::string building = path + ".building";
  lorvane::bench::build_scale_library(building, size, lorvane::bench::ScaleIndex::none);
  {
    SQLite::Database db(building, SQLite::OPEN_READWRITE);
    SQLite::Statement paths(db, "UPDATE assets SET storage_path = ?");
    paths.bind(1, image);
    paths.exec();
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  fs::rename(building, path);
  std::fprintf(stderr, "built %s in %.1f s\n", path.c_str(), seconds_since(start));
}

// A working copy of the library.
std::string copy_library(const Options& options, long size) {
  const std::string work = (fs::path(options.cache) / "work.sqlite3").string();
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::remove(work + suffix);
  }
  fs::remove_all(fs::path(options.cache) / "work.sqlite3.workers");
  fs::copy_file(library_path(options, size), work);
  return work;
}

void set_index(const std::string& db_path, bool on) {
  SQLite::Database db(db_path, SQLite::OPEN_READWRITE);
  db.exec(
      on ? "CREATE INDEX IF NOT EXISTS asset_ai_status_updated_idx ON asset_ai(status, updated_at)"
         : "DROP INDEX IF EXISTS asset_ai_status_updated_idx");
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct PassTimes {
  double lookup_ms = 0;
  double one_query_ms = 0;
};

PassTimes pass_times(const std::string& db_path) {
  using lorvane::store::Eligibility;
  PassTimes times;
  lorvane::store::Connection con = lorvane::store::connect(db_path);
  std::vector<double> lookups;
  std::vector<double> queries;
  const Eligibility eligibility;
  const std::string one_query =
      "SELECT a.id" +
      lorvane::store::eligible_from_where(eligibility, lorvane::store::TrashFilter::on) +
      lorvane::store::k_queue_order + " LIMIT 1";
  for (int i = 0; i < 15; ++i) {
    auto start = Clock::now();
    (void)lorvane::store::fetch_next_job(con, eligibility);
    lookups.push_back(seconds_since(start) * 1000);
    start = Clock::now();
    SQLite::Statement query(con.db(), one_query);
    int marker = 1;
    for (const std::string& value : lorvane::store::eligible_values(eligibility)) {
      query.bind(marker++, value);
    }
    (void)query.executeStep();
    queries.push_back(seconds_since(start) * 1000);
  }
  times.lookup_ms = median(lookups);
  times.one_query_ms = median(queries);
  return times;
}

lorvane::test::ChildOptions station_options() {
  lorvane::test::ChildOptions child;
  child.args = {"--port", "0", "--delay-ms", "0"};
  child.clean_environment = true;
  return child;
}

// The stand-in station on a free port; its address once it listens.
struct Station {
  explicit Station(const Options& options) : process(options.station, station_options()) {
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      const std::string err = process.err();
      const std::size_t at = err.find("listening on ");
      const std::size_t end = at == std::string::npos ? at : err.find(' ', at + 13);
      if (end != std::string::npos) {
        url = err.substr(at + 13, end - at - 13);
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    throw std::runtime_error("the stand-in station did not start: " + process.err());
  }
  lorvane::test::ChildProcess process;
  std::string url;
};

lorvane::test::ChildProcess start_worker(const Options& options, const std::string& db_path,
                                         const std::string& url) {
  const fs::path home = fs::path(options.cache) / "home";
  fs::create_directories(home);
  lorvane::test::ChildOptions child;
  child.env = {{"HOME", home.string()},
               {"HF_HUB_OFFLINE", "1"},
               {"LORVANE_DB_PATH", db_path},
               {"LORVANE_ENDPOINT", url},
               {"LORVANE_POLL_SECONDS", "1.0"}};
  child.clean_environment = true;
  child.cwd = options.cache;
  return lorvane::test::ChildProcess(options.worker, child);
}

// The host: one write every 50 ms from a connection of its own, each timed
// from BEGIN to the end of COMMIT.
class Host {
 public:
  explicit Host(std::string db_path) : m_thread([this, path = std::move(db_path)] { run(path); }) {}
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  ~Host() {
    m_stop = true;
    m_thread.join();
  }
  std::vector<double> waits_ms() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waits;
  }

 private:
  void run(const std::string& path) {
    SQLite::Database db(path, SQLite::OPEN_READWRITE, 5000);
    std::mt19937 random(1);
    for (int n = 0; !m_stop; ++n) {
      const auto start = Clock::now();
      try {
        db.exec("BEGIN IMMEDIATE");
        SQLite::Statement update(db, "UPDATE assets SET storage_url = ? WHERE id = ?");
        update.bind(1, "/files/host-" + std::to_string(n));
        update.bind(2, "asset-" + std::to_string(random() % 1000 * 2));
        update.exec();
        SQLite::Statement insert(
            db, "INSERT INTO asset_search (asset_id, caption) VALUES (?, 'host row')");
        insert.bind(1, "host-" + std::to_string(n));
        insert.exec();
        db.exec("COMMIT");
      } catch (const SQLite::Exception&) {
        try {
          db.exec("ROLLBACK");
        } catch (const SQLite::Exception&) {
        }
      }
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_waits.push_back(seconds_since(start) * 1000);
      }
      std::this_thread::sleep_until(start + 50ms);
    }
  }

  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  std::vector<double> m_waits;
  std::thread m_thread;
};

struct Backfill {
  double assets_per_s = 0;
  double wait_p99_ms = 0;
  double wait_max_ms = 0;
  int done = 0;
};

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

Backfill backfill(const Options& options, const std::string& db_path, const Station& station) {
  Backfill result;
  fs::remove_all(fs::path(options.cache) / "project" / "named");
  Host host(db_path);
  lorvane::test::ChildProcess worker = start_worker(options, db_path, station.url);
  Clock::time_point first{};
  const auto deadline = Clock::now() + std::chrono::seconds(120 + options.assets);
  std::size_t done = 0;
  while (static_cast<int>(done) < options.assets + 1 && Clock::now() < deadline &&
         worker.running()) {
    done = count_of(worker.out(), "] done asset=");
    if (done >= 1 && first == Clock::time_point{}) {
      first = Clock::now();
    }
    std::this_thread::sleep_for(2ms);
  }
  const double seconds = seconds_since(first);
  worker.send(SIGTERM);
  (void)worker.wait_exit(10s);
  result.done = static_cast<int>(done);
  result.assets_per_s = done > 1 ? static_cast<double>(done - 1) / seconds : 0;
  std::vector<double> waits = host.waits_ms();
  std::sort(waits.begin(), waits.end());
  if (!waits.empty()) {
    result.wait_p99_ms = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
    result.wait_max_ms = waits.back();
  }
  if (static_cast<int>(done) < options.assets + 1) {
    std::fprintf(stderr, "the worker did not finish its assets:\n%s\n%s\n", worker.out().c_str(),
                 worker.err().c_str());
  }
  return result;
}

double cpu_seconds(pid_t pid) {
  std::istringstream stat(read_text("/proc/" + std::to_string(pid) + "/stat"));
  std::string field;
  std::vector<std::string> fields;
  while (stat >> field) {
    fields.push_back(field);
  }
  // utime and stime, the 14th and 15th fields (the name has no spaces here).
  return (std::stod(fields.at(13)) + std::stod(fields.at(14))) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The worker over the library with nothing waiting: its CPU share once the
// first passes are behind it.
double idle_cpu_percent(const Options& options, const std::string& db_path,
                        const Station& station) {
  lorvane::test::ChildProcess worker = start_worker(options, db_path, station.url);
  std::this_thread::sleep_for(4s);
  const double before = cpu_seconds(worker.pid());
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(options.idle_seconds));
  const double used = cpu_seconds(worker.pid()) - before;
  const double wall = seconds_since(start);
  worker.send(SIGTERM);
  (void)worker.wait_exit(10s);
  return used / wall * 100;
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--worker") {
      options.worker = value;
    } else if (name == "--station") {
      options.station = value;
    } else if (name == "--assets") {
      options.assets = std::atoi(value.c_str());
    } else if (name == "--idle-seconds") {
      options.idle_seconds = std::atoi(value.c_str());
    } else if (name == "--cache") {
      options.cache = value;
    } else if (name == "--sizes") {
      options.sizes.clear();
      std::istringstream list(value);
      for (std::string size; std::getline(list, size, ',');) {
        options.sizes.push_back(std::atol(size.c_str()));
      }
    } else {
      throw std::runtime_error("unknown option " + name);
    }
  }
  if (options.worker.empty() || options.station.empty() || argc % 2 == 0) {
    throw std::runtime_error(
        "usage: scale_bench --worker W --station S [--sizes 10000,100000,1000000] [--assets 200]"
        " [--idle-seconds 10] [--cache DIR]");
  }
  options.worker = fs::absolute(options.worker).string();
  options.station = fs::absolute(options.station).string();
  options.cache = fs::absolute(options.cache).string();
  return options;
}

int run(const Options& options) {
  fs::create_directories(fs::path(options.cache) / "project" / "files");
  const std::string image = (fs::path(options.cache) / "project" / "files" / "photo.png").string();
  write_image(image);
  Station station(options);
  std::printf("%-9s %-6s %9s %13s %12s %15s %13s %9s\n", "assets", "index", "pass_ms",
              "one_query_ms", "assets_per_s", "host_wait_p99", "host_wait_max", "idle_cpu");
  std::fflush(stdout);
  for (const long size : options.sizes) {
    build_library(options, size, image);
    const std::string work = copy_library(options, size);
    struct Row {
      bool index;
      PassTimes pass;
      Backfill fill;
      double idle = 0;
    };
    std::vector<Row> rows;
    for (const bool index : {true, false}) {
      set_index(work, index);
      Row row{index, pass_times(work), backfill(options, work, station)};
      rows.push_back(row);
    }
    {
      SQLite::Database db(work, SQLite::OPEN_READWRITE, 5000);
      db.exec("UPDATE asset_ai SET status = 'done' WHERE status <> 'done'");
    }
    for (Row& row : rows) {
      set_index(work, row.index);
      row.idle = idle_cpu_percent(options, work, station);
    }
    for (const Row& row : rows) {
      std::printf("%-9ld %-6s %9.2f %13.2f %12.2f %12.1f ms %10.1f ms %8.2f%%\n", size,
                  row.index ? "yes" : "no", row.pass.lookup_ms, row.pass.one_query_ms,
                  row.fill.assets_per_s, row.fill.wait_p99_ms, row.fill.wait_max_ms, row.idle);
    }
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(parse(argc, argv));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "scale_bench: %s\n", error.what());
    return 1;
  }
}
