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
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "worker/enrich/embedding/safetensors_writer.hpp"
#include "worker/enrich/embedding/sentence_encoder.hpp"

namespace {

namespace fs = std::filesystem;
using lorvane::enrich::embedding::NamedTensor;

constexpr std::int64_t k_hidden = 384;
constexpr std::int64_t k_layers = 6;
constexpr std::int64_t k_heads = 12;
constexpr std::int64_t k_inter = 1536;
constexpr std::int64_t k_vocab = 30522;
constexpr std::int64_t k_positions = 512;

const std::vector<std::string> k_captions = {
    "A brown dog running across a grassy field on a sunny afternoon",
    "Two people sitting on a wooden bench next to a calm lake at sunset",
    "A red bicycle leaning against a brick wall in a narrow city street",
    "Close-up of a white cat sleeping on a blue sofa with a striped pillow",
    "A bowl of fresh fruit with apples, bananas and oranges on a kitchen table",
    "Snow-covered mountains under a clear blue sky with a few white clouds",
    "A crowded market street with colorful stalls selling vegetables and spices",
    "An old wooden boat tied to a small dock on a foggy morning",
    "A child flying a yellow kite on a windy beach near the ocean",
    "A modern living room with a grey couch, a lamp and a large window",
};

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) {
      return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
  }
  return -1;
}

