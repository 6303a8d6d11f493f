// The BERT encoder: token ids to one hidden vector per token.
//
// Embeddings (word + absolute position + token type 0, then layer
// normalisation), then per layer multi-head self-attention over the tokens
// the mask keeps, the attention output with its residual and layer
// normalisation, the feed-forward block (activation from the config, exact
// erf GELU for BERT's "gelu") with its residual and layer normalisation.
// Matrix products run through OpenBLAS's sgemm in float32.
//
// Two ways in: forward() runs one token sequence (with an optional padding
// mask); forward_packed() runs several sequences at once, their tokens
// packed one after another into one matrix with no padding, so that every
// dense layer is one tall matrix product for all of them (the weights are
// packed by sgemm once per layer, not once per sequence), while attention
// and positions stay each sequence's own. A sequence's states are the same
// either way, up to the rounding of the products' summation order.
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
#include <span>
#include <string>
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

  // The matrices of forward passes, kept by a caller that runs many so that
  // each pass reuses memory already in place instead of having fresh pages
  // mapped (which costs about a tenth of a packed pass). Grows to the
  // largest pass run in it and keeps that size. Serves one pass at a time.
  class Workspace {
   private:
    friend class BertEncoder;
    std::vector<float> m_x;        // [n x H], the hidden states
    std::vector<float> m_qkv;      // [n x 3H]
    std::vector<float> m_context;  // [n x H]
    std::vector<float> m_hidden;   // [n x I]
    std::vector<std::uint8_t> m_all_kept;
  };

  // Hidden states of several sequences at once: `ids` holds them one after
  // another, `lengths` the length of each in order (their sum is
  // ids.size()). The result is row-major [ids.size() x hidden_size], the
  // rows in the same order, and stays valid until `work` runs another pass.
  // Each sequence attends to its own tokens only and has positions from 0.
  // `work` holds about ids.size() x (5 x hidden_size + intermediate_size)
  // floats, so the caller bounds it by the tokens it packs into one call.
  // GELU and the layer norms run in the vector loops of wide_loops.hpp,
  // whose results differ from forward()'s by a few units in the last place.
  // Throws EmbeddingError when there is no sequence, a length is 0 or above
  // max_position_embeddings, the lengths do not add up to ids.size(), or an
  // id is outside the vocabulary.
  [[nodiscard]] std::span<const float> forward_packed(std::span<const std::int32_t> ids,
                                                      std::span<const std::size_t> lengths,
                                                      Workspace& work) const;
  // The same in a workspace of its own, the states copied out.
  [[nodiscard]] std::vector<float> forward_packed(std::span<const std::int32_t> ids,
                                                  std::span<const std::size_t> lengths) const;

  [[nodiscard]] const BertConfig& config() const { return m_config; }

 private:
  struct Layer {
    // Weights are kept transposed, [in x out]; the stored form is [out x in].
    std::vector<float> qkv_weight;       // [H x 3H]: query, key, value columns
    std::vector<float> qkv_bias;         // [3H]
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

  // Which loops run GELU and the layer norms: the one-text path's (std::erf
  // for each value, one running sum per row), or those of wide_loops.hpp.
  enum class Loops { one_text, wide };

  // One sequence's rows in the packed matrices.
  struct TokenSpan {
    std::size_t begin = 0;
    std::size_t length = 0;
  };

  using TensorRead =
      std::function<std::vector<float>(const std::string&, const std::vector<std::int64_t>&)>;
  // Reads the weights of the layer whose tensor names begin with `prefix`.
  Layer read_layer(const std::string& prefix, const TensorRead& read) const;
  // The embedding layer's output for the packed `ids` of `spans`, into
  // work.m_x.
  void embed(std::span<const std::int32_t> ids, std::span<const TokenSpan> spans, Loops loops,
             Workspace& work) const;
  // Runs every layer over the `n` rows of work.m_x, attention within each
  // span over the tokens `mask` keeps (one entry per row).
  void run_layers(Workspace& work, std::size_t n, std::span<const TokenSpan> spans,
                  std::span<const std::uint8_t> mask, Loops loops) const;
  void attention(const float* qkv, std::span<const std::uint8_t> mask, std::size_t n,
                 float* context) const;
  // The layer norm of the `n` rows of `x`.
  void normalise(float* x, std::size_t n, const std::vector<float>& weight,
                 const std::vector<float>& bias, Loops loops) const;
  void activate(std::span<float> values, Loops loops) const;

  BertConfig m_config;
  EmbeddingRows m_word_embeddings;            // [V x H], left in the file
  std::vector<float> m_position_embeddings;   // [P x H]
  std::vector<float> m_token_type_embedding;  // row 0 of [T x H]
  std::vector<float> m_embed_norm_weight;
  std::vector<float> m_embed_norm_bias;
  std::vector<Layer> m_layers;
};

}  // namespace lorvane::enrich::embedding
