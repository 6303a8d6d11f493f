/*
 * Checks the path helpers. The repository root is two directories above the worker executable,
 * with dot segments normalised and relative paths resolved against the current directory. The
 * default database sits under the root's data folder.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "worker/main/startup.hpp"

namespace lorvane {
namespace {

TEST(Startup, RepositoryRootIsTwoLevelsAboveTheExecutable) {
  EXPECT_EQ(repo_root_from_here("/opt/lorvane/bin/lorvane-worker"), "/opt/lorvane");
  EXPECT_EQ(repo_root_from_here("/opt/lorvane/bin/../bin/./lorvane-worker"), "/opt/lorvane");
  std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(repo_root_from_here("bin/lorvane-worker"), cwd);
  EXPECT_EQ(default_db_path("/opt/lorvane/bin/lorvane-worker"), "/opt/lorvane/data/lorvane.sqlite3");
  EXPECT_EQ(default_db_path("/bin/lorvane-worker"), "/data/lorvane.sqlite3");
}

}  // namespace
}  // namespace lorvane
