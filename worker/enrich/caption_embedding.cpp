#include "worker/enrich/caption_embedding.hpp"

#include <bit>
#include <exception>
#include <iostream>
#include <memory>

#include "worker/common/interrupt.hpp"
#include "worker/common/settings.hpp"
#include "worker/enrich/embedding/model_resolver.hpp"
#include "worker/enrich/embedding/sentence_encoder.hpp"

namespace lorvane::enrich {

namespace {

constexpr const char* k_default_model = "sentence-transformers/all-MiniLM-L6-v2";

// The process-wide cache: both set together after a successful load, both
// cleared when a load fails.
struct EmbedderCache {
  std::unique_ptr<embedding::SentenceEncoder> EMBEDDER;
  std::optional<std::string> EMBEDDER_MODEL_NAME;
};

EmbedderCache& cache() {
  static EmbedderCache instance;
  return instance;
}

}  // namespace

std::string embedding_model_name() { return embedding_model_name(EnvironmentSettings{}); }

std::string embedding_model_name(const SettingsSource& settings) {
  return settings.text("LORVANE_EMBEDDING_MODEL", k_default_model, EmptyValue::is_value);
}

std::unique_ptr<embedding::SentenceEncoder> load_embedding_model(const std::string& model_name,
                                                                 const SettingsSource& settings) {
  try {
    const auto folder =
        embedding::resolve_model_folder(model_name, embedding::HubSettings::from(settings));
    return embedding::SentenceEncoder::load(folder);
  } catch (const std::exception&) {
    // A download cut short by an interrupt is the interrupt, not a missing
    // engine.
    throw_if_interrupted();
    throw;
  }
}

CaptionEmbedding embed_caption(const embedding::SentenceEncoder& model,
                               const std::string& model_name, const std::string& text) {
  const std::vector<std::vector<float>> vectors = model.encode({text}, embedding::Normalize::yes);
  const std::vector<float>& vector = vectors.at(0);
  CaptionEmbedding out;
  out.model = model_name;
  out.dim = static_cast<std::int64_t>(vector.size());
  out.blob = pack_f32_le(vector);
  return out;
}

std::string pack_f32_le(const std::vector<float>& vector) {
  std::string blob;
  blob.reserve(vector.size() * 4);
  for (float v : vector) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) {
      blob.push_back(static_cast<char>((bits >> (8 * i)) & 0xFFu));
    }
  }
  return blob;
}

std::optional<Embedder> _get_embedder() {
  EmbedderCache& c = cache();
  const std::string model_name = embedding_model_name();
  if (c.EMBEDDER && c.EMBEDDER_MODEL_NAME == model_name) {
    return Embedder{c.EMBEDDER.get(), model_name};
  }
  // A model of another identifier goes first, so that two are never held at
  // once; a failed load would clear it anyway.
  c.EMBEDDER.reset();
  c.EMBEDDER_MODEL_NAME.reset();
  try {
    c.EMBEDDER = load_embedding_model(model_name, EnvironmentSettings{});
    c.EMBEDDER_MODEL_NAME = model_name;
    return Embedder{c.EMBEDDER.get(), model_name};
  } catch (const std::exception& e) {
    std::cout << "[worker] embeddings disabled (sentence-transformers not available): " << e.what()
              << std::endl;
    return std::nullopt;
  }
}

std::optional<CaptionEmbedding> embed_text_to_f32_blob(const std::string& text) {
  const std::optional<Embedder> embedder = _get_embedder();
  if (!embedder) {
    return std::nullopt;
  }
  try {
    return embed_caption(*embedder->model, embedder->model_name, text);
  } catch (const std::exception& e) {
    std::cout << "[worker] embedding failed: " << e.what() << std::endl;
    return std::nullopt;
  }
}

}  // namespace lorvane::enrich
