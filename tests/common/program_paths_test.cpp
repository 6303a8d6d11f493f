/*
 * Tests repo_root_from_here and default_db_path, which take the repository root to be the
 * directory two levels above the program path as given and put the default database at
 * data/lorvane.sqlite3 under that root. The path is normalised lexically, a relative path is taken
 * against the current directory, symbolic links along it are left as written, and a bare program
 * name is looked up on the PATH from the settings passed in. The file-system tests build their
 * tree in a per-process directory under the temporary directory and remove it at the end.
 */
#include "worker/common/program_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace lorvane {
namespace {

namespace fs = std::filesystem;

TEST(ProgramPaths, RepositoryRootIsTwoLevelsAboveTheExecutableAsInvoked) {
  const MapSettings environment;
  EXPECT_EQ(repo_root_from_here("/opt/lorvane/bin/lorvane-worker", environment), "/opt/lorvane");
  // "." and ".." are collapsed without touching the disk: bin/../bin/. is just bin, so the root is
  // still /opt/lorvane.
  EXPECT_EQ(repo_root_from_here("/opt/lorvane/bin/../bin/./lorvane-worker", environment),
            "/opt/lorvane");
  const std::string cwd = fs::current_path().string();
  // A relative program path is anchored at the working directory: cwd/bin/lorvane-worker gives
  // cwd.
  EXPECT_EQ(repo_root_from_here("bin/lorvane-worker", environment), cwd);
  EXPECT_EQ(default_db_path("/opt/lorvane/bin/lorvane-worker", environment),
            "/opt/lorvane/data/lorvane.sqlite3");
  // With the program in /bin the root is "/" itself, so the database sits at /data.
  EXPECT_EQ(default_db_path("/bin/lorvane-worker", environment), "/data/lorvane.sqlite3");
}

TEST(ProgramPaths, LinksOnTheWayAreNotResolved) {
  // repo/bin is a link to a build's programs elsewhere.
  const fs::path dir = fs::temp_directory_path() / ("program-paths-" + std::to_string(::getpid()));
  fs::create_directories(dir / "build" / "bin");
  fs::create_directories(dir / "repo");
  fs::create_directory_symlink(dir / "build" / "bin", dir / "repo" / "bin");

  // Resolving repo/bin would lead to build/bin and give build/data; keeping the link as written
  // gives the repo the program was called through.
  EXPECT_EQ(default_db_path((dir / "repo" / "bin" / "lorvane-worker").string(), MapSettings()),
            (dir / "repo" / "data" / "lorvane.sqlite3").string());
  fs::remove_all(dir);
}

TEST(ProgramPaths, BareNameIsLookedUpOnThePathGiven) {
  const fs::path dir = fs::temp_directory_path() / ("program-paths-" + std::to_string(::getpid()));
  fs::create_directories(dir / "empty");
  fs::create_directories(dir / "repo" / "bin");
  const fs::path program = dir / "repo" / "bin" / "lorvane-status";
  std::ofstream(program) << "#!/bin/sh\n";
  // owner_all sets the execute bit, so the script is a runnable program for the PATH lookup.
  fs::permissions(program, fs::perms::owner_all);
  // The first PATH entry holds no such program, so the lookup has to go on to the second entry.
  const MapSettings environment(
      {{"PATH", (dir / "empty").string() + ":" + (dir / "repo" / "bin").string()}});

  EXPECT_EQ(repo_root_from_here("lorvane-status", environment), (dir / "repo").string());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace lorvane
