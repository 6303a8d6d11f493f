// Time per caption and resident memory of the sentence-embedding engine on a
// model with the shapes of sentence-transformers/all-MiniLM-L6-v2 (hidden
// 384, 6 layers, 12 heads, intermediate 1536, 30522 tokens, max_seq_length
// 256) and random weights, which cost the same time as trained ones.
//
//   embedding_bench [--threads N] [--rounds R]
//
// Writes the model folder into a temporary directory (in a child process,
// so that writing it does not count toward this process's peak memory),
// loads it, encodes typical captions (about 15 tokens) and prints load time,
// latency per caption and VmRSS / VmHWM from /proc/self/status.
#include <sys/wait.h>
#include <unistd.h>

#include <cblas.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/minilm_model.hpp"
#include "bench/process_memory.hpp"
#include "worker/enrich/embedding/sentence_encoder.hpp"

namespace {

using lorvane::bench::status_kib;

namespace fs = std::filesystem;
using lorvane::bench::k_bench_captions;

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// CPU time of the whole process (all threads), in milliseconds: on a busy
// machine it shows the work apart from the waiting.
double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 1;
  int rounds = 50;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--threads") {
      threads = std::atoi(argv[i + 1]);
    } else if (flag == "--rounds") {
      rounds = std::atoi(argv[i + 1]);
    }
  }
  const fs::path folder =
      fs::temp_directory_path() / ("lorvane-embedding-bench-" + std::to_string(::getpid()));
  const pid_t child = ::fork();
  if (child == 0) {
    lorvane::bench::write_minilm_model(folder);
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "writing the model failed\n");
    return 1;
  }

  const long rss_start = status_kib("VmRSS");
  auto start = std::chrono::steady_clock::now();
  const auto model = lorvane::enrich::embedding::SentenceEncoder::load(folder);
  const double load_ms = ms_since(start);
  fs::remove_all(folder);
  openblas_set_num_threads(threads);  // after load, which sets one thread
  const long rss_loaded = status_kib("VmRSS");

  std::size_t tokens = 0;
  for (const std::string& caption : k_bench_captions) {
    tokens += model->token_ids(caption).size();
  }
  for (const std::string& caption : k_bench_captions) {  // warm-up
    (void)model->encode_one(caption, lorvane::enrich::embedding::Normalize::yes);
  }
  std::vector<double> times;
  const double cpu_start = cpu_ms();
  for (int r = 0; r < rounds; ++r) {
    for (const std::string& caption : k_bench_captions) {
      start = std::chrono::steady_clock::now();
      (void)model->encode_one(caption, lorvane::enrich::embedding::Normalize::yes);
      times.push_back(ms_since(start));
    }
  }
  const double cpu_per_caption = (cpu_ms() - cpu_start) / static_cast<double>(times.size());
  std::sort(times.begin(), times.end());
  double sum = 0.0;
  for (double t : times) {
    sum += t;
  }
  std::printf("model shapes: hidden %lld, layers %lld, heads %lld, intermediate %lld, vocab %lld\n",
              static_cast<long long>(lorvane::bench::k_minilm_hidden),
              static_cast<long long>(lorvane::bench::k_minilm_layers),
              static_cast<long long>(lorvane::bench::k_minilm_heads),
              static_cast<long long>(lorvane::bench::k_minilm_inter),
              static_cast<long long>(lorvane::bench::k_minilm_vocab));
  std::printf("openblas threads: %d\n", threads);
  std::printf("load: %.1f ms\n", load_ms);
  std::printf("captions: %zu, mean tokens (with [CLS]/[SEP]): %.1f, encodes: %zu\n",
              k_bench_captions.size(),
              static_cast<double>(tokens) / static_cast<double>(k_bench_captions.size()),
              times.size());
  std::printf("per caption: mean %.3f ms, median %.3f ms, p90 %.3f ms, min %.3f ms\n",
              sum / static_cast<double>(times.size()), times[times.size() / 2],
              times[times.size() * 9 / 10], times.front());
  std::printf("per caption CPU time (all threads): %.3f ms\n", cpu_per_caption);
  std::printf("VmRSS before load: %.1f MiB, after load: %.1f MiB, after encoding: %.1f MiB\n",
              static_cast<double>(rss_start) / 1024.0, static_cast<double>(rss_loaded) / 1024.0,
              static_cast<double>(status_kib("VmRSS")) / 1024.0);
  std::printf("VmHWM (peak resident): %.1f MiB\n",
              static_cast<double>(status_kib("VmHWM")) / 1024.0);
  return 0;
}
