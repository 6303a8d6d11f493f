/*
 * Writes a BERT-shaped sentence-transformers folder to disk: a safetensors file of generated
 * weights, a vocab.txt, and the JSON configs beside it. The vocabulary is built first from special
 * tokens, printable characters, "##" letter suffixes and the lowercased words of k_bench_captions,
 * then padded to exactly k_minilm_vocab entries. write_minilm_model is the entry point and writes
 * every file each time it runs. The sizes written in config.json are literal numbers, so they must
 * be kept equal to the k_minilm constants by hand.
 */
#include "bench/minilm_model.hpp"

#include <cctype>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "worker/enrich/embedding/safetensors_writer.hpp"

namespace lorvane::bench {

// vocabulary() lowercases these and splits them at every non-alphanumeric character, so "Close-up"
// yields the tokens "close" and "up".
const std::vector<std::string> k_bench_captions = {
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

namespace {

namespace fs = std::filesystem;
using lorvane::enrich::embedding::NamedTensor;

constexpr std::int64_t k_hidden = k_minilm_hidden;
constexpr std::int64_t k_layers = k_minilm_layers;
constexpr std::int64_t k_inter = k_minilm_inter;
constexpr std::int64_t k_vocab = k_minilm_vocab;
// Matches max_position_embeddings in config.json, which is larger than the 256 of max_seq_length.
constexpr std::int64_t k_positions = 512;

std::vector<std::string> vocabulary() {
  // With [PAD] at 0 and 99 unused tokens after it, [UNK], [CLS], [SEP] and [MASK] land at indices
  // 100 to 103.
  std::vector<std::string> vocab = {"[PAD]"};
  for (int i = 0; i < 99; ++i) {
    vocab.push_back("[unused" + std::to_string(i) + "]");
  }
  for (const char* s : {"[UNK]", "[CLS]", "[SEP]", "[MASK]"}) {
    vocab.emplace_back(s);
  }
  // Rejects duplicates, so a caption word that is already a single-character token, such as "a",
  // keeps its first index and is not listed twice.
  std::set<std::string> seen(vocab.begin(), vocab.end());
  auto add = [&](const std::string& token) {
    if (seen.insert(token).second) {
      vocab.push_back(token);
    }
  };
  // Characters 33 to 126 are printable ASCII without the space, which gives 94 tokens.
  for (char c = 33; c < 127; ++c) {
    add(std::string(1, c));
  }
  for (char c = 'a'; c <= 'z'; ++c) {
    add("##" + std::string(1, c));
  }
  for (const std::string& caption : k_bench_captions) {
    std::string word;
    // The trailing space flushes the caption's last word.
    for (char c : caption + " ") {
      if (std::isalnum(static_cast<unsigned char>(c))) {
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      } else if (!word.empty()) {
        add(word);
        word.clear();
      }
    }
  }
  // Each filler name is new, so every pass grows the list by one and the loop stops at exactly
  // k_vocab entries.
  for (int i = 0; static_cast<std::int64_t>(vocab.size()) < k_vocab; ++i) {
    add("filler" + std::to_string(i));
  }
  return vocab;
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

}  // namespace

void write_minilm_model(const fs::path& folder) {
  // A fixed seed draws the same numbers on every call, in the order the tensors are added.
  std::mt19937 rng(12345);
  std::normal_distribution<float> normal(0.0f, 0.02f);
  std::vector<NamedTensor> tensors;
  // A fill of 0.0f means normal values with standard deviation 0.02, so biases passed 0.0f are
  // random rather than zero; any other fill, here the 1.0 of LayerNorm weights, is written as a
  // constant.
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
  // Each layer adds 16 tensors: a weight and bias for each of query, key and value, then attention
  // output, intermediate and output.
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
    // Shapes are {out, in}: the intermediate layer maps 384 to 1536, and the output dense maps
    // 1536 back to 384.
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
  // This caps how many tokens a caption is encoded with, below the 512 positions the weights hold.
  write_text(folder / "sentence_bert_config.json",
             R"({"max_seq_length": 256, "do_lower_case": false})");
  write_text(
      folder / "modules.json",
      R"([{"idx": 0, "name": "0", "path": "", "type": "sentence_transformers.models.Transformer"},)"
      R"( {"idx": 1, "name": "1", "path": "1_Pooling", "type": "sentence_transformers.models.Pooling"},)"
      R"( {"idx": 2, "name": "2", "path": "2_Normalize", "type": "sentence_transformers.models.Normalize"}])");
  // Mean pooling over the 384-wide token vectors; the Normalize module listed in modules.json has
  // no folder written for it.
  write_text(folder / "1_Pooling" / "config.json",
             R"({"word_embedding_dimension": 384, "pooling_mode_mean_tokens": true})");
}

}  // namespace lorvane::bench
