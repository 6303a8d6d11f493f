// Downloads a sentence-transformers model from a Hugging Face hub into the
// local hub cache.
//
// Files are fetched over HTTP(S) from
//   {endpoint}/{repo_id}/resolve/main/{file}
// following redirects (the hub sends large files to a CDN). The commit the
// hub answers in the "X-Repo-Commit" header names the snapshot folder
// ("main" when no response carries it); refs/main is written to name it.
// Fetched: modules.json, config_sentence_transformers.json,
// sentence_bert_config.json, config.json, vocab.txt, tokenizer_config.json,
// special_tokens_map.json, model.safetensors and the pooling config.json
// (the optional ones may be absent on the hub). Pickled weights are never
// fetched. Each file is written as {file}.incomplete and renamed when whole,
// so an interrupted download never leaves a file that looks complete; a
// model.safetensors already in the snapshot is not fetched again. Files are
// stored as plain files in the snapshot folder (the hub's own client stores
// blobs and links to them; both layouts read the same).
//
// Progress of files over 1 MiB goes to standard error, a line per tenth.
// Every failure (transport, HTTP status, a file name or revision that would
// leave the cache) is an EmbeddingError naming the URL. Blocking; one
// download at a time per process is assumed but nothing global is written
// except curl's one-time initialisation.
#pragma once

#include <filesystem>
#include <string>

namespace lorvane::enrich::embedding {

// Downloads `repo_id` (canonical "org/name") from `endpoint` (no trailing
// slash needed) into `hub_cache` and returns the snapshot folder.
[[nodiscard]] std::filesystem::path download_model(const std::string& endpoint,
                                                   const std::string& repo_id,
                                                   const std::filesystem::path& hub_cache);

}  // namespace lorvane::enrich::embedding
