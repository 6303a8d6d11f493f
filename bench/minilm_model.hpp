// A model folder with the shapes of sentence-transformers/all-MiniLM-L6-v2
// (hidden 384, 6 layers, 12 heads, intermediate 1536, 30522 tokens,
// max_seq_length 256) and random weights, which cost the same time to run as
// trained ones, for the benchmarks of the embedding engine and of its users.
// Its vocabulary holds every word of `k_bench_captions`, so that they
// tokenise as they would with the real model.
//
// `write_minilm_model(folder)` writes the folder (about 90 MB; the parent
// must exist). Throws EmbeddingError when a file cannot be written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lorvane::bench {

// Ten typical captions of about 15 tokens.
extern const std::vector<std::string> k_bench_captions;

inline constexpr std::int64_t k_minilm_hidden = 384;
inline constexpr std::int64_t k_minilm_layers = 6;
inline constexpr std::int64_t k_minilm_heads = 12;
inline constexpr std::int64_t k_minilm_inter = 1536;
inline constexpr std::int64_t k_minilm_vocab = 30522;

void write_minilm_model(const std::filesystem::path& folder);

}  // namespace lorvane::bench
