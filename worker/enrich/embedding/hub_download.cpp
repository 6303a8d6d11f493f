/*
 * Downloads a sentence-transformers model from a hub endpoint into the local hub cache. HubFetcher
 * builds resolve/main URLs and runs each GET through a HubResponse. That sink either buffers a
 * small file in memory up to a cap or streams a large one to disk with progress lines, and it
 * records the commit named in the response headers. download_model fetches modules.json first to
 * learn the layout, then the configuration files, and names the snapshot folder after the first
 * commit seen. It writes each file through a temporary .incomplete name and a rename, and fetches
 * the weights last unless the snapshot already has them.
 */
#include "worker/enrich/embedding/hub_download.hpp"

#include <cstdio>
#include <fstream>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "worker/common/json_reader.hpp"
#include "worker/common/log.hpp"
#include "worker/common/text.hpp"
#include "worker/enrich/embedding/embedding_error.hpp"
#include "worker/enrich/embedding/hub_cache.hpp"
#include "worker/enrich/embedding/model_layout.hpp"
#include "worker/net/http_client.hpp"

namespace lorvane::enrich::embedding {

namespace {

// Configuration files are small; anything larger is not what was asked for.
constexpr std::size_t k_max_small_file = 16u * 1024u * 1024u;
constexpr std::int64_t k_progress_threshold = 1024 * 1024;

// The hub sends large files to a CDN; a transfer that moves nothing for a
// minute is given up.
net::HttpOptions hub_http_options() {
  net::HttpOptions options;
  options.connect_timeout = std::chrono::seconds(30);
  options.read_timeout = std::chrono::seconds(60);
  options.max_redirects = 10;
  options.user_agent = "lorvane-worker";
  return options;
}

// Whether a 404 from the hub means an absent file (optional) or an error (required).
enum class Need { required, optional };

// One file's transfer: where its body goes, and the commit its headers name.
class HubResponse : public net::ResponseSink {
 public:
  // A configuration file, kept in `memory`.
  HubResponse(std::string url, std::string& memory) : m_url(std::move(url)), m_memory(&memory) {}
  // A large file, streamed to `file` with progress lines.
  HubResponse(std::string url, std::ofstream& file) : m_url(std::move(url)), m_file(&file) {}

  void header(std::string_view name, std::string_view value) override {
    // Keeps the first x-repo-commit header, matched without regard to case; any later one is
    // ignored.
    if (m_commit.empty() && equals_ignoring_ascii_case(name, "x-repo-commit")) {
      m_commit = std::string(value);
    }
  }

  void body(std::string_view bytes) override {
    if (m_memory != nullptr) {
      // The size is checked before appending, so the buffer never holds more than k_max_small_file
      // bytes.
      if (m_memory->size() + bytes.size() > k_max_small_file) {
        throw EmbeddingError("download of " + m_url + " failed: larger than " +
                             std::to_string(k_max_small_file) + " bytes");
      }
      m_memory->append(bytes);
      return;
    }
    m_file->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!*m_file) {
      throw EmbeddingError("download of " + m_url + " failed: cannot write to the cache");
    }
  }

  // A line per tenth of a file over 1 MiB, on standard error.
  void progress(std::int64_t received, std::int64_t expected) override {
    // Only streamed files report progress, and only when their expected size is at least 1 MiB.
    if (m_file == nullptr || expected < k_progress_threshold) {
      return;
    }
    // Each tenth is logged once, when it is first reached. With 2 MiB expected and 0.5 MiB
    // received, tenth is 2 and the line says 20%. Starting m_reported_tenth at -1 makes the first
    // call log 0%.
    const int tenth = static_cast<int>(received * 10 / expected);
    if (tenth > m_reported_tenth) {
      m_reported_tenth = tenth;
      char size[32];
      std::snprintf(size, sizeof size, "%.1f", static_cast<double>(expected) / (1024.0 * 1024.0));
      log_stderr_line("downloading " + m_url + ": " + std::to_string(tenth * 10) + "% of " + size +
                      " MiB");
    }
  }

  [[nodiscard]] const std::string& url() const { return m_url; }
  [[nodiscard]] const std::string& commit() const { return m_commit; }

