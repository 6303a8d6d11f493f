/*
 * Registers the built-in sample images as pending assets. Each sample is written as a file under
 * PROJECT_DIR/files. Its assets row is then inserted or updated, its asset_ai row reset to
 * pending, and its search row replaced. All rows go in one transaction, committed only after every
 * sample is done. Registering again resets the same ids rather than adding new ones.
 */
#include "tools/demo_host/sample_assets.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <glib.h>

#include "tools/demo_host/host_database.hpp"
#include "tools/demo_host/sample_images.hpp"

namespace lorvane::demo {

namespace {

constexpr const char* k_project_id = "demo";

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // close flushes before the stream state is checked, so a failure to open, write or flush all
  // throw.
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

// `when` as "2024-05-01T12:34:56.123000Z".
std::string utc_timestamp(std::chrono::system_clock::time_point when) {
  // Microseconds within the current second, printed as six digits after the seconds; 123000 gives
  // ".123000Z".
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count() %
      1'000'000;
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char fraction[16];
  std::snprintf(fraction, sizeof fraction, ".%06lldZ", static_cast<long long>(micros));
  return std::string(text) + fraction;
}

void register_rows(SQLite::Database& db, const SampleImage& sample, const std::string& storage_path,
                   const std::string& updated_at) {
  // An existing id is updated in place and its deleted_at is cleared, so a sample marked deleted
  // becomes live again on a rerun.
  SQLite::Statement asset(
      db,
      "INSERT INTO assets (id, project_id, original_name, mime_type, storage_path, storage_url, "
      "sha256, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, NULL) "
      "ON CONFLICT(id) DO UPDATE SET project_id = excluded.project_id, "
      "original_name = excluded.original_name, mime_type = excluded.mime_type, "
      "storage_path = excluded.storage_path, storage_url = excluded.storage_url, "
      "sha256 = excluded.sha256, deleted_at = NULL");
  asset.bind(1, sample.id);
  asset.bind(2, k_project_id);
  asset.bind(3, sample.original_name);
  asset.bind(4, sample.mime_type);
  asset.bind(5, storage_path);
  // The URL is "/files/" plus the id and extension, for example "/files/s1.jpg" for id "s1" and
  // ".jpg".
  asset.bind(6, "/files/" + sample.id + sample.extension);
  asset.bind(7, sha256_hex(sample.bytes));
  asset.exec();

  // A rerun sets the status back to pending and clears the caption, tags and model version,
  // dropping any earlier results.
  SQLite::Statement ai(
      db,
      "INSERT INTO asset_ai (asset_id, status, caption, tags_json, model_version, updated_at) "
      "VALUES (?, 'pending', NULL, NULL, NULL, ?) "
      "ON CONFLICT(asset_id) DO UPDATE SET status = 'pending', caption = NULL, tags_json = NULL, "
      "model_version = NULL, updated_at = excluded.updated_at");
  ai.bind(1, sample.id);
  ai.bind(2, updated_at);
  ai.exec();

  // The old search row is deleted and a new one inserted, leaving one row per sample across
  // reruns. Caption and tags start empty, like the cleared asset_ai row.
  SQLite::Statement unindex(db, "DELETE FROM asset_search WHERE asset_id = ?");
  unindex.bind(1, sample.id);
  unindex.exec();
  SQLite::Statement index(
      db,
      "INSERT INTO asset_search (asset_id, project_id, original_name, caption, tags) "
      "VALUES (?, ?, ?, '', '')");
  index.bind(1, sample.id);
  index.bind(2, k_project_id);
  index.bind(3, sample.original_name);
  index.exec();
}

}  // namespace

std::string sha256_hex(const std::string& bytes) {
  // GLib returns a newly allocated hexadecimal string. It is copied into a std::string before
  // g_free releases it.
  gchar* digest = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string hex = digest;
  g_free(digest);
  return hex;
}

std::vector<RegisteredSample> register_samples(const std::string& db_path,
                                               const std::string& project_dir) {
  // Makes sure the directory, the WAL mode and the tables exist before the connection below writes
  // rows.
  init_host_database(db_path);
  // The path is made absolute and normalized before it is stored, so "proj/./a/.." becomes the
  // working directory's "proj/files". The stored storage_path then does not depend on where later
  // readers run.
  const std::filesystem::path files =
      std::filesystem::absolute(project_dir).lexically_normal() / "files";
  std::filesystem::create_directories(files);

  const std::unique_ptr<SQLite::Database> db = open_host_database(db_path);
  // If anything throws before the commit, the transaction's destructor rolls the rows back, but
  // files already written stay on disk.
  SQLite::Transaction transaction(*db);
  std::vector<RegisteredSample> registered;
  auto when = std::chrono::system_clock::now();
  for (const SampleImage& sample : sample_images()) {
    const std::filesystem::path path = files / (sample.id + sample.extension);
    write_file(path, sample.bytes);
    register_rows(*db, sample, path.string(), utc_timestamp(when));
    // Each sample's updated_at is one millisecond after the previous one, so the timestamps are
    // distinct and follow the sample order.
    when += std::chrono::milliseconds(1);
    registered.push_back({sample.id, path.string(), sample.what});
  }
  transaction.commit();
  return registered;
}

}  // namespace lorvane::demo
