/*
 * Turns caption text into stored embedding blobs. The model identifier comes from the settings,
 * the model is resolved and loaded, and each text is encoded with normalisation. The result is
 * packed as little-endian float32 together with its dimension and model name. CaptionEmbedder
 * caches one loaded model keyed by its identifier: get_embedder reuses it while the name matches
 * and otherwise drops it and loads afresh, and embed_text_to_f32_blob turns ordinary failures into
 * an empty result after a log line. The batch path reports a non-finite vector as an error for
 * that text alone.
 */
#include "worker/enrich/caption_embedding.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>

#include "worker/common/interrupt.hpp"
#include "worker/common/log.hpp"
#include "worker/common/settings_table.hpp"
#include "worker/enrich/embedding/model_resolver.hpp"
#include "worker/enrich/embedding/sentence_encoder.hpp"
#include "worker/enrich/embedding_blob.hpp"

namespace lorvane::enrich {

std::string embedding_model_name(const SettingsSource& settings) {
  return setting_text(settings, setting::k_embedding_model);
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
    // With no pending interrupt, the engine's own exception goes on to the caller with its type
    // intact.
    throw;
  }
}

CaptionEmbedding embed_caption(const embedding::SentenceEncoder& model,
                               const std::string& model_name, const std::string& text) {
  const std::vector<std::vector<float>> vectors = model.encode({text}, embedding::Normalize::yes);
  // A one-text batch gives its vector at index 0; at() throws std::out_of_range if the engine
  // returns none, which embed_text_to_f32_blob catches as a std::exception.
  const std::vector<float>& vector = vectors.at(0);
  CaptionEmbedding out;
  out.model = model_name;
  out.dim = static_cast<std::int64_t>(vector.size());
  out.blob = pack_f32_le(vector);
  return out;
}

std::vector<CaptionEmbeddingResult> embed_captions(const embedding::SentenceEncoder& model,
                                                   const std::string& model_name,
                                                   const std::vector<std::string>& texts) {
  std::vector<CaptionEmbeddingResult> out;
  out.reserve(texts.size());
  for (const std::vector<float>& vector : model.encode_packed(texts, embedding::Normalize::yes)) {
    CaptionEmbeddingResult result;
    // all_of is true on an empty vector, so an empty result is still stored, with dim 0 and an
    // empty blob.
    if (std::all_of(vector.begin(), vector.end(), [](float v) { return std::isfinite(v); })) {
      result.embedding = CaptionEmbedding{model_name, static_cast<std::int64_t>(vector.size()),
                                          pack_f32_le(vector)};
    } else {
      result.error = "the model gave a vector with non-finite values";
    }
    out.push_back(std::move(result));
  }
  return out;
}

CaptionEmbedder::CaptionEmbedder(const SettingsSource& settings) : m_settings(settings) {}

CaptionEmbedder::~CaptionEmbedder() = default;

const embedding::SentenceEncoder* CaptionEmbedder::get_embedder(const std::string& model_name) {
  // The comparison is exact, so an identifier differing only in case causes a reload.
  if (m_embedder && m_embedder_model_name == model_name) {
    return m_embedder.get();
  }
  // A model of another identifier goes first, so that two are never held at
  // once; a failed load would clear it anyway.
  m_embedder.reset();
  m_embedder_model_name.reset();
  try {
    m_embedder = load_embedding_model(model_name, m_settings);
    // The name is set only after load returns, so a throw leaves both members cleared together.
    m_embedder_model_name = model_name;
    return m_embedder.get();
  } catch (const std::exception& e) {
    log_line(std::string("embeddings disabled (sentence-transformers not available): ") + e.what());
    return nullptr;
  }
}

std::optional<CaptionEmbedding> CaptionEmbedder::embed_text_to_f32_blob(const std::string& text) {
  const std::string model_name = embedding_model_name(m_settings);
  // The settings are read at every call, so a model loaded earlier is freed once the identifier
  // turns empty.
  if (model_name.empty()) {
    // Chosen: said once at start-up, never per asset.
    m_embedder.reset();
    m_embedder_model_name.reset();
    return std::nullopt;
  }
  const embedding::SentenceEncoder* model = get_embedder(model_name);
  if (model == nullptr) {
    return std::nullopt;
  }
  try {
    return embed_caption(*model, model_name, text);
  } catch (const std::exception& e) {
    log_line(std::string("embedding failed: ") + e.what());
    return std::nullopt;
  }
}

}  // namespace lorvane::enrich
