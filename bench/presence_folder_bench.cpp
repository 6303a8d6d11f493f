// Reading the live-worker folder when it holds thousands of empty files left
// by workers killed before their first write: the status's read (which
// removes nothing) per pass, and the worker's pass that removes them.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "worker/main/presence_folder.hpp"

namespace {

std::filesystem::path junk_folder(int files) {
  const auto dir =
      std::filesystem::temp_directory_path() /
      ("lorvane-presence-bench-" + std::to_string(::getpid()) + "-" + std::to_string(files));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  for (int i = 0; i < files; ++i) {
    std::ofstream(dir / (std::to_string(100000 + i) + ".lock"));
  }
  return dir;
}

void BM_StatusReadsJunkFolder(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const auto dir = junk_folder(files);
  std::string why;
  const int fd = lorvane::open_presence_folder(dir.string(), lorvane::Owner::any, why);
  for (auto _ : state) {
    benchmark::DoNotOptimize(lorvane::read_presence_files(fd));
  }
  ::close(fd);
  std::filesystem::remove_all(dir);
  state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(BM_StatusReadsJunkFolder)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// One worker pass over a freshly filled folder, removing every file.
void BM_WorkerPassRemovesJunk(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  lorvane::PresenceReading how;
  how.remove_stopped = true;
  for (auto _ : state) {
    state.PauseTiming();
    const auto dir = junk_folder(files);
    std::string why;
    const int fd = lorvane::open_presence_folder(dir.string(), lorvane::Owner::any, why);
    state.ResumeTiming();
    benchmark::DoNotOptimize(lorvane::read_presence_files(fd, how));
    state.PauseTiming();
    ::close(fd);
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(BM_WorkerPassRemovesJunk)
    ->Arg(1000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
