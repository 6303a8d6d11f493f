/*
 * Shared fixture for the worker process tests. The constructor builds the host database in a fresh
 * temporary directory. add_asset writes a placeholder file and registers a pending asset. env and
 * start launch the real worker with defaults that callers can override. The remaining helpers
 * script station replies and read rows back.
 */
#include "tests/main/worker_fixture.hpp"

#include <filesystem>
#include <fstream>

namespace lorvane::test {

// m_db can be initialised from m_dir because m_dir is declared first; the schema exists before any
// test body runs.
WorkerFixture::WorkerFixture() : m_db(m_dir.file("lorvane.sqlite3")) { create_host_database(m_db); }

std::string WorkerFixture::add_asset(const std::string& id, const std::string& updated_at,
                                     const std::string& file_name) {
  std::filesystem::path files = m_dir.path() / "project" / "files";
  std::filesystem::create_directories(files);
  std::string name = file_name.empty() ? id + ".png" : file_name;
  std::string path = (files / name).string();
  // Other tests rely on these exact contents, for instance to map an image payload back to its
  // asset id.
  std::ofstream(path, std::ios::binary) << "not really a picture: " << id;
  AssetRow asset;
  asset.id = id;
  asset.original_name = "upload-" + name;
  asset.mime_type = "image/png";
  asset.storage_path = path;
  // Name suffixes expected by the tests, such as "1a2b3c4d", come from this fixed prefix.
  asset.sha256 = "1a2b3c4d" + id;
  AiRow ai;
  ai.updated_at = updated_at;
  insert_asset(m_db, asset, ai);
  return path;
}

WorkerProcess::Env WorkerFixture::env(const WorkerProcess::Env& extra) const {
  WorkerProcess::Env vars = {
      {"LORVANE_DB_PATH", m_db},
      {"LORVANE_ENDPOINT", m_station.base_url()},
      {"LORVANE_POLL_SECONDS", "0.05"},
      {"LORVANE_RAW_IMAGE_BYTES", "1"},
  };
  // Assigning by name lets `extra` replace a default, for example LORVANE_RAW_IMAGE_BYTES "0" over
  // "1".
  for (const auto& [name, value] : extra) {
    vars[name] = value;
  }
  return vars;
}

std::unique_ptr<WorkerProcess> WorkerFixture::start(const WorkerProcess::Env& extra) {
  return std::make_unique<WorkerProcess>(m_dir.path().string(), env(extra));
}

void WorkerFixture::script_plain_success(const std::string& caption) {
  m_station.set_default_reply("/v1/caption",
                              StationReply::json(R"({"caption": ")" + caption + R"("})"));
  m_station.set_default_reply("/v1/query", StationReply::json(R"({"answer": "[]"})"));
  m_station.set_default_reply("/v1/detect", StationReply::json(R"({"objects": []})"));
}

Row WorkerFixture::ai_row(const std::string& id) const {
  // An absent row comes back as an empty Row, not as an error.
  return query_row(m_db, "SELECT * FROM asset_ai WHERE asset_id = ?", {id}).value_or(Row{});
}

std::size_t WorkerFixture::segment_count(const std::string& id) const {
  return query_rows(m_db, "SELECT tag FROM asset_segments WHERE asset_id = ?", {id}).size();
}

}  // namespace lorvane::test
