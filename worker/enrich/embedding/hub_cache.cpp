/*
 * Maps model ids and revisions to folders of the hub cache, reads and writes the refs/main pointer
 * to a snapshot, and checks that a model folder holds the files loading needs. canonical_repo_id
 * and is_valid_revision test names character by character. The other functions build paths from
 * the ids and revisions they are given.
 */
#include "worker/enrich/embedding/hub_cache.hpp"

#include <fstream>
#include <system_error>

#include "worker/enrich/embedding/embedding_error.hpp"
#include "worker/enrich/embedding/model_layout.hpp"

namespace lorvane::enrich::embedding {

namespace {

constexpr std::size_t k_max_name_length = 96;

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

bool is_valid_name(std::string_view name) {
  // Forbidding "--" keeps folder names one-to-one; otherwise "a--b/c" and "a/b--c" would both
  // become models--a--b--c.
  if (name.empty() || name.size() > k_max_name_length || name.front() == '.' ||
      name.front() == '-' || name.find("..") != std::string_view::npos ||
      name.find("--") != std::string_view::npos) {
    return false;
  }
  for (char c : name) {
    if (!is_name_char(c)) {
      return false;
    }
  }
  return true;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

std::string canonical_repo_id(std::string_view identifier) {
  // A bare name gets the sentence-transformers org. With a slash both sides must be names, so
  // "a/b/c" fails because "b/c" holds a slash.
  const std::size_t slash = identifier.find('/');
  if (slash == std::string_view::npos) {
    if (is_valid_name(identifier)) {
      return "sentence-transformers/" + std::string(identifier);
    }
  } else if (is_valid_name(identifier.substr(0, slash)) &&
             is_valid_name(identifier.substr(slash + 1))) {
    return std::string(identifier);
  }
  throw EmbeddingError("no model folder " + std::string(identifier) +
                       ", and it is not a hub model id (org/name)");
}

bool is_valid_revision(std::string_view revision) {
  // A revision may hold no slash, so it names one folder below snapshots; "." and ".." are refused
  // separately.
  if (revision.empty() || revision.size() > 128 || revision == "." || revision == "..") {
    return false;
  }
  for (char c : revision) {
    if (!is_name_char(c)) {
      return false;
    }
  }
  return true;
}

std::filesystem::path repo_cache_folder(const std::filesystem::path& cache,
                                        std::string_view repo_id) {
  std::string name = "models--" + std::string(repo_id);
  // Only the first slash is replaced, and a canonical id has exactly one.
  const std::size_t slash = name.find('/');
  if (slash != std::string::npos) {
    name.replace(slash, 1, "--");
  }
  return cache / name;
}

std::optional<std::filesystem::path> cached_snapshot(const std::filesystem::path& cache,
                                                     std::string_view repo_id) {
  const auto repo = repo_cache_folder(cache, repo_id);
  std::ifstream in(repo / "refs" / "main");
  if (!in) {
    return std::nullopt;
  }
  std::string revision;
  // Only the first line counts. Trailing newline, carriage return and spaces are dropped before
  // the revision is checked.
  std::getline(in, revision);
  revision = trimmed(revision);
  if (!is_valid_revision(revision)) {
    return std::nullopt;
  }
  const auto snapshot = repo / "snapshots" / revision;
  // The error_code overload reports an unreadable path as not a directory instead of throwing.
  std::error_code ec;
  if (!std::filesystem::is_directory(snapshot, ec)) {
    return std::nullopt;
  }
  return snapshot;
}

std::filesystem::path make_snapshot(const std::filesystem::path& cache, std::string_view repo_id,
                                    std::string_view revision) {
  if (!is_valid_revision(revision)) {
    throw EmbeddingError("refusing revision \"" + std::string(revision) + "\" as a folder name");
  }
  const auto repo = repo_cache_folder(cache, repo_id);
  const auto snapshot = repo / "snapshots" / std::string(revision);
  std::error_code ec;
  std::filesystem::create_directories(snapshot, ec);
  if (ec) {
    throw EmbeddingError("cannot create " + snapshot.string() + ": " + ec.message());
  }
  // The ref is written without a newline, and cached_snapshot trims one anyway. A failure to
  // create the refs folder or to write the file throws below.
  std::filesystem::create_directories(repo / "refs", ec);
  std::ofstream out(repo / "refs" / "main", std::ios::trunc);
  out << revision;
  out.close();
  if (ec || !out) {
    throw EmbeddingError("cannot write " + (repo / "refs" / "main").string());
  }
  return snapshot;
}

bool is_complete_model_folder(const std::filesystem::path& folder) {
  ModelLayout layout;
  try {
    // A folder whose layout cannot be read is reported as incomplete instead of passing the error
    // on.
    layout = read_model_layout(folder);
  } catch (const EmbeddingError&) {
    return false;
  }
  const auto transformer = join_relative(folder, layout.transformer_path);
  std::error_code ec;
  for (const char* file : {"config.json", "vocab.txt", "model.safetensors"}) {
    if (!std::filesystem::is_regular_file(transformer / file, ec)) {
      return false;
    }
  }
  // The pooling config is checked only when the layout names a pooling folder.
  return !layout.pooling_path ||
         std::filesystem::is_regular_file(
             join_relative(folder, *layout.pooling_path) / "config.json", ec);
}

}  // namespace lorvane::enrich::embedding
