/*
 * Embeds a search query through the worker's own model lookup and encoder. It resolves the model
 * folder from settings, loads a fresh encoder on every call, and returns one normalized vector.
 * Errors pass to the caller.
 */
#include "tools/ops/query_embedding.hpp"

#include "worker/enrich/embedding/model_resolver.hpp"
#include "worker/enrich/embedding/sentence_encoder.hpp"

namespace lorvane::ops {

std::vector<float> embed_query(const std::string& model_name, const std::string& text,
                               const SettingsSource& settings) {
  namespace embedding = lorvane::enrich::embedding;
  const auto folder = embedding::resolve_model_folder(model_name, embedding::HubSettings::from(settings));
  const auto encoder = embedding::SentenceEncoder::load(folder);
  return encoder->encode_one(text, embedding::Normalize::yes);
}

}  // namespace lorvane::ops
