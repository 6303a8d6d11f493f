// The layout of a sentence-transformers model folder.
//
// modules.json lists the pipeline: one Transformer module (its files at the
// folder root, path "", or in a subfolder such as "0_Transformer"), then an
// optional Pooling module (its config.json in e.g. "1_Pooling") and an
// optional Normalize module. A folder without modules.json is a plain BERT
// folder: transformer at the root, mean pooling. The transformer folder's
// sentence_bert_config.json may give "max_seq_length" and "do_lower_case".
//
// Module paths are relative paths inside the folder; one that is absolute,
// has a backslash or a ".." part is refused, so a model folder cannot point
// the loader (or the downloader) outside itself. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "worker/common/json_value.hpp"

namespace lorvane::enrich::embedding {

struct ModelLayout {
  std::string transformer_path;             // "" for the folder root
  std::optional<std::string> pooling_path;  // nothing: mean pooling
};

struct SentenceBertConfig {
  std::optional<std::int64_t> max_seq_length;
  bool do_lower_case = false;
};

// The layout described by a modules.json document (`file` names it in
// errors). Throws EmbeddingError for a module type this engine does not run
// (e.g. Dense), a missing or second Transformer module, or an unsafe path.
[[nodiscard]] ModelLayout layout_from_modules(const JsonValue& modules, std::string_view file);

// The layout of `folder`: from its modules.json, or the plain BERT layout
// when there is none. Throws as above, or when modules.json is not JSON.
[[nodiscard]] ModelLayout read_model_layout(const std::filesystem::path& folder);

// The transformer folder's sentence_bert_config.json; defaults when absent.
[[nodiscard]] SentenceBertConfig read_sentence_bert_config(const std::filesystem::path& folder);

// True when `path` is a relative path of plain names ("", "1_Pooling",
// "a/b.json"): not absolute, no backslash, no "." or ".." part, no empty part.
[[nodiscard]] bool is_safe_relative_path(std::string_view path);

// `folder` / `relative` (which may be "").
[[nodiscard]] std::filesystem::path join_relative(const std::filesystem::path& folder,
                                                  std::string_view relative);

}  // namespace lorvane::enrich::embedding
