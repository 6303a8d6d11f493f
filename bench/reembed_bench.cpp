// The re-embed's rate, captions per second, as lorvane-reembed runs it, and
// the engine's two paths beside the machine's matrix-product rate.
//
//   reembed_bench [--model minilm|tiny] [--captions N] [--batch B]
//                 [--journal delete|wal] [--rounds R]
//
// minilm (the default): a model folder with all-MiniLM-L6-v2's shapes and
// random weights, which runs as fast as the real one; tiny: the tests' tiny
// model, which shows what the database side costs. In R rounds (3), on one
// BLAS thread, it times the N captions encoded one at a time (the worker's
// path), the same captions in batches of B (the batch path), and large
// single-precision matrix products (1024 and 2048 square) through the same
// OpenBLAS; it prints the best round of each (the better size for the
// products), by the wall clock and by the thread's CPU time, the dense
// layers' achieved rate (their multiply-adds counted as two operations
// each; attention's few are left out) and its fraction of the
// matrix-product rate. Then the whole re-embed: a real
// SQLite file with the host's tables holding N done assets with captions and
// no embeddings, the tool's own batches (read, encode with no transaction
// open, write in one short transaction each); the journal mode is the
// host's choice (delete, SQLite's default, unless asked). Last, the peak
// resident memory of one batch of B captions each cut at the model's
// longest. Any OPENBLAS_* variable in the environment is named, since it
// changes what OpenBLAS does.
#include <sys/wait.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <cblas.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "bench/minilm_model.hpp"
#include "bench/process_memory.hpp"
#include "tools/common/writable_database.hpp"
#include "tools/reembed/embedding_backfill.hpp"
#include "worker/common/settings_source.hpp"
#include "worker/enrich/caption_embedding.hpp"
#include "worker/enrich/embedding/sentence_encoder.hpp"

extern char** environ;

