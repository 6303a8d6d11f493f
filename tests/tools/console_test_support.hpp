// Helpers of the console's tests: a library of assets in a real database
// with real image files, a live worker's presence file held by the test,
// and lorvane-console run as a program on a free loopback port.
//
// `ConsoleLibrary` owns a temp dir with files/ and a database made with
// the host's tables and the worker's. `add` inserts an asset with its
// asset_ai row and its segment rows. `ConsoleProcess` starts bin/lorvane-
// console with `--db`, `--listen 127.0.0.1:0` and the extra arguments, the
// environment changed by `env` (HF_HUB_OFFLINE=1, LORVANE_DB_PATH unset),
// reads the port from its first line and stops it with SIGTERM when it goes.
// `HeldPresence` writes a worker's presence file for `record` and holds its
// lock, as a running worker does, until it goes. Failures throw
// std::runtime_error.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/host_db.hpp"
#include "tests/tools/ops_test_support.hpp"
#include "worker/main/presence_record.hpp"

namespace lorvane::test {

struct ConsoleSegment {
  std::string tag;
  std::optional<std::string> svg;
  std::optional<std::string> bbox_json;
};

struct ConsoleAsset {
  std::string id;
  std::string status = "done";
  std::optional<std::string> caption = "a picture";
  std::optional<std::string> tags_json = "[]";
  std::optional<std::string> storage_path;
  std::string original_name = "photo.png";
  std::string updated_at = "2024-05-01T12:00:00Z";
  std::string project = "project-1";
  std::vector<ConsoleSegment> segments;
};

// An asset of that id and status with the defaults above.
[[nodiscard]] ConsoleAsset asset(std::string id, std::string status);

class ConsoleLibrary {
 public:
  ConsoleLibrary();

  [[nodiscard]] const std::string& db() const { return m_db; }
  [[nodiscard]] std::filesystem::path dir() const { return m_dir.path(); }
  // A `width` x `height` PNG of one colour (r, g, b) under files/.
  [[nodiscard]] std::string image(const std::string& name, int width, int height, int r, int g,
                                  int b) const;
  void add(const ConsoleAsset& asset) const;
  // The worker's record of the asset's outcome (failed or re-queued) with
  // `reason`, written by the store as the worker writes it.
  void record_outcome(const std::string& id, const std::string& outcome,
                      const std::string& reason) const;
  [[nodiscard]] std::optional<std::string> status_of(const std::string& id) const;

 private:
  TempDir m_dir;
  std::string m_db;
};

class ConsoleProcess {
 public:
  ConsoleProcess(const std::string& db, const EnvChanges& env = {},
                 const std::vector<std::string>& args = {});
  ConsoleProcess(const ConsoleProcess&) = delete;
  ConsoleProcess& operator=(const ConsoleProcess&) = delete;
  ~ConsoleProcess();

  [[nodiscard]] int port() const { return m_port; }
  // "127.0.0.1:{port}"
  [[nodiscard]] std::string host() const;
  [[nodiscard]] std::string url() const { return "http://" + host(); }

 private:
  int m_pid = -1;
  int m_out = -1;
  int m_port = 0;
};

class HeldPresence {
 public:
  HeldPresence(const std::string& db, const PresenceRecord& record);
  HeldPresence(const HeldPresence&) = delete;
  HeldPresence& operator=(const HeldPresence&) = delete;
  ~HeldPresence();

 private:
  std::string m_path;
  int m_fd = -1;
};

}  // namespace lorvane::test
