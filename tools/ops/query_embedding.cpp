#include "tools/ops/query_embedding.hpp"

#include "worker/enrich/caption_embedding.hpp"
#include "worker/enrich/embedding/model_resolver.hpp"
#include "worker/enrich/embedding/sentence_encoder.hpp"

namespace lorvane::ops {

std::string embedding_model_name() { return enrich::embedding_model_name(); }

std::vector<float> embed_query(const std::string& model_name, const std::string& text) {
  namespace embedding = lorvane::enrich::embedding;
  const auto folder =
      embedding::resolve_model_folder(model_name, embedding::HubSettings::from_environment());
  const auto encoder = embedding::SentenceEncoder::load(folder);
  return encoder->encode_one(text, embedding::Normalize::yes);
}

}  // namespace lorvane::ops