namespace {

using lorvane::bench::status_kib;

namespace fs = std::filesystem;
using lorvane::enrich::embedding::SentenceEncoder;

struct Options {
  std::string model = "minilm";
  int captions = 2000;
  int batch = 64;
  std::string journal = "delete";
  int rounds = 3;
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
    } else if (flag == "--rounds") {
      options.rounds = std::atoi(argv[i + 1]);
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

std::string caption(int i) {
  const auto& texts = lorvane::bench::k_bench_captions;
  return texts[static_cast<std::size_t>(i) % texts.size()] + ", photo " + std::to_string(i);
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
  for (int i = 0; i < captions; ++i) {
    const std::string id = "asset-" + std::to_string(i);
    asset.bind(1, id);
    asset.exec();
    asset.reset();
    ai.bind(1, id);
    ai.bind(2, caption(i));
    ai.exec();
    ai.reset();
  }
  transaction.commit();
}

// Writes the minilm-shaped folder in a child process, so that writing it
// does not count toward this process's peak memory.
bool write_minilm_apart(const fs::path& folder) {
  const pid_t child = ::fork();
  if (child == 0) {
    lorvane::bench::write_minilm_model(folder);
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A section's best time over the rounds, by the wall clock and by this
// thread's CPU time (which leaves out the time other programs held the
// core, so it shows the work on a busy machine).
struct Best {
  double wall = 1e30;
  double cpu = 1e30;
};

template <typename Work>
void time_into(Best& best, const Work& work) {
  const double cpu_start = thread_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  work();
  best.wall = std::min(best.wall, seconds_since(start));
  best.cpu = std::min(best.cpu, thread_cpu_seconds() - cpu_start);
}

// Starts the peak resident figure (VmHWM) again from the present one.
void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string openblas_variables() {
  std::string out;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "OPENBLAS_", 9) == 0) {
      out += std::string(out.empty() ? "" : ", ") + *e;
    }
  }
  return out.empty() ? "none" : out;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// One C = A x B of n x n single-precision matrices.
void sgemm(std::size_t n) {
  std::vector<float> a(n * n), b(n * n), c(n * n, 0.0f);
  for (std::size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<float>(i % 17) * 0.01f;
    b[i] = static_cast<float>(i % 13) * 0.02f;
  }
  const int size = static_cast<int>(n);
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, size, size, size, 1.0f, a.data(), size,
              b.data(), size, 0.0f, c.data(), size);
}

void one_at_a_time(const SentenceEncoder& model, const std::string& name,
                   const std::vector<std::string>& captions) {
  for (const std::string& text : captions) {
    (void)lorvane::enrich::embed_caption(model, name, text);
  }
}

void in_batches(const SentenceEncoder& model, const std::string& name,
                const std::vector<std::string>& captions, std::size_t batch) {
  for (std::size_t first = 0; first < captions.size(); first += batch) {
    const std::vector<std::string> part(
        captions.begin() + static_cast<std::ptrdiff_t>(first),
        captions.begin() + static_cast<std::ptrdiff_t>(std::min(captions.size(), first + batch)));
    (void)lorvane::enrich::embed_captions(model, name, part);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  if (options.captions < 1 || options.batch < 1 || options.rounds < 1) {
    std::fprintf(stderr, "--captions, --batch and --rounds take a number above 0\n");
    return 2;
  }
  const std::string load_at_start = load_average();
  const fs::path dir =
      fs::temp_directory_path() / ("lorvane-reembed-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string model_name = std::string(LORVANE_SOURCE_DIR) + "/tests/enrich/data/tiny_model";
  if (options.model == "minilm") {
    model_name = (dir / "minilm").string();
    if (!write_minilm_apart(model_name)) {
      std::fprintf(stderr, "writing the model failed\n");
      return 1;
    }
  }
  const std::string db_path = (dir / "library.sqlite3").string();
  write_library(db_path, options.captions, options.journal);

  const auto model = lorvane::enrich::load_embedding_model(model_name, lorvane::MapSettings{});
  const auto& config = model->encoder_config();
  const auto h = static_cast<double>(config.hidden_size);
  const auto inter = static_cast<double>(config.intermediate_size);
  // Multiply-adds of the dense layers per token: query, key and value,
  // attention output, the two feed-forward products.
  const double flops_per_token =
      2.0 * static_cast<double>(config.num_hidden_layers) * (h * 3 * h + h * h + 2 * h * inter);

  std::vector<std::string> captions;
  std::size_t tokens = 0;
  for (int i = 0; i < options.captions; ++i) {
    captions.push_back(caption(i));
    tokens += model->token_ids(captions.back()).size();
  }
  const auto batch = static_cast<std::size_t>(options.batch);
  one_at_a_time(*model, model_name, lorvane::bench::k_bench_captions);  // warm-up
  in_batches(*model, model_name, lorvane::bench::k_bench_captions, batch);
  sgemm(512);

  // The matrix-product rate is the better of two large sizes, each the best
  // of three products a round.
  constexpr std::size_t k_sgemm_sizes[] = {1024, 2048};
  Best one;
  Best batched;
  Best product[2];
  for (int r = 0; r < options.rounds; ++r) {
    time_into(one, [&] { one_at_a_time(*model, model_name, captions); });
    time_into(batched, [&] { in_batches(*model, model_name, captions, batch); });
    for (int i = 0; i < 3; ++i) {
      for (std::size_t s = 0; s < 2; ++s) {
        time_into(product[s], [&] { sgemm(k_sgemm_sizes[s]); });
      }
    }
  }

  lorvane::store::Connection con = lorvane::ops::open_for_writing(db_path);
  lorvane::store::create_owned_tables(con);
  lorvane::ops::BackfillOptions backfill;
  backfill.batch_size = batch;
  auto start = std::chrono::steady_clock::now();
  const lorvane::ops::BackfillCounts counts = lorvane::ops::backfill_embeddings(
      con, model_name,
      [&](const std::vector<std::string>& texts) {
        return lorvane::enrich::embed_captions(*model, model_name, texts);
      },
      backfill, [](std::int64_t, std::int64_t) {});
  const double run_seconds = seconds_since(start);

  // One batch of captions each cut at the model's longest.
  const std::vector<std::string> longest(batch, [&] {
    std::string text;
    while (model->token_ids(text).size() < model->max_seq_length()) {
      text += lorvane::bench::k_bench_captions[0] + " ";
    }
    return text;
  }());
  const long resident_before = status_kib("VmRSS");
  reset_peak_resident();
  (void)lorvane::enrich::embed_captions(*model, model_name, longest);
  const long peak = status_kib("VmHWM");
  fs::remove_all(dir);

  const double n = options.captions;
  const double dense = flops_per_token * static_cast<double>(tokens) / 1e9;
  const auto gflop_of = [](std::size_t size) {
    return 2.0 * std::pow(static_cast<double>(size), 3) / 1e9;
  };
  // GFLOPS by the wall clock and by CPU time, and the size that gave each.
  std::pair<double, std::size_t> product_wall{0.0, 0};
  std::pair<double, std::size_t> product_cpu{0.0, 0};
  for (std::size_t s = 0; s < 2; ++s) {
    product_wall =
        std::max(product_wall, {gflop_of(k_sgemm_sizes[s]) / product[s].wall, k_sgemm_sizes[s]});
    product_cpu =
        std::max(product_cpu, {gflop_of(k_sgemm_sizes[s]) / product[s].cpu, k_sgemm_sizes[s]});
  }
  const double pass_mib =
      static_cast<double>(model->pass_tokens()) * (5 * h + inter) * 4 / (1 << 20);
  std::printf("model: %s (%zu values, %.1f dense MFLOP a token), batch %d, journal mode: %s\n",
              options.model.c_str(), model->dimension(), flops_per_token / 1e6, options.batch,
              options.journal.c_str());
  std::printf("OPENBLAS_* variables: %s; BLAS threads: %d; load average at start: %s\n",
              openblas_variables().c_str(), openblas_get_num_threads(), load_at_start.c_str());
  std::printf("captions: %d, mean tokens %.1f, best of %d rounds\n", options.captions,
              static_cast<double>(tokens) / n, options.rounds);
  for (const auto& [clock, one_s, batch_s, product_rate] :
       {std::tuple{"wall clock", one.wall, batched.wall, product_wall},
        std::tuple{"CPU time", one.cpu, batched.cpu, product_cpu}}) {
    std::printf("by %s:\n", clock);
    std::printf("  one at a time: %.1f captions/s (%.1f GFLOPS)\n", n / one_s, dense / one_s);
    std::printf("  batch path:    %.1f captions/s (%.1f GFLOPS), %.2fx one at a time (goal 1.6x)\n",
                n / batch_s, dense / batch_s, one_s / batch_s);
    std::printf(
        "  sgemm, one thread: %.1f GFLOPS (%zu x %zu, the better of 1024 and 2048); batch path at "
        "%.0f%% of it (goal 60%%)\n",
        product_rate.first, product_rate.second, product_rate.second,
        100.0 * (dense / batch_s) / product_rate.first);
  }
  std::printf("re-embed (database included): %.2f s, %.1f captions/s, written: %lld\n", run_seconds,
              static_cast<double>(counts.written) / run_seconds,
              static_cast<long long>(counts.written));
  std::printf(
      "a batch of %d captions of %zu tokens: passes of at most %zu tokens, working memory "
      "bound %.1f MiB; resident %.1f MiB before, peak %.1f MiB during\n",
      options.batch, model->max_seq_length(), model->pass_tokens(), pass_mib,
      static_cast<double>(resident_before) / 1024.0, static_cast<double>(peak) / 1024.0);
  return counts.written == options.captions ? 0 : 1;
}
