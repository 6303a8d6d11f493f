/*
 * Tests how a failing step is labelled and reported. at_step runs a callable and rethrows an
 * ordinary exception as a StepFailure naming the step and its subject. An inner StepFailure, an
 * Interrupted, or any failure while an interrupt is pending passes through unchanged. fatal_text
 * turns a failure into lines prefixed with the program name. fatal_hints picks hints from the
 * database message, the step's path and the kind of file found there, or from the setting named in
 * the step.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/host_db.hpp"
#include "worker/common/interrupt.hpp"
#include "worker/main/fatal_message.hpp"
#include "worker/main/fatal_step.hpp"

namespace lorvane {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Runs the step with a callable that throws a runtime_error and returns the StepFailure that
// at_step made of it; the trailing logic_error makes a test fail loudly if at_step let the error
// through unwrapped.
StepFailure failure_of(const Step& step, const std::string& message) {
  try {
    at_step(step, [&] { throw std::runtime_error(message); });
  } catch (const StepFailure& failure) {
    return failure;
  }
  throw std::logic_error("no StepFailure");
}

TEST(FatalStep, WrapsAnOrdinaryFailureWithItsMessageVerbatim) {
  const StepFailure failure =
      failure_of(database_step("the job query", "/srv/db"), "no such table: assets");
  // what() reads "name (subject): message", while message() keeps the thrown text unchanged.
  EXPECT_STREQ(failure.what(), "the job query (/srv/db): no such table: assets");
  EXPECT_EQ(failure.message(), "no such table: assets");
  // When nothing throws, at_step hands back the callable's own result.
  EXPECT_EQ(at_step(setting_step("x", "y"), [] { return 7; }), 7);
}

TEST(FatalStep, LeavesInnerStepsAndInterruptsAlone) {
  const auto inner = [] {
    at_step(setting_step("inner", "A"), [] { throw std::runtime_error("boom"); });
  };
  try {
    // The inner step's StepFailure crosses the outer at_step untouched, so the report names the
    // innermost step.
    at_step(setting_step("outer", "B"), inner);
    FAIL() << "nothing thrown";
  } catch (const StepFailure& failure) {
    EXPECT_EQ(failure.step().name, "inner");
  }
  EXPECT_THROW(at_step(setting_step("outer", "B"), [] { throw Interrupted{2}; }), Interrupted);
  // Once an interrupt is requested with signal 15, even an ordinary runtime_error is rethrown as
  // it stands.
  request_interrupt(15);
  EXPECT_THROW(at_step(setting_step("outer", "B"), [] { throw std::runtime_error("interrupted"); }),
               std::runtime_error);
  // EXPECT_THROW above only proves something runtime_error-like escaped; catching StepFailure
  // first here shows it was not relabelled.
  try {
    at_step(setting_step("outer", "B"), [] { throw std::runtime_error("interrupted"); });
  } catch (const StepFailure&) {
    ADD_FAILURE() << "a failure during an interrupt was labelled";
  } catch (const std::runtime_error&) {
  }
  // Clears the pending interrupt so it cannot leak into later tests.
  reset_interrupt_for_tests();
}

TEST(FatalMessage, NamesProgramStepAndSubjectThenTheHints) {
  test::TempDir dir;
  const std::string path = dir.file("typo.sqlite3");
  // The third argument marks the database as created by this pass; no file is written at the path,
  // which is why the "no file" hint also appears.
  const StepFailure failure =
      failure_of(database_step("the job query", path, true), "no such table: assets");
  // The first line carries step, subject and message; each hint follows on its own line as
  // "program: hint: ...".
  const std::string text = fatal_text("lorvane-worker", failure);
  EXPECT_THAT(text, testing::StartsWith("lorvane-worker: the job query (" + path +
                                        "): no such table: assets\n"
                                        "lorvane-worker: hint: " +
                                        path + " has no assets table"));
  EXPECT_THAT(text, HasSubstr("lorvane-worker: hint: There was no file at " + path));
  // A plain exception gets a single line and no hints.
  EXPECT_EQ(fatal_text("lorvane-worker", std::runtime_error("boom")), "lorvane-worker: boom\n");
}

TEST(FatalMessage, HintsForCommonDatabaseCauses) {
  test::TempDir dir;
  const std::string existing = dir.file("host.sqlite3");
  // Writes an empty file so that the path exists as a regular file.
  std::ofstream(existing) << "";
  std::filesystem::create_directories(dir.path() / "folder.sqlite3");
  const std::string pipe = dir.file("pipe.sqlite3");
  // A named pipe, used to check hints that name the kind of file found at the path.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string message;
    bool created;
    std::string hint;
  };
  // Each case gives the path, the database message, the created flag and a piece of text the
  // single hint must contain.
  const Case cases[] = {
      {existing, "no such table: asset_search", false, "has no asset_search table"},
      {dir.file("no/such/dir/db"), "unable to open database file", false,
       "folder " + dir.file("no/such/dir") + " does not exist"},
      {dir.file("folder.sqlite3"), "unable to open database file", false,
       "is a folder, not a database file"},
      {existing, "file is not a database", false, "not an SQLite database file"},
      {existing, "database is locked", false, "for more than 5 seconds"},
      {existing, "attempt to write a readonly database", false,
       "needs write access to " + existing},
      {existing, "database or disk is full", false, "is full"},
      {existing, "disk I/O error", false,
       "could not read or write " + existing + " or its journal"},
      {"", "no such table: assets", false, "LORVANE_DB_PATH is set but empty"},
      // A device or a named pipe: what it is, not a failing disk.
      {"/dev/null", "disk I/O error", false,
       "/dev/null is a character device, not a database file"},
      {pipe, "disk I/O error", false, pipe + " is a named pipe, not a database file"},
      {pipe, "file is not a database", false, pipe + " is a named pipe, not a database file"},
  };
  for (const auto& c : cases) {
    const auto hints =
        fatal_hints(failure_of(database_step("a step", c.path, c.created), c.message));
    // Every case here yields exactly one hint.
    ASSERT_EQ(hints.size(), 1u) << c.message;
    EXPECT_THAT(hints.front(), HasSubstr(c.hint));
  }
  // Only a file this pass created says so.
  EXPECT_THAT(fatal_hints(failure_of(database_step("q", existing, false), "no such table: assets")),
              ElementsAre(Not(HasSubstr("created it just now"))));
  // A message with no known cause produces no hints at all.
  EXPECT_THAT(fatal_hints(failure_of(database_step("q", existing, false), "constraint failed")),
              IsEmpty());
}

TEST(FatalMessage, HintsForSettings) {
  // A negative poll sleep brings a hint stating the allowed range, then one pointing to
  // lorvane-check.
  EXPECT_THAT(fatal_hints(failure_of(setting_step("the poll sleep", "LORVANE_POLL_SECONDS=-1.0"),
                                     "sleep length must be non-negative")),
              ElementsAre(HasSubstr("LORVANE_POLL_SECONDS must be 0 or a positive number"),
                          HasSubstr("lorvane-check")));
  // A value that is not a number gets only the lorvane-check hint and no range rule.
  EXPECT_THAT(
      fatal_hints(failure_of(setting_step("reading a setting", "LORVANE_RETRY_BACKOFF_SECONDS"),
                             "LORVANE_RETRY_BACKOFF_SECONDS='x' is not a number of seconds")),
      ElementsAre(AllOf(HasSubstr("lorvane-check"), Not(HasSubstr("positive")))));
}

}  // namespace
}  // namespace lorvane
