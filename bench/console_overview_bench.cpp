// How long the console takes to read and draw its overview on a library:
// the time from the request to the page's text, without the browser.
//
//   console_overview_bench DB [ROUNDS]
//
// Opens DB read-only as the console does for each request, reads the
// overview (read_overview, with the settings of the environment) and makes
// its HTML, ROUNDS times (default 10); prints each round's milliseconds of
// wall time and of CPU time (the latter moves less on a busy machine), their
// medians, and the counts read, so two builds can be compared on one file.
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tools/common/readonly_database.hpp"
#include "tools/console/overview.hpp"
#include "tools/console/overview_page.hpp"
#include "worker/common/settings_source.hpp"

double cpu_millis() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

int main(int argc, char** argv) {
  using namespace lorvane;
  if (argc < 2) {
    std::fprintf(stderr, "usage: console_overview_bench DB [ROUNDS]\n");
    return 2;
  }
  // As lorvane-console starts: SQLite's memory statistics off, so the
  // overview's two connections do not queue on their mutex.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  const std::string db_path = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  const EnvironmentSettings settings;
  std::vector<double> millis;
  std::vector<double> cpu;
  std::size_t html_bytes = 0;
  console::Overview last;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_millis();
    ops::ReadOnlyDatabase db = ops::ReadOnlyDatabase::open(db_path);
    last = console::read_overview(db, settings, static_cast<std::int64_t>(std::time(nullptr)));
    html_bytes = console::overview_live_html(last, console::ReembedProgress{}, "csrf").size();
    millis.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    cpu.push_back(cpu_millis() - cpu_start);
    std::printf("round %d: %.1f ms (CPU %.1f ms)\n", i + 1, millis.back(), cpu.back());
  }
  std::sort(millis.begin(), millis.end());
  std::sort(cpu.begin(), cpu.end());
  std::printf(
      "overview read and drawn: median %.1f ms (CPU %.1f ms), best %.1f ms over %d rounds (%zu "
      "bytes of HTML)\n",
      millis[millis.size() / 2], cpu[cpu.size() / 2], millis.front(), rounds, html_bytes);
  std::printf(
      "total %lld, eligible %lld, done without tags %lld, done last hour %lld, without embedding "
      "%lld\n",
      static_cast<long long>(last.queue.total), static_cast<long long>(last.queue.eligible),
      static_cast<long long>(last.queue.done_without_tags),
      static_cast<long long>(last.done_last_hour),
      static_cast<long long>(last.without_embedding.value_or(-1)));
  return 0;
}
