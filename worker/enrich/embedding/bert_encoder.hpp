// The BERT encoder: token ids to one hidden vector per token.
//
// Embeddings (word + absolute position + token type 0, then layer
// normalisation), then per layer multi-head self-attention over the tokens
// the mask keeps, the attention output with its residual and layer
// normalisation, the feed-forward block (activation from the config, exact
// erf GELU for BERT's "gelu") with its residual and layer normalisation.
// Matrix products run through OpenBLAS's sgemm in float32.
//
// Weights are read from a safetensors file at construction, with or without
// the "bert." name prefix (and the old "gamma"/"beta" layer-norm names), each
// checked against the config's shapes. The encoder then owns them (about 4
// bytes per parameter), each layer's matrices transposed to [in x out] and
// its query, key and value matrices side by side in one, except the word
// embeddings: that table stays in the weights file, which the encoder keeps
// open, and only the rows of the tokens met are read (embedding_rows.hpp).
// Immutable after construction; forward() is const and thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <span>
#include <vector>

#include "worker/enrich/embedding/bert_config.hpp"
#include "worker/enrich/embedding/embedding_rows.hpp"

namespace lorvane::enrich::embedding {

class SafetensorsReader;

class BertEncoder {
 public:
  // Reads the weights. Throws EmbeddingError naming the tensor that is
  // missing, has the wrong shape or an unreadable dtype.
  BertEncoder(const BertConfig& config, SafetensorsReader& weights);

  // Hidden states, row-major [ids.size() x hidden_size]. `mask` has one entry
  // per id: 1 for a real token, 0 for padding that no token attends to.
  // Throws EmbeddingError when there are no ids, more than
  // max_position_embeddings, an id outside the vocabulary, a mask of another
  // length or one without a real token.
  [[nodiscard]] std::vector<float> forward(std::span<const std::int32_t> ids,
                                           std::span<const std::uint8_t> mask) const;

  [[nodiscard]] const BertConfig& config() const { return m_config; }

 private:
  struct Layer {
    // Weights are kept transposed, [in x out]; the stored form is [out x in].
    std::vector<float> qkv_weight;  // [H x 3H]: query, key, value columns
    std::vector<float> qkv_bias;    // [3H]
    std::vector<float> attn_out_weight;  // [H x H]
    std::vector<float> attn_out_bias;
    std::vector<float> attn_norm_weight;
    std::vector<float> attn_norm_bias;
    std::vector<float> inter_weight;  // [H x I]
    std::vector<float> inter_bias;
    std::vector<float> out_weight;  // [I x H]
    std::vector<float> out_bias;
    std::vector<float> out_norm_weight;
    std::vector<float> out_norm_bias;
  };

  using TensorRead =
      std::function<std::vector<float>(const std::string&, const std::vector<std::int64_t>&)>;
  // Reads the weights of the layer whose tensor names begin with `prefix`.
  Layer read_layer(const std::string& prefix, const TensorRead& read) const;
  void attention(const float* qkv, std::span<const std::uint8_t> mask,
                 std::size_t n, float* context) const;
  void activate(std::vector<float>& values) const;

  BertConfig m_config;
  EmbeddingRows m_word_embeddings;           // [V x H], left in the file
  std::vector<float> m_position_embeddings;  // [P x H]
  std::vector<float> m_token_type_embedding;  // row 0 of [T x H]
  std::vector<float> m_embed_norm_weight;
  std::vector<float> m_embed_norm_bias;
  std::vector<Layer> m_layers;
};

}  // namespace lorvane::enrich::embedding
