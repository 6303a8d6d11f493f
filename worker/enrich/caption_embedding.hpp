// (contract to be completed by the embedding module)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lorvane::enrich {

struct CaptionEmbedding {
  std::string model;  // the model identifier
  std::int64_t dim = 0;
  std::string blob;   // dim little-endian float32 values
};

// The caption's embedding, or nothing when no engine or model is available
// (after the "[worker] embeddings disabled ..." or "[worker] embedding
// failed: ..." line). Never throws an ordinary failure.
[[nodiscard]] std::optional<CaptionEmbedding> embed_text_to_f32_blob(const std::string& text);

}  // namespace lorvane::enrich
