// The shapes and options of a BERT encoder, read from a model's config.json.
//
// Only BERT models are run ("model_type" "bert", or absent), with absolute
// position embeddings and a "gelu", "gelu_new" / "gelu_pytorch_tanh" or
// "relu" feed-forward activation. Pure data; thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>

namespace lorvane::enrich::embedding {

enum class Activation { gelu_erf, gelu_tanh, relu };

struct BertConfig {
  std::int64_t vocab_size = 0;
  std::int64_t hidden_size = 0;
  std::int64_t num_hidden_layers = 0;
  std::int64_t num_attention_heads = 0;
  std::int64_t intermediate_size = 0;
  std::int64_t max_position_embeddings = 0;
  std::int64_t type_vocab_size = 2;
  double layer_norm_eps = 1e-12;
  Activation hidden_act = Activation::gelu_erf;
};

// Reads and checks `path` (a config.json). Throws EmbeddingError naming the
// file when it is missing, not JSON, describes another architecture or an
// unsupported option, or has sizes that do not fit together (a hidden size
// not divisible by the head count, a size of 0).
[[nodiscard]] BertConfig read_bert_config(const std::filesystem::path& path);

}  // namespace lorvane::enrich::embedding
