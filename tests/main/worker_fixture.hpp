// The loop's process tests share this fixture: a host database in a fresh
// directory, a scripted station on loopback, image assets stored two levels
// below a project root, and a way to start the real worker against them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/main/worker_process.hpp"
#include "tests/support/host_db.hpp"
#include "tests/support/scripted_station.hpp"

namespace lorvane::test {

class WorkerFixture : public ::testing::Test {
 protected:
  WorkerFixture();

  // Stores a small file at {dir}/project/files/{file_name} and registers it
  // as a pending image asset stamped `updated_at`. Returns its storage path.
  std::string add_asset(const std::string& id,
                        const std::string& updated_at = "2024-05-01T12:00:00Z",
                        const std::string& file_name = "");

  // The worker's environment: this database and station, quick polls, raw
  // image bytes (the files here are not real images), plus `extra`.
  [[nodiscard]] WorkerProcess::Env env(const WorkerProcess::Env& extra = {}) const;
  std::unique_ptr<WorkerProcess> start(const WorkerProcess::Env& extra = {});

  // Station replies for an asset that gets no tags: the caption, an empty
  // object list, no boxes.
  void script_plain_success(const std::string& caption);

  [[nodiscard]] Row ai_row(const std::string& id) const;
  [[nodiscard]] std::size_t segment_count(const std::string& id) const;

  TempDir m_dir;
  std::string m_db;
  ScriptedStation m_station;
};

}  // namespace lorvane::test
