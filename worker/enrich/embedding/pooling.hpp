// Pooling: one sentence vector from the encoder's per-token vectors, and the
// L2 normalisation of that vector.
//
// The modes come from a pooling folder's config.json (sentence-transformers
// form): "pooling_mode_cls_token", "pooling_mode_max_tokens",
// "pooling_mode_mean_tokens", "pooling_mode_mean_sqrt_len_tokens". Each mode
// that is on contributes one block of hidden_size values, in that order, so
// the sentence vector has hidden_size times the number of modes. Masked
// tokens (padding) take no part. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace lorvane::enrich::embedding {

struct PoolingConfig {
  bool cls_token = false;
  bool max_tokens = false;
  bool mean_tokens = true;
  bool mean_sqrt_len_tokens = false;

  [[nodiscard]] std::size_t mode_count() const {
    return static_cast<std::size_t>(cls_token) + max_tokens + mean_tokens + mean_sqrt_len_tokens;
  }
};

// Reads `path` (a pooling config.json) and checks it against the encoder's
// `hidden_size` ("word_embedding_dimension"). Throws EmbeddingError naming
// the file when it is missing or not JSON, turns on a mode this engine does
// not run (weighted mean, last token), turns on none, or gives another
// dimension.
[[nodiscard]] PoolingConfig read_pooling_config(const std::filesystem::path& path,
                                                std::int64_t hidden_size);

// The sentence vector of `tokens` (row-major [mask.size() x hidden_size]).
[[nodiscard]] std::vector<float> pool(const PoolingConfig& config, std::span<const float> tokens,
                                      std::span<const std::uint8_t> mask, std::size_t hidden_size);

// Divides `vector` by its Euclidean length (by 1e-12 when the length is
// smaller), as sentence-transformers' normalisation does.
void normalize_l2(std::vector<float>& vector);

}  // namespace lorvane::enrich::embedding
