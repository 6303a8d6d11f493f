// The caption embedding: a vector of the caption's meaning, stored beside
// the caption so that the host application can search assets by meaning.
//
// The model is named by LORVANE_EMBEDDING_MODEL (default
// "sentence-transformers/all-MiniLM-L6-v2"; an empty value is used as it is,
// and fails to load): a model folder, or a hub id found in the local caches
// or downloaded (embedding/model_resolver.hpp), run by the engine in
// embedding/sentence_encoder.hpp.
//
// The loaded model is process-wide state owned by this module: loaded at the
// first call that can load it, kept while the identifier stays the same, and
// replaced when the identifier changes. A failed load prints
//   "[worker] embeddings disabled (sentence-transformers not available): {error}"
// to standard output, empties the cache and is tried again at the next call.
// No failure leaves this module: without a model the caption simply has no
// embedding.
//
// One thread: the cache has no lock, and only the worker loop's thread may
// call these functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <memory>
#include <vector>

#include "worker/common/settings_source.hpp"

namespace lorvane::enrich {

namespace embedding {
class SentenceEncoder;
}

// LORVANE_EMBEDDING_MODEL as the worker reads it: the identifier, with
// "sentence-transformers/all-MiniLM-L6-v2" when unset; an empty value stays
// empty (and fails to load).
[[nodiscard]] std::string embedding_model_name();
// The same setting read from `settings`.
[[nodiscard]] std::string embedding_model_name(const SettingsSource& settings);

struct CaptionEmbedding {
  std::string model;  // the model identifier
  std::int64_t dim = 0;
  std::string blob;   // dim little-endian float32 values, 4 * dim bytes
};

// The model for the current LORVANE_EMBEDDING_MODEL (read at every call):
// the cached one when the identifier equals the cached identifier exactly,
// else freshly loaded and cached. Nothing after the "embeddings disabled"
// line when it cannot be loaded. The model stays valid until a later call
// loads another identifier or fails.
struct Embedder {
  const embedding::SentenceEncoder* model = nullptr;
  std::string model_name;
};
[[nodiscard]] std::optional<Embedder> _get_embedder();

// The caption's embedding: its unit-length vector as little-endian float32
// (4 * dim bytes) under the model identifier. Nothing when no model is
// available (after the "embeddings disabled" line) or when encoding fails
// (after "[worker] embedding failed: {error}"; the model stays cached).
// Never throws an ordinary failure.
[[nodiscard]] std::optional<CaptionEmbedding> embed_text_to_f32_blob(const std::string& text);

// The model named `model_name`, found and loaded as the worker loads it (the
// hub caches, HF_HUB_OFFLINE and HF_ENDPOINT from `settings`), for a caller
// that needs the model or nothing. Throws the engine's failure
// (EmbeddingError, a std::runtime_error, with the text the "embeddings
// disabled" line would carry), or Interrupted when an interrupt cut a
// download short. The caller owns the model.
[[nodiscard]] std::unique_ptr<embedding::SentenceEncoder> load_embedding_model(
    const std::string& model_name, const SettingsSource& settings);

// `text`'s embedding by `model` in the stored form, under `model_name`: what
// embed_text_to_f32_blob gives, without the cache and the log line. Throws
// EmbeddingError when the model gives a vector that is not finite.
[[nodiscard]] CaptionEmbedding embed_caption(const embedding::SentenceEncoder& model,
                                             const std::string& model_name,
                                             const std::string& text);

// The little-endian float32 bytes of `vector`.
[[nodiscard]] std::string pack_f32_le(const std::vector<float>& vector);

}  // namespace lorvane::enrich