 private:
  std::string m_url;
  std::string* m_memory = nullptr;
  std::ofstream* m_file = nullptr;
  std::string m_commit;
  int m_reported_tenth = -1;
};

class HubFetcher {
 public:
  HubFetcher(std::string endpoint, std::string repo_id)
      : m_endpoint(std::move(endpoint)), m_repo_id(std::move(repo_id)) {
    // Trailing slashes are stripped so that the "/" joins in url_of never double one.
    while (!m_endpoint.empty() && m_endpoint.back() == '/') {
      m_endpoint.pop_back();
    }
  }

  // A configuration file's bytes; nothing when it is optional and the hub
  // does not have it.
  std::optional<std::string> get_small(const std::string& file, Need need) {
    // The sink appends to `body`, which holds the whole file once fetch returns true.
    std::string body;
    HubResponse response(url_of(file), body);
    if (!fetch(response, need)) {
      return std::nullopt;
    }
    return body;
  }

  // Streams a file to `dest` through `dest`.incomplete; false when the hub
  // does not have it (HTTP 404).
  bool get_to_file(const std::string& file, const std::filesystem::path& dest) {
    std::string url = url_of(file);
    // The body goes to dest.incomplete and is renamed only after a complete 200 response, so dest
    // never names a partial download.
    const auto partial = std::filesystem::path(dest.string() + ".incomplete");
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) {
      throw EmbeddingError("cannot write " + partial.string());
    }
    HubResponse response(std::move(url), out);
    bool ok = false;
    try {
      ok = fetch(response, Need::optional);
      out.close();
    } catch (...) {
      out.close();
      std::error_code ec;
      std::filesystem::remove(partial, ec);
      throw;
    }
    // A 404 deletes the partial file and returns false. A stream that failed while writing or
    // closing after a complete body deletes it and throws.
    if (!ok || !out) {
      std::error_code ec;
      std::filesystem::remove(partial, ec);
      if (!ok) {
        return false;
      }
      throw EmbeddingError("cannot write " + partial.string());
    }
    std::error_code ec;
    std::filesystem::rename(partial, dest, ec);
    if (ec) {
      throw EmbeddingError("cannot rename " + partial.string() + ": " + ec.message());
    }
    return true;
  }

  const std::string& commit() const { return m_commit; }

 private:
  // The file's URL; refuses a name that is not a plain relative path.
  std::string url_of(const std::string& file) const {
    // Checked before any request is made. An empty name would give a URL ending in resolve/main/.
    if (!is_safe_relative_path(file) || file.empty()) {
      throw EmbeddingError("refusing to download \"" + file + "\": not a plain relative path");
    }
    std::string url = m_endpoint + "/" + m_repo_id + "/resolve/main";
    std::size_t pos = 0;
    // Each path segment is percent-encoded on its own so the slashes between segments stay
    // literal. For example, "pool/config.json" becomes
    // {endpoint}/{repo}/resolve/main/pool/config.json.
    while (pos <= file.size()) {
      std::size_t end = file.find('/', pos);
      if (end == std::string::npos) {
        end = file.size();
      }
      url += "/";
      url += percent_encode(std::string_view(file).substr(pos, end - pos));
      pos = end + 1;
    }
    return url;
  }

  // True when the file came (HTTP 200); false for an optional file the hub
  // does not have (HTTP 404). Throws for every other outcome; an interrupt
  // goes on as lorvane::Interrupted.
  bool fetch(HubResponse& response, Need need) {
    long status = 0;
    // Transport failures become an EmbeddingError naming the URL. Other exceptions, such as an
    // interrupt, pass through unchanged.
    try {
      status = net::http_get(response.url(), response, hub_http_options());
    } catch (const net::TransportError& e) {
      throw EmbeddingError("download of " + response.url() + " failed: " + e.what());
    }
    // The commit comes from the first response that names one, and download_model reads it once,
    // so all files of one download go under the same revision.
    if (m_commit.empty() && !response.commit().empty()) {
      m_commit = response.commit();
    }
    if (status == 404 && need == Need::optional) {
      return false;
    }
    // A required file's 404 throws here, so get_small with Need::required never returns nothing.
    if (status != 200) {
      throw EmbeddingError("download of " + response.url() + " failed: HTTP " +
                           std::to_string(status) + (status == 404 ? " (not on the hub)" : ""));
    }
    return true;
  }

