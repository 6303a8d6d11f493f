#include "worker/enrich/embedding/hub_download.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "worker/common/interrupt.hpp"
#include "worker/common/json_reader.hpp"
#include "worker/enrich/embedding/embedding_error.hpp"
#include "worker/enrich/embedding/hub_cache.hpp"
#include "worker/enrich/embedding/model_layout.hpp"

namespace lorvane::enrich::embedding {

namespace {

// Configuration files are small; anything larger is not what was asked for.
constexpr std::size_t k_max_small_file = 16u * 1024u * 1024u;
constexpr curl_off_t k_progress_threshold = 1024 * 1024;

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

enum class Need { required, optional };

// Where one transfer's body goes, and what its headers said.
struct Transfer {
  std::string* memory = nullptr;
  std::ofstream* file = nullptr;
  bool too_large = false;
  bool write_failed = false;
  std::string commit;
  std::string url;
  int reported_tenth = -1;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (t->memory != nullptr) {
    if (t->memory->size() + bytes > k_max_small_file) {
      t->too_large = true;
      return 0;
    }
    t->memory->append(data, bytes);
  } else if (t->file != nullptr) {
    t->file->write(data, static_cast<std::streamsize>(bytes));
    if (!*t->file) {
      t->write_failed = true;
      return 0;
    }
  }
  return bytes;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  std::string_view line(data, bytes);
  constexpr std::string_view k_name = "x-repo-commit:";
  if (t->commit.empty() && line.size() > k_name.size()) {
    std::string lowered(line.substr(0, k_name.size()));
    for (char& c : lowered) {
      c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    if (lowered == k_name) {
      std::string_view value = line.substr(k_name.size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
        value.remove_suffix(1);
      }
      t->commit = std::string(value);
    }
  }
  return bytes;
}

// Also ends the transfer at once when the process is asked to stop.
int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  if (interrupt_requested()) {
    return 1;
  }
  auto* t = static_cast<Transfer*>(user);
  if (t->file == nullptr || total < k_progress_threshold) {
    return 0;
  }
  const int tenth = static_cast<int>(now * 10 / total);
  if (tenth > t->reported_tenth) {
    t->reported_tenth = tenth;
    std::fprintf(stderr, "[worker] downloading %s: %d%% of %.1f MiB\n", t->url.c_str(), tenth * 10,
                 static_cast<double>(total) / (1024.0 * 1024.0));
    std::fflush(stderr);
  }
  return 0;
}

class HubFetcher {
 public:
  HubFetcher(std::string endpoint, std::string repo_id)
      : m_endpoint(std::move(endpoint)), m_repo_id(std::move(repo_id)) {
    while (!m_endpoint.empty() && m_endpoint.back() == '/') {
      m_endpoint.pop_back();
    }
    init_curl_once();
  }

  // A configuration file's bytes; nothing when it is optional and the hub
  // does not have it.
  std::optional<std::string> get_small(const std::string& file, Need need) {
    std::string body;
    Transfer t;
    t.memory = &body;
    if (!fetch(file, t, need)) {
      return std::nullopt;
    }
    return body;
  }

  // Streams a file to `dest` through `dest`.incomplete; false when the hub
  // does not have it (HTTP 404).
  bool get_to_file(const std::string& file, const std::filesystem::path& dest) {
    const auto partial = std::filesystem::path(dest.string() + ".incomplete");
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) {
      throw EmbeddingError("cannot write " + partial.string());
    }
    Transfer t;
    t.file = &out;
    bool ok = false;
    try {
      ok = fetch(file, t, Need::optional);
      out.close();
    } catch (...) {
      out.close();
      std::error_code ec;
      std::filesystem::remove(partial, ec);
      throw;
    }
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
  std::string url_of(const std::string& file) const {
    std::string url = m_endpoint + "/" + m_repo_id + "/resolve/main";
    std::size_t pos = 0;
    while (pos <= file.size()) {
      std::size_t end = file.find('/', pos);
      if (end == std::string::npos) {
        end = file.size();
      }
      const std::string part = file.substr(pos, end - pos);
      char* escaped = curl_easy_escape(nullptr, part.c_str(), static_cast<int>(part.size()));
      if (escaped == nullptr) {
        throw EmbeddingError("cannot build the URL of " + file);
      }
      url += "/";
      url += escaped;
      curl_free(escaped);
      pos = end + 1;
    }
    return url;
  }

  // True when the file came (HTTP 200); false for an optional file the hub
  // does not have (HTTP 404). Throws for every other outcome.
  bool fetch(const std::string& file, Transfer& t, Need need) {
    if (!is_safe_relative_path(file) || file.empty()) {
      throw EmbeddingError("refusing to download \"" + file + "\": not a plain relative path");
    }
    t.url = url_of(file);
    CurlEasy curl(curl_easy_init());
    if (!curl) {
      throw EmbeddingError("cannot start a download (curl_easy_init failed)");
    }
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, t.url.c_str());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "lorvane-worker");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (m_commit.empty() && !t.commit.empty()) {
      m_commit = t.commit;
    }
    if (t.too_large) {
      throw EmbeddingError("download of " + t.url + " failed: larger than " +
                           std::to_string(k_max_small_file) + " bytes");
    }
    if (t.write_failed) {
      throw EmbeddingError("download of " + t.url + " failed: cannot write to the cache");
    }
    if (rc != CURLE_OK) {
      throw EmbeddingError("download of " + t.url + " failed: " + curl_easy_strerror(rc));
    }
    if (status == 404 && need == Need::optional) {
      return false;
    }
    if (status != 200) {
      throw EmbeddingError("download of " + t.url + " failed: HTTP " + std::to_string(status) +
                           (status == 404 ? " (not on the hub)" : ""));
    }
    return true;
  }

  std::string m_endpoint;
  std::string m_repo_id;
  std::string m_commit;
};

void write_file(const std::filesystem::path& dest, const std::string& bytes) {
  std::error_code ec;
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
  std::filesystem::rename(partial, dest, ec);
  if (ec) {
    throw EmbeddingError("cannot rename " + partial.string() + ": " + ec.message());
  }
}

std::string in_folder(const std::string& folder, const std::string& file) {
  return folder.empty() ? file : folder + "/" + file;
}

}  // namespace

std::filesystem::path download_model(const std::string& endpoint, const std::string& repo_id,
                                     const std::filesystem::path& hub_cache) {
  HubFetcher hub(endpoint, repo_id);
  std::vector<std::pair<std::string, std::string>> files;  // relative path, bytes

  ModelLayout layout;
  if (auto modules = hub.get_small("modules.json", Need::optional)) {
    try {
      layout = layout_from_modules(parse_json(*modules), "modules.json of " + repo_id);
    } catch (const JsonParseError& e) {
      throw EmbeddingError("bad JSON in modules.json of " + repo_id + ": " + e.what());
    }
    files.emplace_back("modules.json", std::move(*modules));
  }
  const std::string& tp = layout.transformer_path;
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
    files.emplace_back(file, *hub.get_small(file, Need::required));
  }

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
  if (!std::filesystem::is_regular_file(snapshot / weights, ec)) {
    std::filesystem::create_directories((snapshot / weights).parent_path(), ec);
    if (!hub.get_to_file(weights, snapshot / weights)) {
      throw EmbeddingError(repo_id + " has no " + weights + " on " + endpoint +
                           " (HTTP 404); pickled weights are never loaded");
    }
  }
  return snapshot;
}

}  // namespace lorvane::enrich::embedding
