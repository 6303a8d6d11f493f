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
// unlinks only this asset's links, so directories, nested entries, links to
// other things and link targets survive.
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
  EXPECT_THAT(named_entries(), ElementsAre("a-dog--1a2b3c4d.jpg", "empty-dir--1a2b3c4d.jpg",
                                           "old-link--1a2b3c4d.jpg", "sub"));
  EXPECT_EQ(fs::read_symlink(m_named_dir / "a-dog--1a2b3c4d.jpg").string(), *m_job.storage_path);
}

// Duplicate uploads share the digest and the extension: only this asset's
// own links of an earlier caption go, and links that point nowhere any more.
TEST_F(DisplayNameAlias, CleanUpRemovesOnlyThisAssetsOwnOrDanglingLinks) {
  fs::create_directories(m_named_dir);
  const auto duplicate = m_files_dir / "duplicate.jpg";
  std::ofstream(duplicate) << "jpeg bytes";
  fs::create_symlink(duplicate, m_named_dir / "the-duplicate--1a2b3c4d.jpg");
  fs::create_symlink(*m_job.storage_path, m_named_dir / "a-cat--1a2b3c4d.jpg");
  fs::create_symlink(m_files_dir / "moved-away.jpg", m_named_dir / "a-bird--1a2b3c4d.jpg");
  fs::create_symlink("../files/photo.jpg", m_named_dir / "relative--1a2b3c4d.jpg");
  std::ofstream(m_named_dir / "my-notes--1a2b3c4d.jpg") << "the user's own file";
  fs::create_symlink(m_named_dir / "my-notes--1a2b3c4d.jpg",
                     m_named_dir / "to-notes--1a2b3c4d.jpg");

  rename("a dog");

  EXPECT_THAT(named_entries(),
              ElementsAre("a-dog--1a2b3c4d.jpg", "my-notes--1a2b3c4d.jpg", "relative--1a2b3c4d.jpg",
                          "the-duplicate--1a2b3c4d.jpg", "to-notes--1a2b3c4d.jpg"));
  EXPECT_EQ(fs::read_symlink(m_named_dir / "the-duplicate--1a2b3c4d.jpg"), duplicate);
  EXPECT_TRUE(fs::exists(duplicate));
  // The duplicate's own clean-up leaves this asset's new link alone.
  m_job.storage_path = duplicate.string();
  rename("a duplicate");
  EXPECT_THAT(named_entries(), ElementsAre("a-dog--1a2b3c4d.jpg", "a-duplicate--1a2b3c4d.jpg",
                                           "my-notes--1a2b3c4d.jpg", "relative--1a2b3c4d.jpg",
                                           "to-notes--1a2b3c4d.jpg"));
}

// Hosts that store equal uploads once give several assets one stored file
// and one digest. Each asset's clean-up keeps the others' current aliases,
// whatever order they come in, and still removes its own earlier alias.
TEST_F(DisplayNameAlias, AssetsSharingOneStoredFileKeepEachOthersAliases) {
  const std::vector<std::pair<std::string, std::string>> assets = {
      {"a1", "a dog"}, {"a2", "a cat"}, {"a3", "a bird"}};
  for (const auto& [id, caption] : assets) {
    if (id != "a1") {
      test::insert_asset(m_db_path, {.id = id,
                                     .original_name = "upload.jpg",
                                     .storage_path = m_job.storage_path,
                                     .sha256 = m_job.sha256});
    }
  }
  const auto process = [&](const std::string& id, const std::string& caption) {
    m_job.asset_id = id;
    rename(caption);
  };
  for (const auto& [id, caption] : assets) {
    process(id, caption);
  }
  process("a2", "a cat again");
  process("a1", "a dog");

  EXPECT_THAT(named_entries(), ElementsAre("a-bird--1a2b3c4d.jpg", "a-cat-again--1a2b3c4d.jpg",
                                           "a-dog--1a2b3c4d.jpg"));
  for (const auto& name : named_entries()) {
    EXPECT_TRUE(fs::equivalent(m_named_dir / name, m_files_dir / "photo.jpg")) << name;
  }
}

// A relative stored path is read from the working directory; its alias
// reaches that same file from the "named" directory, and a later clean-up
// does not take it for a dangling link.
TEST_F(DisplayNameAlias, RelativeStoredPathGivesALinkToTheFileRead) {
  struct Case {
    fs::path cwd;
    std::string storage_path;
    fs::path named;
  };
  const fs::path project = m_dir.path() / "projects" / "p1";
  const Case cases[] = {
      {m_dir.path(), "projects/p1/files/photo.jpg", project / "named"},
      {m_dir.path(), "./projects//p1/files/photo.jpg", project / "named"},
      {project, "files/photo.jpg", project / "named"},
      {m_files_dir, "photo.jpg", m_files_dir / "named"},
      {m_files_dir / "named", "../photo.jpg", m_files_dir / "named" / "named"},
  };
  const auto old_cwd = fs::current_path();
  for (const auto& c : cases) {
    fs::create_directories(c.cwd);
    fs::current_path(c.cwd);
    m_job.storage_path = c.storage_path;
    try {
      rename("a dog");
      rename("a dog on a sofa");
    } catch (...) {
      fs::current_path(old_cwd);
      throw;
    }
    fs::current_path(old_cwd);
    EXPECT_FALSE(fs::is_symlink(c.named / "a-dog--1a2b3c4d.jpg")) << c.storage_path;
    const auto link = c.named / "a-dog-on-a-sofa--1a2b3c4d.jpg";
    ASSERT_TRUE(fs::is_symlink(link)) << c.storage_path;
    EXPECT_TRUE(fs::equivalent(link, m_files_dir / "photo.jpg")) << c.storage_path;
    fs::remove_all(c.named);
  }
}

// A "named" that is a link is not followed: nothing in the folder it points
// at is removed or made, and the link stays.
TEST_F(DisplayNameAlias, NamedThatIsALinkMakesNoAlias) {
  const auto elsewhere = m_dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "a-cat--1a2b3c4d.jpg") << "keep";
  fs::create_symlink(*m_job.storage_path, elsewhere / "a-bird--1a2b3c4d.jpg");
  fs::create_directory_symlink(elsewhere, m_named_dir);
  const std::vector<std::string> before = tree(elsewhere);

  testing::internal::CaptureStderr();
  rename("a dog");
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(original_name(), "a-dog--1a2b3c4d.jpg");
  EXPECT_EQ(tree(elsewhere), before);
  EXPECT_EQ(fs::read_symlink(m_named_dir), elsewhere);
  EXPECT_EQ(err, "[worker] no named alias: " + m_named_dir.string() +
                     " is a symbolic link; it is left as it is\n");
  // A dangling link there is not followed either: nothing is made at its target.
  fs::remove(m_named_dir);
  fs::create_directory_symlink(m_dir.path() / "not-yet", m_named_dir);
  testing::internal::CaptureStderr();
  rename("a dog");
  EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("is a symbolic link"));
  EXPECT_FALSE(fs::exists(m_dir.path() / "not-yet"));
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