  std::string m_endpoint;
  std::string m_repo_id;
  std::string m_commit;
};

void write_file(const std::filesystem::path& dest, const std::string& bytes) {
  std::error_code ec;
  // A failure to create the parent folders is not reported here. The ofstream then fails to open,
  // and the check after close throws.
  std::filesystem::create_directories(dest.parent_path(), ec);
  const auto partial = std::filesystem::path(dest.string() + ".incomplete");
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      throw EmbeddingError("cannot write " + partial.string());
    }
  }
  // std::filesystem::rename replaces an existing dest, so a rewritten file takes the place of the
  // previous copy in one step.
  std::filesystem::rename(partial, dest, ec);
  if (ec) {
    throw EmbeddingError("cannot rename " + partial.string() + ": " + ec.message());
  }
}

// An empty folder puts the file at the repository root, with no leading slash.
std::string in_folder(const std::string& folder, const std::string& file) {
  return folder.empty() ? file : folder + "/" + file;
}

}  // namespace

std::filesystem::path download_model(const std::string& endpoint, const std::string& repo_id,
                                     const std::filesystem::path& hub_cache) {
  HubFetcher hub(endpoint, repo_id);
  std::vector<std::pair<std::string, std::string>> files;  // relative path, bytes

  ModelLayout layout;
  // modules.json is fetched first because its layout names the transformer folder the other files
  // live in. Without it the default layout is kept.
  if (auto modules = hub.get_small("modules.json", Need::optional)) {
    try {
      layout = layout_from_modules(parse_json(*modules), "modules.json of " + repo_id);
    } catch (const JsonParseError& e) {
      throw EmbeddingError("bad JSON in modules.json of " + repo_id + ": " + e.what());
    }
    files.emplace_back("modules.json", std::move(*modules));
  }
  const std::string& tp = layout.transformer_path;
  // Every small file is held in memory until all are fetched, so the snapshot can be named after
  // the commit before anything is written.
  const std::pair<std::string, Need> wanted[] = {
      {"config_sentence_transformers.json", Need::optional},
      {in_folder(tp, "sentence_bert_config.json"), Need::optional},
      {in_folder(tp, "config.json"), Need::required},
      {in_folder(tp, "vocab.txt"), Need::required},
      {in_folder(tp, "tokenizer_config.json"), Need::optional},
      {in_folder(tp, "special_tokens_map.json"), Need::optional},
  };
  for (const auto& [file, need] : wanted) {
    if (auto bytes = hub.get_small(file, need)) {
      files.emplace_back(file, std::move(*bytes));
    }
  }
  if (layout.pooling_path) {
    const std::string file = in_folder(*layout.pooling_path, "config.json");
    // Need::required makes fetch throw on anything but 200, so the optional dereferenced here
    // always holds a value.
    files.emplace_back(file, *hub.get_small(file, Need::required));
  }

  // When no response carried a commit header, the snapshot is named "main". The commit comes from
  // the hub and becomes a folder name, so it is checked like any revision.
  const std::string revision = hub.commit().empty() ? "main" : hub.commit();
  if (!is_valid_revision(revision)) {
    throw EmbeddingError("the hub answered an unusable commit \"" + revision + "\" for " + repo_id);
  }
  const auto snapshot = make_snapshot(hub_cache, repo_id, revision);
  for (const auto& [file, bytes] : files) {
    write_file(snapshot / file, bytes);
  }
  const std::string weights = in_folder(tp, "model.safetensors");
  std::error_code ec;
  // Weights already present in this snapshot are not fetched again, while the small files above
  // are rewritten every time.
  if (!std::filesystem::is_regular_file(snapshot / weights, ec)) {
    std::filesystem::create_directories((snapshot / weights).parent_path(), ec);
    // get_to_file creates no folders, which is why create_directories runs above. Only
    // model.safetensors is ever fetched, so a repository without it fails here.
    if (!hub.get_to_file(weights, snapshot / weights)) {
      throw EmbeddingError(repo_id + " has no " + weights + " on " + endpoint +
                           " (HTTP 404); pickled weights are never loaded");
    }
  }
  return snapshot;
}

}  // namespace lorvane::enrich::embedding