std::vector<std::string> vocabulary() {
  std::vector<std::string> vocab = {"[PAD]"};
  for (int i = 0; i < 99; ++i) {
    vocab.push_back("[unused" + std::to_string(i) + "]");
  }
  for (const char* s : {"[UNK]", "[CLS]", "[SEP]", "[MASK]"}) {
    vocab.emplace_back(s);
  }
  std::set<std::string> seen(vocab.begin(), vocab.end());
  auto add = [&](const std::string& token) {
    if (seen.insert(token).second) {
      vocab.push_back(token);
    }
  };
  for (char c = 33; c < 127; ++c) {
    add(std::string(1, c));
  }
  for (char c = 'a'; c <= 'z'; ++c) {
    add("##" + std::string(1, c));
  }
  for (const std::string& caption : k_captions) {
    std::string word;
    for (char c : caption + " ") {
      if (std::isalnum(static_cast<unsigned char>(c))) {
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      } else if (!word.empty()) {
        add(word);
        word.clear();
      }
    }
  }
  for (int i = 0; static_cast<std::int64_t>(vocab.size()) < k_vocab; ++i) {
    add("filler" + std::to_string(i));
  }
  return vocab;
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

void write_model(const fs::path& folder) {
  std::mt19937 rng(12345);
  std::normal_distribution<float> normal(0.0f, 0.02f);
  std::vector<NamedTensor> tensors;
  auto add = [&](const std::string& name, std::vector<std::int64_t> shape, float fill) {
    std::size_t count = 1;
    for (auto d : shape) {
      count *= static_cast<std::size_t>(d);
    }
    std::vector<float> values(count, fill);
    if (fill == 0.0f) {
      for (float& v : values) {
        v = normal(rng);
      }
    }
    tensors.push_back({name, std::move(shape), std::move(values)});
  };
  add("embeddings.word_embeddings.weight", {k_vocab, k_hidden}, 0.0f);
  add("embeddings.position_embeddings.weight", {k_positions, k_hidden}, 0.0f);
  add("embeddings.token_type_embeddings.weight", {2, k_hidden}, 0.0f);
  add("embeddings.LayerNorm.weight", {k_hidden}, 1.0f);
  add("embeddings.LayerNorm.bias", {k_hidden}, 0.0f);
  for (std::int64_t i = 0; i < k_layers; ++i) {
    const std::string p = "encoder.layer." + std::to_string(i) + ".";
    for (const char* part : {"query", "key", "value"}) {
      add(p + "attention.self." + part + ".weight", {k_hidden, k_hidden}, 0.0f);
      add(p + "attention.self." + part + ".bias", {k_hidden}, 0.0f);
    }
    add(p + "attention.output.dense.weight", {k_hidden, k_hidden}, 0.0f);
    add(p + "attention.output.dense.bias", {k_hidden}, 0.0f);
    add(p + "attention.output.LayerNorm.weight", {k_hidden}, 1.0f);
    add(p + "attention.output.LayerNorm.bias", {k_hidden}, 0.0f);
    add(p + "intermediate.dense.weight", {k_inter, k_hidden}, 0.0f);
    add(p + "intermediate.dense.bias", {k_inter}, 0.0f);
    add(p + "output.dense.weight", {k_hidden, k_inter}, 0.0f);
    add(p + "output.dense.bias", {k_hidden}, 0.0f);
    add(p + "output.LayerNorm.weight", {k_hidden}, 1.0f);
    add(p + "output.LayerNorm.bias", {k_hidden}, 0.0f);
  }
  add("pooler.dense.weight", {k_hidden, k_hidden}, 0.0f);
  add("pooler.dense.bias", {k_hidden}, 0.0f);
  fs::create_directories(folder);
  lorvane::enrich::embedding::write_safetensors(folder / "model.safetensors", tensors);

  std::ostringstream vocab;
  for (const std::string& token : vocabulary()) {
    vocab << token << "\n";
  }
  write_text(folder / "vocab.txt", vocab.str());
  write_text(folder / "config.json",
             R"({"model_type": "bert", "hidden_act": "gelu", "hidden_size": 384,)"
             R"( "num_hidden_layers": 6, "num_attention_heads": 12, "intermediate_size": 1536,)"
             R"( "max_position_embeddings": 512, "type_vocab_size": 2, "vocab_size": 30522,)"
             R"( "layer_norm_eps": 1e-12})");
  write_text(folder / "tokenizer_config.json",
             R"({"do_lower_case": true, "tokenize_chinese_chars": true, "strip_accents": null,)"
             R"( "model_max_length": 512})");
  write_text(folder / "sentence_bert_config.json", R"({"max_seq_length": 256, "do_lower_case": false})");
  write_text(folder / "modules.json",
             R"([{"idx": 0, "name": "0", "path": "", "type": "sentence_transformers.models.Transformer"},)"
             R"( {"idx": 1, "name": "1", "path": "1_Pooling", "type": "sentence_transformers.models.Pooling"},)"
             R"( {"idx": 2, "name": "2", "path": "2_Normalize", "type": "sentence_transformers.models.Normalize"}])");
  write_text(folder / "1_Pooling" / "config.json",
             R"({"word_embedding_dimension": 384, "pooling_mode_mean_tokens": true})");
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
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
  const fs::path folder = fs::temp_directory_path() / ("lorvane-embedding-bench-" + std::to_string(::getpid()));
  const pid_t child = ::fork();
  if (child == 0) {
    write_model(folder);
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
  for (const std::string& caption : k_captions) {
    tokens += model->token_ids(caption).size();
  }
  for (const std::string& caption : k_captions) {  // warm-up
    (void)model->encode_one(caption, lorvane::enrich::embedding::Normalize::yes);
  }
  std::vector<double> times;
  const double cpu_start = cpu_ms();
  for (int r = 0; r < rounds; ++r) {
    for (const std::string& caption : k_captions) {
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
              static_cast<long long>(k_hidden), static_cast<long long>(k_layers),
              static_cast<long long>(k_heads), static_cast<long long>(k_inter),
              static_cast<long long>(k_vocab));
  std::printf("openblas threads: %d\n", threads);
  std::printf("load: %.1f ms\n", load_ms);
  std::printf("captions: %zu, mean tokens (with [CLS]/[SEP]): %.1f, encodes: %zu\n", k_captions.size(),
              static_cast<double>(tokens) / static_cast<double>(k_captions.size()), times.size());
  std::printf("per caption: mean %.3f ms, median %.3f ms, p90 %.3f ms, min %.3f ms\n",
              sum / static_cast<double>(times.size()), times[times.size() / 2],
              times[times.size() * 9 / 10], times.front());
  std::printf("per caption CPU time (all threads): %.3f ms\n", cpu_per_caption);
  std::printf("VmRSS before load: %.1f MiB, after load: %.1f MiB, after encoding: %.1f MiB\n",
              static_cast<double>(rss_start) / 1024.0, static_cast<double>(rss_loaded) / 1024.0,
              static_cast<double>(status_kib("VmRSS")) / 1024.0);
  std::printf("VmHWM (peak resident): %.1f MiB\n", static_cast<double>(status_kib("VmHWM")) / 1024.0);
  return 0;
}
