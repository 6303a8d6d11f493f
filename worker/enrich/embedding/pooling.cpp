/*
 * Reads a sentence-transformers pooling configuration and applies it to encoder output.
 * read_pooling_config fixes which modes are on and checks the dimension; pool makes one pass over
 * the unmasked tokens, collecting sums and maxima, then appends blocks in CLS, max, mean,
 * mean-sqrt-length order; normalize_l2 scales the result to unit length.
 */
#include "worker/enrich/embedding/pooling.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "worker/enrich/embedding/embedding_error.hpp"
#include "worker/enrich/embedding/model_files.hpp"

namespace lorvane::enrich::embedding {

PoolingConfig read_pooling_config(const std::filesystem::path& path, std::int64_t hidden_size) {
  const std::string file = path.string();
  const JsonValue doc = read_json_file(path);
  if (!doc.is_object()) {
    throw EmbeddingError(file + ": not a JSON object");
  }
  // The struct's default of mean pooling does not survive: each flag is reassigned with fallback
  // false, so a file that sets no mode reaches the none-on error.
  PoolingConfig c;
  c.cls_token = json_bool(doc, "pooling_mode_cls_token", false, file);
  c.max_tokens = json_bool(doc, "pooling_mode_max_tokens", false, file);
  c.mean_tokens = json_bool(doc, "pooling_mode_mean_tokens", false, file);
  c.mean_sqrt_len_tokens = json_bool(doc, "pooling_mode_mean_sqrt_len_tokens", false, file);
  for (const char* unsupported : {"pooling_mode_weightedmean_tokens", "pooling_mode_lasttoken"}) {
    if (json_bool(doc, unsupported, false, file)) {
      throw EmbeddingError(file + ": unsupported pooling mode " + unsupported);
    }
  }
  if (c.mode_count() == 0) {
    throw EmbeddingError(file + ": no pooling mode is on");
  }
  // A file without the dimension passes, since the fallback is hidden_size itself.
  const std::int64_t dim = json_int(doc, "word_embedding_dimension", hidden_size, file);
  if (dim != hidden_size) {
    throw EmbeddingError(file + ": word_embedding_dimension " + std::to_string(dim) +
                         " differs from the encoder's hidden_size " + std::to_string(hidden_size));
  }
  return c;
}

std::vector<float> pool(const PoolingConfig& config, std::span<const float> tokens,
                        std::span<const std::uint8_t> mask, std::size_t hidden_size) {
  const std::size_t n = mask.size();
  std::vector<float> out;
  out.reserve(hidden_size * config.mode_count());
  if (config.cls_token) {
    // The CLS block is the first token's row, taken whatever the mask says about it.
    out.insert(out.end(), tokens.begin(),
               tokens.begin() + static_cast<std::ptrdiff_t>(hidden_size));
  }
  std::vector<double> sum(hidden_size, 0.0);
  std::vector<float> top(hidden_size, -std::numeric_limits<float>::infinity());
  double count = 0.0;
  // Example with hidden_size 2, mask [1,1,0] and rows (1,2),(3,4),(9,9): max gives (3,4), mean
  // (2,3), mean-sqrt-length (4,6)/1.414, about (2.83,4.24).
  for (std::size_t t = 0; t < n; ++t) {
    if (mask[t] == 0) {
      continue;
    }
    count += 1.0;
    for (std::size_t c = 0; c < hidden_size; ++c) {
      const float v = tokens[t * hidden_size + c];
      sum[c] += v;
      top[c] = std::max(top[c], v);
    }
  }
  if (config.max_tokens) {
    out.insert(out.end(), top.begin(), top.end());
  }
  // The reference clamps the token count at 1e-9 so that a fully masked input
  // divides by something; a mask here always keeps a token.
  const double divisor = std::max(count, 1e-9);
  if (config.mean_tokens) {
    for (double s : sum) {
      out.push_back(static_cast<float>(s / divisor));
    }
  }
  if (config.mean_sqrt_len_tokens) {
    for (double s : sum) {
      out.push_back(static_cast<float>(s / std::sqrt(divisor)));
    }
  }
  return out;
}

void normalize_l2(std::vector<float>& vector) {
  double squares = 0.0;
  for (float v : vector) {
    squares += static_cast<double>(v) * v;
  }
  // The 1e-12 floor leaves an all-zero vector at zero; [3,4] becomes [0.6,0.8].
  const double length = std::max(std::sqrt(squares), 1e-12);
  for (float& v : vector) {
    v = static_cast<float>(v / length);
  }
}

}  // namespace lorvane::enrich::embedding
