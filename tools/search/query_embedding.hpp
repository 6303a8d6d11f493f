// The query's embedding, made as the worker makes its caption embeddings.
//
// The model is the one LORVANE_EMBEDDING_MODEL names, read as the worker
// reads it (enrich::embedding_model_name). `embed_query(model_name, text,
// settings)` finds the model folder as the worker does (a folder; else the
// hub caches, HF_HUB_CACHE / HF_HOME / SENTENCE_TRANSFORMERS_HOME from
// `settings`; else a download unless HF_HUB_OFFLINE is on), loads it and
// encodes `text` to a unit-length vector. Failures throw with the engine's message (EmbeddingError,
// a std::runtime_error): "empty model identifier", "model ... is not in ... and HF_HUB_OFFLINE
// forbids downloading it". Loading takes seconds and some 90 MB for the default model; nothing is
// cached between calls.
#pragma once

#include <string>
#include <vector>

#include "worker/common/settings_source.hpp"

namespace lorvane::ops {

[[nodiscard]] std::vector<float> embed_query(const std::string& model_name, const std::string& text,
                                             const SettingsSource& settings);

}  // namespace lorvane::ops
