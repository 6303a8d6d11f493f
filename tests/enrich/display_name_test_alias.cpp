// The alias link never lands outside the "named" directory and never
// removes anything outside it, whatever the host's digest, file names or the
// caption hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/enrich/display_name_test_support.hpp"

namespace lorvane::enrich {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

using DisplayNameAlias = DisplayNameTest;

// Every path under the temp directory, relative to it, sorted.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    paths.push_back(entry.path().lexically_relative(root).string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// With a directory "a-dog--" in place, the digest "/../../z" would make the
// link path named/a-dog--/../../z.jpg, which is the project's own z.jpg.
TEST_F(DisplayNameAlias, DigestWithPathCharactersMakesNoLink) {
  const auto project = m_dir.path() / "projects" / "p1";
  fs::create_directories(m_named_dir / "a-dog--");
  std::ofstream(project / "z.jpg") << "the project's own file";
  const std::vector<std::string> before = tree(m_dir.path());
  const std::pair<const char*, const char*> digests[] = {
      {"/../../z", "a-dog--/../../z.jpg"},
      {"/etc/passwd", "a-dog--/etc/pas.jpg"},
      {"../../../../tmp/x", "a-dog--../../...jpg"},
      {"ab/cd/ef", "a-dog--ab/cd/ef.jpg"},
  };
  for (const auto& [digest, name] : digests) {
    m_job.sha256 = digest;
    rename("a dog");
    // The name is only text in the database; no path is made of it.
    EXPECT_EQ(original_name(), name);
  }
  EXPECT_EQ(tree(m_dir.path()), before);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(project / "z.jpg")));
}

TEST_F(DisplayNameAlias, DigestOfDotsStaysAPlainName) {
  m_job.sha256 = "........";
  rename("a dog");
  EXPECT_EQ(original_name(), "a-dog--.........jpg");
  EXPECT_THAT(named_entries(), ElementsAre("a-dog--.........jpg"));
}

// Removal of older aliases looks only at the entries of "named" itself and
// unlinks, so directories, nested entries and link targets survive.
TEST_F(DisplayNameAlias, RemovalStaysInsideNamedDirectory) {
  const auto project = m_dir.path() / "projects" / "p1";
  const auto outside = m_dir.path() / "outside";
  fs::create_directories(m_named_dir / "sub");
  fs::create_directories(outside);
  std::ofstream(project / "a-cat--1a2b3c4d.jpg") << "keep";
  std::ofstream(m_named_dir / "sub" / "a-cat--1a2b3c4d.jpg") << "keep";
  std::ofstream(outside / "target--1a2b3c4d.jpg") << "keep";
  fs::create_directories(m_named_dir / "empty-dir--1a2b3c4d.jpg");
  fs::create_symlink(outside, m_named_dir / "old-link--1a2b3c4d.jpg");
  fs::create_symlink(outside, m_named_dir / "a-dog--1a2b3c4d.jpg");

  rename("a dog");

  EXPECT_TRUE(fs::exists(project / "a-cat--1a2b3c4d.jpg"));
  EXPECT_TRUE(fs::exists(m_named_dir / "sub" / "a-cat--1a2b3c4d.jpg"));
  EXPECT_TRUE(fs::exists(outside / "target--1a2b3c4d.jpg"));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(m_named_dir / "empty-dir--1a2b3c4d.jpg")));
  EXPECT_THAT(named_entries(),
              ElementsAre("a-dog--1a2b3c4d.jpg", "empty-dir--1a2b3c4d.jpg", "sub"));
  EXPECT_EQ(fs::read_symlink(m_named_dir / "a-dog--1a2b3c4d.jpg").string(), *m_job.storage_path);
}

TEST_F(DisplayNameAlias, HostileNamesGiveOnlyAnExtension) {
  m_job.storage_path = (m_files_dir / "photo").string();
  m_job.original_name = "../../../../evil.d/..";
  rename("../../a dog/..");
  EXPECT_EQ(original_name(), "a-dog--1a2b3c4d");
  EXPECT_THAT(named_entries(), ElementsAre("a-dog--1a2b3c4d"));
}

TEST_F(DisplayNameAlias, DanglingLinkAtLinkPathIsReplaced) {
  fs::create_directories(m_named_dir);
  fs::create_symlink(m_dir.path() / "missing", m_named_dir / "a-dog--1a2b3c4d.jpg");
  rename("a dog");
  EXPECT_EQ(fs::read_symlink(m_named_dir / "a-dog--1a2b3c4d.jpg").string(), *m_job.storage_path);
  EXPECT_THAT(tree(m_dir.path() / "projects" / "p1" / "files"), ElementsAre("photo.jpg"));
}

}  // namespace
}  // namespace lorvane::enrich
