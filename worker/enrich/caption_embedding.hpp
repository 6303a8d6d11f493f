// The caption embedding: a vector of the caption's meaning, stored beside
// the caption so that the host application can search assets by meaning.
//
// The model is named by LORVANE_EMBEDDING_MODEL (default
// "sentence-transformers/all-MiniLM-L6-v2"; an empty value is not replaced
// by the default: it chooses no embeddings, said once at start-up with
// k_embeddings_off, and no call loads or logs anything): a model folder, or a hub id found in the
// local caches or downloaded (embedding/model_resolver.hpp, whose HF_* settings come from the same
// source), run by the engine in embedding/sentence_encoder.hpp.
//
// A CaptionEmbedder holds the loaded model: the process makes one and keeps
// it for its whole life. The model is loaded at the first call that can load
// it, kept while the identifier stays the same, and replaced when the
// identifier changes. A failed load logs
//   "[worker] embeddings disabled (sentence-transformers not available): {error}"
// empties the embedder and is tried again at the next call. No ordinary
// failure leaves this module: without a model the caption simply has no
// embedding. An interrupt during a model download goes on as Interrupted.
//
// Not thread-safe: one thread calls an embedder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "worker/common/settings_source.hpp"

namespace lorvane::enrich {

namespace embedding {
class SentenceEncoder;
}

// LORVANE_EMBEDDING_MODEL from `settings`: the identifier, with
// "sentence-transformers/all-MiniLM-L6-v2" when unset; an empty value stays
// empty (no embeddings, by choice).
[[nodiscard]] std::string embedding_model_name(const SettingsSource& settings);

// The worker's one line, at its start, when the model is empty.
inline constexpr const char* k_embeddings_off =
    "embeddings off: LORVANE_EMBEDDING_MODEL is empty, captions are stored without embeddings";

struct CaptionEmbedding {
  std::string model;  // the model identifier
  std::int64_t dim = 0;
  std::string blob;  // dim little-endian float32 values, 4 * dim bytes
};

class CaptionEmbedder {
 public:
  // Loads nothing yet. `settings` is borrowed and must outlive the embedder.
  explicit CaptionEmbedder(const SettingsSource& settings);
  CaptionEmbedder(const CaptionEmbedder&) = delete;
  CaptionEmbedder& operator=(const CaptionEmbedder&) = delete;
  ~CaptionEmbedder();

  // The caption's embedding: its unit-length vector as little-endian float32
  // (4 * dim bytes) under the model identifier, read from the settings at
  // every call. Nothing, without a line, when the identifier is empty;
  // nothing when no model is available (after the "embeddings disabled"
  // line) or when encoding fails (after
  // "[worker] embedding failed: {error}"; the model stays loaded).
  [[nodiscard]] std::optional<CaptionEmbedding> embed_text_to_f32_blob(const std::string& text);

 private:
  // The model for `model_name`: the loaded one when it was loaded under that
  // identifier exactly, else freshly loaded in its place; nullptr after the
  // "embeddings disabled" line.
  const embedding::SentenceEncoder* get_embedder(const std::string& model_name);

  const SettingsSource& m_settings;
  // Both set together after a successful load, both cleared when one fails.
  std::unique_ptr<embedding::SentenceEncoder> m_embedder;
  std::optional<std::string> m_embedder_model_name;
};

// The model named `model_name`, found and loaded as the embedder loads it
// (the hub caches, HF_HUB_OFFLINE and HF_ENDPOINT from `settings`), for a
// caller that needs the model or nothing (the re-embed tool). Throws the
// engine's failure (EmbeddingError, a std::runtime_error, with the text the
// "embeddings disabled" line would carry), or Interrupted when an interrupt
// cut a download short. The caller owns the model.
[[nodiscard]] std::unique_ptr<embedding::SentenceEncoder> load_embedding_model(
    const std::string& model_name, const SettingsSource& settings);

// `text`'s embedding by `model` in the stored form, under `model_name`: what
// embed_text_to_f32_blob gives, without the loading and the log line.
// Throws EmbeddingError when the model gives a vector that is not finite.
[[nodiscard]] CaptionEmbedding embed_caption(const embedding::SentenceEncoder& model,
                                             const std::string& model_name,
                                             const std::string& text);

// One caption's outcome in a batch: its embedding, or, when there is none,
// the reason in `error`.
struct CaptionEmbeddingResult {
  std::optional<CaptionEmbedding> embedding;
  std::string error;
};

// The embeddings of `texts` by `model` in the stored form, under
// `model_name`, one result per text in order, made together by the engine's
// batch path (SentenceEncoder::encode_packed): each equals embed_caption's
// within float rounding. A vector that is not finite gives that text the
// error embed_caption would throw, and the others their embeddings. Throws
// EmbeddingError when the batch as a whole fails.
[[nodiscard]] std::vector<CaptionEmbeddingResult> embed_captions(
    const embedding::SentenceEncoder& model, const std::string& model_name,
    const std::vector<std::string>& texts);

}  // namespace lorvane::enrich
