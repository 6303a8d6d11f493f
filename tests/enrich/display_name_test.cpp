/*
 * Tests the display-name step, through the DisplayNameTest fixture's rename helper and direct
 * calls to plan_display_name and maybe_rename_asset. The plan comes first, outside any
 * transaction, and asks the provider for a title only in query mode with names on; the rename then
 * writes a slug of the title or caption with a suffix and the stored file's extension as the
 * asset's original_name, and makes a symbolic link in the project's named directory that leads to
 * the stored file. The cases cover the suffix from the digest or the asset id, which older entries
 * are removed or kept, the off switches, provider failures, and how rollback and refused updates
 * treat the name and the link.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tests/enrich/display_name_test_support.hpp"
#include "worker/store/asset_store.hpp"
#include "worker/store/transaction.hpp"

namespace lorvane::enrich {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::ThrowsMessage;

using DisplayName = DisplayNameTest;

TEST_F(DisplayName, CaptionGivesNameAndAliasLink) {
  // The caption is lower-cased, each run of other characters becomes one dash and trailing
  // punctuation is dropped, then "--", the digest part 1a2b3c4d and the stored extension follow.
  rename("A dog on a red sofa.");
  EXPECT_EQ(original_name(), "a-dog-on-a-red-sofa--1a2b3c4d.jpg");
  const auto link = m_named_dir / "a-dog-on-a-red-sofa--1a2b3c4d.jpg";
  ASSERT_TRUE(fs::is_symlink(link));
  // The link's target is the stored path exactly as the job holds it; the stored file itself is
  // not moved or renamed.
  EXPECT_EQ(fs::read_symlink(link).string(), *m_job.storage_path);
  EXPECT_TRUE(fs::is_regular_file(m_files_dir / "photo.jpg"));
  // Caption mode never asks the provider.
  EXPECT_THAT(m_provider.questions, IsEmpty());
}

TEST_F(DisplayName, LongTitleIsCutAndMayMeetTheDigestDashes) {
  // The slug is 63 a's then "-and-more-words"; cut to 64 characters it keeps one trailing dash,
  // which meets the "--" before the digest and gives three dashes.
  rename(std::string(63, 'a') + " and more words");
  const std::string expected = std::string(63, 'a') + "---1a2b3c4d.jpg";
  EXPECT_EQ(original_name(), expected);
  EXPECT_TRUE(fs::is_symlink(m_named_dir / expected));
}

TEST_F(DisplayName, WithoutDigestNoOlderAliasIsRemoved) {
  // With no digest there is no suffix that ties an older alias to this asset, so a-cat.jpg and
  // a-cat--.jpg both stay.
  m_job.sha256 = std::nullopt;
  fs::create_directories(m_named_dir);
  std::ofstream(m_named_dir / "a-cat.jpg") << "";
  std::ofstream(m_named_dir / "a-cat--.jpg") << "";
  rename("a dog");
  EXPECT_EQ(original_name(), "a-dog.jpg");
  EXPECT_THAT(named_entries(), ElementsAre("a-cat--.jpg", "a-cat.jpg", "a-dog.jpg"));
}

TEST_F(DisplayName, WithoutExtensionNoOlderAliasIsRemoved) {
  // A stored file without extension gives a name without one, and the older alias carrying this
  // digest is still kept.
  m_job.storage_path = (m_files_dir / "photo").string();
  m_job.original_name = "photo";
  fs::create_directories(m_named_dir);
  std::ofstream(m_named_dir / "a-cat--1a2b3c4d") << "";
  rename("a dog");
  EXPECT_EQ(original_name(), "a-dog--1a2b3c4d");
  EXPECT_THAT(named_entries(), ElementsAre("a-cat--1a2b3c4d", "a-dog--1a2b3c4d"));
}

TEST_F(DisplayName, NewCaptionReplacesOnlyThisAssetsOlderAlias) {
  rename("a cat");
  // Each extra entry differs from this asset's old link in one way: another digest, another
  // extension on a regular file, and a directory; all three stay, while the link
  // a-cat--1a2b3c4d.jpg from the first rename is removed.
  fs::create_symlink("/elsewhere/other.jpg", m_named_dir / "a-cat--99999999.jpg");
  std::ofstream(m_named_dir / "a-cat--1a2b3c4d.png") << "";
  fs::create_directories(m_named_dir / "kept-dir--1a2b3c4d.jpg");
  rename("a dog");
  EXPECT_EQ(original_name(), "a-dog--1a2b3c4d.jpg");
  EXPECT_THAT(named_entries(), ElementsAre("a-cat--1a2b3c4d.png", "a-cat--99999999.jpg",
                                           "a-dog--1a2b3c4d.jpg", "kept-dir--1a2b3c4d.jpg"));
  // Processing again with the same caption keeps the one link.
  rename("a dog");
  // Renaming to the same name leaves the link in place instead of removing it as an older alias.
  EXPECT_TRUE(fs::is_symlink(m_named_dir / "a-dog--1a2b3c4d.jpg"));
}

TEST_F(DisplayName, ExistingLinkAtLinkPathIsReplacedAndAFileKept) {
  fs::create_directories(m_named_dir);
  // Another asset's link of the same name gives way: the later one wins.
  fs::create_symlink(m_files_dir / "other.jpg", m_named_dir / "a-dog--1a2b3c4d.jpg");
  // The link at the path leads to another asset's existing file, yet it is replaced: the later
  // asset wins.
  std::ofstream(m_files_dir / "other.jpg") << "the other asset";
  rename("a dog");
  EXPECT_EQ(fs::read_symlink(m_named_dir / "a-dog--1a2b3c4d.jpg").string(), *m_job.storage_path);
  // A file of the user's is no link of the worker's: it stays, and no link is made.
  fs::remove(m_named_dir / "a-dog--1a2b3c4d.jpg");
  std::ofstream(m_named_dir / "a-dog--1a2b3c4d.jpg") << "the user's own";
  rename("a dog");
  EXPECT_EQ(original_name(), "a-dog--1a2b3c4d.jpg");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(m_named_dir / "a-dog--1a2b3c4d.jpg")));
}

// Without a digest, assets with their own files and one caption: each name
// leads to its own asset's file, the first asset's name stays its own, and
// assets that share one stored file still share one name and one link.
TEST_F(DisplayName, WithoutDigestNoNameLeadsToAnotherAssetsFile) {
  // Clearing the digest in both the job and the table makes every asset use the asset-id suffix
  // instead.
  m_job.sha256 = std::nullopt;
  test::execute_sql(m_db_path, "UPDATE assets SET sha256 = NULL");
  const auto job_for = [&](const std::string& id, const std::string& file) {
    std::ofstream(m_files_dir / file) << "bytes of " << id;
    // Each extra asset gets its own stored file, except the one that reuses photo.jpg below.
    test::insert_asset(m_db_path, {.id = id,
                                   .original_name = file,
                                   .storage_path = (m_files_dir / file).string(),
                                   .sha256 = std::nullopt});
    store::Job job = m_job;
    job.asset_id = id;
    job.original_name = file;
    job.storage_path = (m_files_dir / file).string();
    return job;
  };
  const auto name_of = [&](const std::string& id) {
    return *test::query_row(m_db_path, "SELECT original_name FROM assets WHERE id = '" + id + "'")
                ->at("original_name");
  };
  const auto rename_job = [&](const store::Job& job) {
    const NamePlan plan = plan_display_name(m_settings, m_provider, job, m_payloads);
    auto con = store::connect(m_db_path);
    maybe_rename_asset(con, job, "a dog", plan, m_settings);
  };
  // canonical follows the link, so the file name it yields shows which stored file a name reaches.
  const auto leads_to = [&](const std::string& name) {
    return fs::canonical(m_named_dir / name).filename().string();
  };

  const store::Job second = job_for("upload-0002", "second.jpg");
  const store::Job third = job_for("upload-0003", "third.jpg");
  const store::Job sharing = job_for("a9", "photo.jpg");  // the first asset's file
  rename("a dog");
  rename_job(second);
  rename_job(third);
  rename_job(sharing);
  // The first asset takes the bare a-dog.jpg; upload-0002 takes the id's first eight characters,
  // upload-0; upload-0003 would take the same eight, so it falls back to its whole id; a9 shares
  // photo.jpg, so it shares a-dog.jpg and its link.
  EXPECT_EQ(original_name(), "a-dog.jpg");
  EXPECT_EQ(name_of("upload-0002"), "a-dog--upload-0.jpg");
  EXPECT_EQ(name_of("upload-0003"), "a-dog--upload-0003.jpg");  // its first characters were taken
  EXPECT_EQ(name_of("a9"), "a-dog.jpg");
  EXPECT_THAT(named_entries(),
              ElementsAre("a-dog--upload-0.jpg", "a-dog--upload-0003.jpg", "a-dog.jpg"));
  EXPECT_EQ(leads_to("a-dog.jpg"), "photo.jpg");
  EXPECT_EQ(leads_to("a-dog--upload-0.jpg"), "second.jpg");
  EXPECT_EQ(leads_to("a-dog--upload-0003.jpg"), "third.jpg");

  // Processed again, in another order: every name stays.
  rename_job(third);
  // Each existing link already leads to its own asset's file, so no name moves when the order
  // changes.
  rename_job(second);
  rename("a dog");
  EXPECT_EQ(original_name(), "a-dog.jpg");
  EXPECT_EQ(name_of("upload-0002"), "a-dog--upload-0.jpg");
  EXPECT_EQ(name_of("upload-0003"), "a-dog--upload-0003.jpg");
  EXPECT_EQ(leads_to("a-dog.jpg"), "photo.jpg");

  // A link that leads nowhere any more is no other asset's: it is replaced.
  fs::remove(m_files_dir / "photo.jpg");
  // With photo.jpg gone the a-dog.jpg link dangles, so upload-0003 takes the bare name and the
  // link now leads to third.jpg.
  rename_job(third);
  EXPECT_EQ(name_of("upload-0003"), "a-dog.jpg");
  EXPECT_EQ(leads_to("a-dog.jpg"), "third.jpg");
}

TEST_F(DisplayName, ExistingDirectoryAtLinkPathIsLeftAlone) {
  // A directory at the link path is left untouched and raises nothing, but the name is still
  // written.
  fs::create_directories(m_named_dir / "a-dog--1a2b3c4d.jpg");
  EXPECT_NO_THROW(rename("a dog"));
  EXPECT_EQ(original_name(), "a-dog--1a2b3c4d.jpg");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(m_named_dir / "a-dog--1a2b3c4d.jpg")));
}

TEST_F(DisplayName, UncreatableNamedDirectoryIsSilent) {
  // A regular file where the named directory should be makes that directory uncreatable; the step
  // raises nothing and still writes the name.
  std::ofstream(m_dir.path() / "projects" / "p1" / "named") << "a file, not a directory";
  EXPECT_NO_THROW(rename("a dog"));
  EXPECT_EQ(original_name(), "a-dog--1a2b3c4d.jpg");
}

// A bare file name has no project directories above it: the alias goes to
// "named" in the working directory, and its target reaches the file the
// worker read from there.
TEST_F(DisplayName, BareFileNameUsesWorkingDirectory) {
  const auto old_cwd = fs::current_path();
  // The working directory is changed only for the call and put back on both normal exit and
  // exception, since later tests use relative paths.
  fs::current_path(m_dir.path());
  std::ofstream(m_dir.path() / "photo.jpg") << "jpeg bytes";
  m_job.storage_path = "photo.jpg";
  try {
    rename("a dog");
  } catch (...) {
    fs::current_path(old_cwd);
    throw;
  }
  fs::current_path(old_cwd);
  const auto link = m_dir.path() / "named" / "a-dog--1a2b3c4d.jpg";
  ASSERT_TRUE(fs::is_symlink(link));
  // The link lives in named/ one level below the file, so its relative target climbs with "../".
  EXPECT_EQ(fs::read_symlink(link).string(), "../photo.jpg");
  EXPECT_TRUE(fs::equivalent(link, m_dir.path() / "photo.jpg"));
}

// A null generate or alias leaves that variable unset; named and linked are the expected outcomes.
struct SwitchCase {
  const char* generate;
  const char* alias;
  bool named;
  bool linked;
};

TEST_F(DisplayName, OffSwitches) {
  // LORVANE_GENERATE_NAMES is turned off only by "0", "false" or "False", and then no link is made
  // even with alias set to "1"; LORVANE_CREATE_NAMED_ALIAS is turned off by the same three words,
  // which keep the name and drop the link, while "no" keeps both.
  const SwitchCase cases[] = {
      {"0", nullptr, false, false},
      {"false", nullptr, false, false},
      {"False", "1", false, false},
      {"FALSE", nullptr, true, true},
      {"no", nullptr, true, true},
      {"off", nullptr, true, true},
      {"", "", true, true},
      {nullptr, "0", true, false},
      {nullptr, "false", true, false},
      {nullptr, "False", true, false},
      {nullptr, "no", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("generate=") + (c.generate ? c.generate : "<unset>") +
                 " alias=" + (c.alias ? c.alias : "<unset>"));
    // Each case resets the name, the named directory and the settings, so no case sees another's
    // result.
    test::execute_sql(m_db_path, "UPDATE assets SET original_name = 'photo.jpg'");
    fs::remove_all(m_named_dir);
    m_settings = MapSettings();
    if (c.generate != nullptr) {
      m_settings.set("LORVANE_GENERATE_NAMES", c.generate);
    }
    if (c.alias != nullptr) {
      m_settings.set("LORVANE_CREATE_NAMED_ALIAS", c.alias);
    }
    rename("a dog");
    EXPECT_EQ(original_name(), c.named ? "a-dog--1a2b3c4d.jpg" : "photo.jpg");
    EXPECT_EQ(fs::exists(m_named_dir), c.linked);
  }
}

TEST_F(DisplayName, NothingToNameWritesNothing) {
  // Empty, blank, punctuation-only and non-ASCII-only captions leave nothing for the slug, so the
  // name stays and no directory is made.
  for (const char* caption : {"", "   ", "!!! ...", "\xc3\xa9\xc3\xa8"}) {
    rename(caption);
    EXPECT_EQ(original_name(), "photo.jpg") << caption;
  }
  EXPECT_FALSE(fs::exists(m_named_dir));
}

TEST_F(DisplayName, QueryModeAsksTheTitleQuestion) {
  // The mode matches in any case; the answer is trimmed and slugged, and the question goes out
  // with the stored path.
  m_settings.set("LORVANE_NAME_MODE", "QUERY");
  m_provider.answer = "  Sunset Over Hills \n";
  rename("a dog");
  EXPECT_EQ(original_name(), "sunset-over-hills--1a2b3c4d.jpg");
  ASSERT_EQ(m_provider.questions.size(), 1u);
  EXPECT_EQ(m_provider.questions[0].first, *m_job.storage_path);
  EXPECT_EQ(m_provider.questions[0].second,
            "Give a short descriptive title for this image suitable as a filename. Respond with "
            "ONLY the title words (no punctuation, no quotes), max 6 words.");
}

TEST_F(DisplayName, FailedOrEmptyTitleFallsBackToCaption) {
  m_settings.set("LORVANE_NAME_MODE", "query");
  // A provider error, any other exception and a blank answer all fall back to the caption; the
  // question is still asked each time, giving three in total.
  const std::function<void()> failures[] = {
      [] { throw ProviderError("query is not implemented"); },
      [] { throw std::runtime_error("Expecting value: offset 0"); },
      nullptr,  // answers "   "
  };
  m_provider.answer = "   ";
  for (const auto& failure : failures) {
    m_provider.fail = failure;
    test::execute_sql(m_db_path, "UPDATE assets SET original_name = 'photo.jpg'");
    rename("a dog");
    EXPECT_EQ(original_name(), "a-dog--1a2b3c4d.jpg");
  }
  EXPECT_EQ(m_provider.questions.size(), 3u);
}

TEST_F(DisplayName, OtherModesUseTheCaption) {
  // Only the mode word itself in any case means query: an empty value, surrounding spaces or other
  // text all mean caption.
  for (const char* mode : {"caption", "", " query", "query ", "anything"}) {
    m_settings.set("LORVANE_NAME_MODE", mode);
    m_provider.answer = "a title";
    rename("a dog");
    EXPECT_EQ(original_name(), "a-dog--1a2b3c4d.jpg") << mode;
  }
  EXPECT_THAT(m_provider.questions, IsEmpty());
}

// The title question comes before the results transaction and is asked
// only in query mode with names on; its answer is what the step then uses.
TEST_F(DisplayName, PlanAsksTheTitleBeforeAnyWrite) {
  m_settings.set("LORVANE_NAME_MODE", "query");
  m_provider.answer = " Sunset ";
  // Planning writes nothing: the name is unchanged and no directory exists, while title_answer
  // holds the trimmed answer.
  const NamePlan plan = plan_display_name(m_settings, m_provider, m_job, m_payloads);
  EXPECT_TRUE(plan.generate);
  EXPECT_EQ(plan.title_answer, "Sunset");
  EXPECT_EQ(m_provider.questions.size(), 1u);
  EXPECT_EQ(original_name(), "photo.jpg");
  EXPECT_FALSE(fs::exists(m_named_dir));

  m_settings.set("LORVANE_GENERATE_NAMES", "0");
  // With names off the plan skips the question, so the count stays at one.
  const NamePlan off = plan_display_name(m_settings, m_provider, m_job, m_payloads);
  EXPECT_FALSE(off.generate);
  EXPECT_EQ(m_provider.questions.size(), 1u);
}

// The name is part of the results transaction; the link is not.
TEST_F(DisplayName, RollbackRestoresNameButLinkStays) {
  auto con = store::connect(m_db_path);
  const NamePlan plan = plan_display_name(m_settings, m_provider, m_job, m_payloads);
  {
    // The transaction leaves scope without a commit, and the name write is undone with it, while
    // the link already made on disk remains.
    store::Transaction transaction(con);
    store::write_results(con, "a1", "a dog", {"dog"}, store::AssetStatus::done, "m");
    maybe_rename_asset(con, m_job, "a dog", plan, m_settings);
  }
  EXPECT_EQ(original_name(), "photo.jpg");
  EXPECT_TRUE(fs::is_symlink(m_named_dir / "a-dog--1a2b3c4d.jpg"));
}

TEST_F(DisplayName, RefusedUpdatePropagatesAndMakesNoLink) {
  // The trigger aborts any change of the name; the database error propagates, and since no link
  // exists afterwards, the update comes before the link.
  test::execute_sql(m_db_path,
                    "CREATE TRIGGER frozen BEFORE UPDATE OF original_name ON assets"
                    " BEGIN SELECT RAISE(ABORT, 'names are frozen'); END");
  EXPECT_THAT([&] { rename("a dog"); },
              ThrowsMessage<std::runtime_error>(HasSubstr("names are frozen")));
  EXPECT_FALSE(fs::exists(m_named_dir));
}

TEST_F(DisplayName, AssetGoneStillGetsAlias) {
  // asset_ai rows are removed before assets; the rename then updates no row without error and
  // still makes the alias.
  test::execute_sql(m_db_path, "DELETE FROM asset_ai; DELETE FROM assets");
  EXPECT_NO_THROW(rename("a dog"));
  EXPECT_TRUE(fs::is_symlink(m_named_dir / "a-dog--1a2b3c4d.jpg"));
}

}  // namespace
}  // namespace lorvane::enrich
