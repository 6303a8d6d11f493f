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
// Requests go through the worker's HTTP client (worker/net) with a 30 s
// limit on connecting and a 60 s limit on a transfer that moves nothing.
// Progress of files over 1 MiB goes to standard error, a line per tenth
// ("[worker] downloading {url}: {n}% of {size} MiB"). Every failure
// (transport, HTTP status, a file name or revision that would leave the
// cache) is an EmbeddingError naming the URL; an interrupt ends the download
// at once with lorvane::Interrupted, its partial file removed. Blocking;
// keeps no process-wide state.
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
