// What an operator's reads cost as the library grows: lorvane-status (its
// read and its text; --json and --prometheus read the same), the console's
// overview read and drawn, its refresh of an unchanged library, and the
// failures page, on libraries of the host's example layout
// (scale_library.hpp) with and without the queue's index.
//
//   operator_reads_bench DIR [COUNT...] [--rounds N]
//
// Builds DIR/scale-{COUNT}-{index|noindex}.sqlite3 when missing (default
// counts 10000 100000 1000000) and keeps them for the next run. Prints,
// per library, the median of N rounds (default 3) of wall time, each
// opening its own connection as the tools do.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/scale_library.hpp"
#include "tools/common/readonly_database.hpp"
#include "tools/console/failure_list.hpp"
#include "tools/console/overview.hpp"
#include "tools/console/overview_cache.hpp"
#include "tools/console/overview_page.hpp"
#include "tools/status/queue_status.hpp"
#include "tools/status/status_report.hpp"
#include "worker/common/settings_source.hpp"

namespace {

using namespace lorvane;

double median_millis(int rounds, const std::function<void()>& run) {
  std::vector<double> millis;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    millis.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(millis.begin(), millis.end());
  return millis[millis.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: operator_reads_bench DIR [COUNT...] [--rounds N]\n");
    return 2;
  }
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);  // as lorvane-console starts
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  std::vector<std::int64_t> counts;
  int rounds = 3;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      counts.push_back(std::atoll(argv[i]));
    }
  }
  if (counts.empty()) {
    counts = {10000, 100000, 1000000};
  }
  const EnvironmentSettings settings;
  std::printf("%-9s %-8s %12s %14s %16s %14s\n", "assets", "index", "status ms", "overview ms",
              "refresh ms", "failures ms");
  for (const std::int64_t count : counts) {
    for (const bench::ScaleIndex index : {bench::ScaleIndex::none, bench::ScaleIndex::queue}) {
      const bool indexed = index == bench::ScaleIndex::queue;
      const std::string path = (dir / ("scale-" + std::to_string(count) +
                                       (indexed ? "-index" : "-noindex") + ".sqlite3"))
                                   .string();
      if (!std::filesystem::exists(path)) {
        std::fprintf(stderr, "building %s\n", path.c_str());
        bench::build_scale_library(path, count, index);
      }
      const auto now = static_cast<std::int64_t>(std::time(nullptr));
      std::size_t bytes = 0;
      const double status = median_millis(rounds, [&] {
        ops::ReadOnlyDatabase db = ops::ReadOnlyDatabase::open(path);
        bytes += ops::status_text(ops::read_status(db, 10, settings, now)).size();
      });
      const double overview = median_millis(rounds, [&] {
        ops::ReadOnlyDatabase db = ops::ReadOnlyDatabase::open(path);
        const console::Overview o = console::read_overview(db, settings, now);
        bytes += console::overview_live_html(o, console::ReembedProgress{}, "csrf").size();
      });
      console::OverviewCache cache(path);
      (void)cache.overview(settings, now);
      const double refresh = median_millis(rounds, [&] {
        const console::Overview o = cache.overview(settings, now + 3);
        bytes += console::overview_live_html(o, console::ReembedProgress{}, "csrf").size();
      });
      const double failures = median_millis(rounds, [&] {
        ops::ReadOnlyDatabase db = ops::ReadOnlyDatabase::open(path);
        bytes += console::read_failure_page(db, console::FailureFilter{}).failures.size();
      });
      std::printf("%-9lld %-8s %12.1f %14.1f %11.3f (%lld) %14.1f\n", static_cast<long long>(count),
                  indexed ? "queue" : "none", status, overview, refresh,
                  static_cast<long long>(cache.reads()), failures);
      std::fflush(stdout);
    }
  }
  return 0;
}
