// The query's embedding, made as the worker makes its caption embeddings.
//
// `embedding_model_name()` is LORVANE_EMBEDDING_MODEL as the worker reads it
// (default "sentence-transformers/all-MiniLM-L6-v2"; an empty value stays
// empty and cannot load). `embed_query(model_name, text)` finds the model
// folder as the worker does (a folder; else the hub caches, HF_HUB_CACHE /
// HF_HOME / SENTENCE_TRANSFORMERS_HOME; else a download unless
// HF_HUB_OFFLINE is on), loads it and encodes `text` to a unit-length
// vector. Failures throw with the engine's message (EmbeddingError, a
// std::runtime_error): "empty model identifier", "model ... is not in ...
// and HF_HUB_OFFLINE forbids downloading it". Loading takes seconds and
// some 90 MB for the default model; nothing is cached between calls.
#pragma once

#include <string>
#include <vector>

namespace lorvane::ops {

[[nodiscard]] std::string embedding_model_name();

[[nodiscard]] std::vector<float> embed_query(const std::string& model_name, const std::string& text);

}  // namespace lorvane::ops
