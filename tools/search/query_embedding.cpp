/*
 * Loads the named model through the worker's loader on every call, then encodes one text as a
 * normalized vector.
 */
#include "tools/search/query_embedding.hpp"

#include "worker/enrich/caption_embedding.hpp"
#include "worker/enrich/embedding/sentence_encoder.hpp"

namespace lorvane::ops {

std::vector<float> embed_query(const std::string& model_name, const std::string& text,
                               const SettingsSource& settings) {
  const auto encoder = enrich::load_embedding_model(model_name, settings);
  return encoder->encode_one(text, enrich::embedding::Normalize::yes);
}

}  // namespace lorvane::ops
