// The local model caches and the names used in them.
//
// The Hugging Face hub cache keeps each model repository in
// {cache}/models--{org}--{name}/, its files under snapshots/{revision}/ and
// the revision that "main" points to in refs/main. sentence-transformers'
// own folder (SENTENCE_TRANSFORMERS_HOME) holds either that layout or
// older flat folders named {org}_{name}.
//
// Repository ids and revisions become path parts here, so they are checked
// first: an id is "org/name" (or a bare "name", taken as
// "sentence-transformers/name" as sentence-transformers does) made of
// letters, digits, ".", "_" and "-", with no ".." and no leading "." or "-";
// a revision is made of the same characters. Anything else is refused with
// an EmbeddingError, so no id, revision or refs file can lead a path out of
// the cache. Pure functions; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane::enrich::embedding {

// "org/name" for a valid id, or "sentence-transformers/name" for a bare
// name. Throws EmbeddingError for anything else.
[[nodiscard]] std::string canonical_repo_id(std::string_view identifier);

// True for a revision usable as a folder name (a commit hash, "main").
[[nodiscard]] bool is_valid_revision(std::string_view revision);

// {cache}/models--{org}--{name} for a canonical `repo_id`.
[[nodiscard]] std::filesystem::path repo_cache_folder(const std::filesystem::path& cache,
                                                      std::string_view repo_id);

// The snapshot that refs/main names, when refs/main holds a valid revision
// and that snapshot folder exists; otherwise nothing.
[[nodiscard]] std::optional<std::filesystem::path> cached_snapshot(
    const std::filesystem::path& cache, std::string_view repo_id);

// {cache}/models--{org}--{name}/snapshots/{revision}, created with its
// parents, and refs/main set to `revision`. Throws EmbeddingError when the
// folders or the ref cannot be written.
[[nodiscard]] std::filesystem::path make_snapshot(const std::filesystem::path& cache,
                                                  std::string_view repo_id,
                                                  std::string_view revision);

// True when `folder` holds what loading needs (the transformer's
// config.json, vocab.txt and model.safetensors, and the pooling config when
// modules.json names one). A folder whose modules.json cannot be read counts
// as incomplete.
[[nodiscard]] bool is_complete_model_folder(const std::filesystem::path& folder);

}  // namespace lorvane::enrich::embedding
