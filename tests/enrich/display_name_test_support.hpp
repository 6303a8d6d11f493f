// Set-up shared by the display-name tests: a host database in a temp
// directory, a project laid out as projects/p1/files/photo.jpg, the asset's
// Job, a provider whose title answer the test scripts, and the settings,
// none set unless a test sets them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/host_db.hpp"
#include "worker/common/settings_source.hpp"
#include "worker/enrich/display_name.hpp"
#include "worker/providers/image_payload_reuse.hpp"

namespace lorvane::enrich {

// Answers the title question with `answer`, or runs `fail` to throw.
class TitleProvider : public LorvaneProvider {
 public:
  std::string query(const std::string& image_path, const std::string& question,
                    PayloadReuse&) override {
    questions.push_back({image_path, question});
    if (fail) {
      fail();
    }
    return answer;
  }

  std::string answer;
  std::function<void()> fail;
  std::vector<std::pair<std::string, std::string>> questions;
};

class DisplayNameTest : public testing::Test {
 protected:
  void SetUp() override {
    test::create_host_database(m_db_path);
    std::filesystem::create_directories(m_files_dir);
    std::ofstream(m_files_dir / "photo.jpg") << "jpeg bytes";
    test::insert_asset(m_db_path, {.id = "a1",
                                   .original_name = "photo.jpg",
                                   .storage_path = m_job.storage_path,
                                   .sha256 = m_job.sha256});
  }

  // Both parts of the step, as the worker runs them around the results
  // transaction (here with no transaction: each write commits at once).
  void rename(const std::string& caption) {
    const NamePlan plan = plan_display_name(m_settings, m_provider, m_job, m_payloads);
    auto con = store::connect(m_db_path);
    maybe_rename_asset(con, m_job, caption, plan, m_settings);
  }

  [[nodiscard]] test::Text original_name() const {
    return test::query_row(m_db_path, "SELECT original_name FROM assets WHERE id = 'a1'")
        ->at("original_name");
  }

  // Entry names of the "named" directory, sorted.
  [[nodiscard]] std::vector<std::string> named_entries() const {
    std::vector<std::string> names;
    if (std::filesystem::is_directory(m_named_dir)) {
      for (const auto& entry : std::filesystem::directory_iterator(m_named_dir)) {
        names.push_back(entry.path().filename().string());
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  MapSettings m_settings;
  test::TempDir m_dir;
  std::string m_db_path = m_dir.file("host.sqlite3");
  std::filesystem::path m_files_dir = m_dir.path() / "projects" / "p1" / "files";
  std::filesystem::path m_named_dir = m_dir.path() / "projects" / "p1" / "named";
  store::Job m_job{"a1",
                   "project-1",
                   "photo.jpg",
                   "image/jpeg",
                   (m_files_dir / "photo.jpg").string(),
                   "/files/photo.jpg",
                   "1a2b3c4d5e6f7788"};
  TitleProvider m_provider;
  PayloadReuse m_payloads;
};

}  // namespace lorvane::enrich
