// The service's environment file for the operator tools: how it is read,
// what wins over what, and a tool run with it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "tests/support/host_db.hpp"
#include "tests/tools/ops_test_support.hpp"
#include "tools/common/ops_error.hpp"
#include "tools/common/service_environment.hpp"
#include "tools/common/small_file.hpp"
#include "worker/common/json_reader.hpp"
#include "worker/store/timestamps.hpp"

namespace lorvane::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

TEST(EnvFile, ReadsAssignmentsAsTheServiceManagerDoes) {
  // The text mixes comments in both styles, a blank line, spaces around name and value, escaped
  // double quotes, single quotes that keep a backslash, an empty value, a backslash continuation,
  // a CRLF ending and three lines that are no assignment.
  const ops::EnvFile file = ops::parse_env_file(
      "# comment\n"
      "; another\n"
      "\n"
      "LORVANE_DB_PATH=/srv/lorvane/data/lorvane.sqlite3\n"
      "  LORVANE_POLL_SECONDS = 2.5  \n"
      "LORVANE_NAME_MODE=\"query \\\"x\\\"\"\n"
      "HF_TOKEN='a b\\c'\n"
      "LORVANE_EMPTY=\n"
      "LORVANE_LONG=one \\\n"
      "two\r\n"
      "not an assignment\n"
      "9BAD=x\n"
      "LORVANE_OPEN=\"unclosed\n");
  // Values keep file order; the continued value joins as "one two", its backslash, line break and
  // trailing carriage return all dropped.
  EXPECT_THAT(file.values,
              ElementsAre(Pair("LORVANE_DB_PATH", "/srv/lorvane/data/lorvane.sqlite3"),
                          Pair("LORVANE_POLL_SECONDS", "2.5"),
                          Pair("LORVANE_NAME_MODE", "query \"x\""), Pair("HF_TOKEN", "a b\\c"),
                          Pair("LORVANE_EMPTY", ""), Pair("LORVANE_LONG", "one two")));
  // Refused lines carry their number within the file, counting physical lines: the continuation
  // took two, so "not an assignment" is 11; a name that starts with a digit and an unclosed quote
  // are refused too.
  EXPECT_THAT(file.ignored,
              ElementsAre("11: not an assignment", "12: 9BAD=x", "13: LORVANE_OPEN=\"unclosed"));
}

// Sets and restores one variable of this process around a test.
class ScopedVariable {
 public:
  // Saves the current value, if any, before overwriting it; a null value unsets the variable for
  // the scope.
  ScopedVariable(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) {
      m_old = old;
    }
    value == nullptr ? ::unsetenv(name) : ::setenv(name, value, 1);
  }
  // Restores the saved value, or unsets a variable that had none, so each test leaves the process
  // environment as it found it.
  ~ScopedVariable() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }

 private:
  // Only a pointer is kept, so the name must outlive the object; every use here passes a literal.
  const char* m_name;
  std::optional<std::string> m_old;
};

TEST(ServiceEnvironment, TheInstalledFileFillsOnlyWhatIsUnsetAndOnlyWithoutADatabase) {
  TempDir dir;
  const std::string installed = dir.file("worker.env");
  write_file(installed,
             "LORVANE_DB_PATH=/srv/"
             "db.sqlite3\nLORVANE_PROCESSING_LEASE_SECONDS=600\nLORVANE_TAGS_MODE=query\n");
  // The database variable is unset so the installed file can apply at all, while the mode has a
  // caller value that must survive.
  ScopedVariable db("LORVANE_DB_PATH", nullptr);
  ScopedVariable lease("LORVANE_PROCESSING_LEASE_SECONDS", nullptr);
  ScopedVariable mode("LORVANE_TAGS_MODE", "caption");
  ScopedVariable home("HF_HOME", nullptr);
  {
    // With --db given, the installed file is not read: no path is reported and the database
    // variable stays unset.
    std::vector<std::string> args = {"--db", "x.sqlite3"};
    const auto applied = ops::apply_service_environment(args, installed);
    EXPECT_FALSE(applied.path.has_value());
    EXPECT_EQ(std::getenv("LORVANE_DB_PATH"), nullptr);
  }
  std::vector<std::string> args = {"--json"};
  // Without --db and with the variable unset, the installed file is applied, but only to variables
  // the caller has not set.
  const auto applied = ops::apply_service_environment(args, installed);
  EXPECT_EQ(applied.path, installed);
  EXPECT_FALSE(applied.explicit_file);
  EXPECT_EQ(args, std::vector<std::string>{"--json"});
  EXPECT_STREQ(std::getenv("LORVANE_DB_PATH"), "/srv/db.sqlite3");
  EXPECT_STREQ(std::getenv("LORVANE_PROCESSING_LEASE_SECONDS"), "600");
  EXPECT_STREQ(std::getenv("LORVANE_TAGS_MODE"), "caption");  // the caller's stays
  // HF_HOME, left unset by the caller and named nowhere in the file, takes the service's own
  // constant.
  EXPECT_STREQ(std::getenv("HF_HOME"), ops::k_service_hf_home);
}

TEST(ServiceEnvironment, ANamedFileWinsAndMustBeReadable) {
  TempDir dir;
  const std::string named = dir.file("other.env");
  write_file(named, "LORVANE_TAGS_MODE=query\nHF_HOME=/models\n");
  ScopedVariable mode("LORVANE_TAGS_MODE", "caption");
  ScopedVariable home("HF_HOME", "/caller");
  std::vector<std::string> args = {"--json", "--env-file=" + named};
  // The named file is applied even though the installed path given does not exist, and its values
  // override the caller's, HF_HOME included.
  const auto applied = ops::apply_service_environment(args, dir.file("absent.env"));
  EXPECT_TRUE(applied.explicit_file);
  // The --env-file=PATH form is removed from args, leaving only the tool's own arguments.
  EXPECT_EQ(args, std::vector<std::string>{"--json"});
  EXPECT_STREQ(std::getenv("LORVANE_TAGS_MODE"), "query");
  EXPECT_STREQ(std::getenv("HF_HOME"), "/models");

  std::vector<std::string> missing = {"--env-file", dir.file("absent.env")};
  // A named file that cannot be read throws, whereas an unreadable installed file is only noted,
  // as the next test shows.
  EXPECT_THAT([&] { (void)ops::apply_service_environment(missing, ""); },
              ::testing::ThrowsMessage<ops::OpsError>(
                  HasSubstr("cannot read environment file " + dir.file("absent.env"))));
}

// A file named as the environment file that is no small regular file is
// refused at once, with what it is: a named pipe never waits for a writer,
// a device or a huge file is never read whole.
TEST(ServiceEnvironment, OnlyASmallRegularFileIsRead) {
  TempDir dir;
  const std::string fifo = dir.file("pipe.env");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir.file("big.env");
  // Larger than the limit by the length of the assignment line.
  write_file(big, "LORVANE_TAGS_MODE=query\n" + std::string(ops::k_small_file_limit, '#'));
  const std::string at_limit = dir.file("limit.env");
  const std::string line = "LORVANE_TAGS_MODE=query\n";
  // Exactly k_small_file_limit bytes, the line followed by padding line breaks, so a file at the
  // limit is still read.
  write_file(at_limit, line + std::string(ops::k_small_file_limit - line.size(), '\n'));
  struct Case {
    std::string path;
    std::string why;  // empty: read
  };
  const Case cases[] = {
      {fifo, "it is a named pipe, not a regular file"},
      {"/dev/zero", "it is a character device, not a regular file"},
      {dir.path().string(), "it is a directory, not a regular file"},
      {big, "it is larger than 1 MiB"},
      {at_limit, ""},
  };
  ScopedVariable home("HF_HOME", nullptr);
  for (const Case& c : cases) {
    // Set inside the loop, so each case starts with the caller's mode and has it restored
    // afterwards.
    ScopedVariable mode("LORVANE_TAGS_MODE", "caption");
    std::vector<std::string> args = {"--env-file", c.path};
    if (c.why.empty()) {
      (void)ops::apply_service_environment(args, "");
      // The readable file's value must replace the caller's caption.
      EXPECT_STREQ(std::getenv("LORVANE_TAGS_MODE"), "query");
      continue;
    }
    EXPECT_THAT([&] { (void)ops::apply_service_environment(args, ""); },
                ::testing::ThrowsMessage<ops::OpsError>(
                    ::testing::StrEq("cannot read environment file " + c.path + ": " + c.why)));
    // As the installed file: noted and skipped.
    std::vector<std::string> none;
    // The database variable is unset so the installed file is consulted; it is only recorded in
    // unreadable with the same reason text, and nothing is applied.
    ScopedVariable db("LORVANE_DB_PATH", nullptr);
    const auto applied = ops::apply_service_environment(none, c.path);
    EXPECT_EQ(applied.unreadable, c.path + ": " + c.why);
    EXPECT_STREQ(std::getenv("LORVANE_TAGS_MODE"), "caption");
  }
  // Through the real tool, the same refusal ends the run with status 1 and the reason on stderr.
  const ToolRun piped = run_tool(tool_path("lorvane-status"), {"--env-file", fifo});
  EXPECT_EQ(piped.status, 1);
  EXPECT_THAT(piped.err, HasSubstr("it is a named pipe, not a regular file"));
}

// A template instance's two files, as its unit reads them: in order, the
// later file's values winning, the caller's environment under both; a file
// that cannot be read stops the tool before any value is set.
TEST(ServiceEnvironment, SeveralFilesAreReadInOrderLaterValuesWinning) {
  TempDir dir;
  const std::string shared = dir.file("worker.env");
  const std::string instance = dir.file("worker-gpu1.env");
  write_file(
      shared,
      "LORVANE_DB_PATH=/srv/db.sqlite3\nLORVANE_ENDPOINT=http://127.0.0.1:8000\nbroken line\n");
  write_file(instance, "LORVANE_ENDPOINT=http://127.0.0.1:8001\nLORVANE_TAGS_MODE=caption\n");
  // The caller's database path is overridden: named files win over the caller, and the instance
  // file wins over the shared one.
  ScopedVariable db("LORVANE_DB_PATH", "/caller.sqlite3");
  ScopedVariable endpoint("LORVANE_ENDPOINT", nullptr);
  ScopedVariable mode("LORVANE_TAGS_MODE", "query");
  // The lease is named in neither file, so the caller's 600 stays.
  ScopedVariable lease("LORVANE_PROCESSING_LEASE_SECONDS", "600");
  ScopedVariable home("HF_HOME", "/caller");
  // Both forms may be mixed and repeated; each is removed from args, and the files are read in the
  // order given.
  std::vector<std::string> args = {"--env-file", shared, "--json", "--env-file=" + instance};
  const auto applied = ops::apply_service_environment(args, "");
  EXPECT_EQ(args, std::vector<std::string>{"--json"});
  EXPECT_THAT(applied.paths, ElementsAre(shared, instance));
  // path holds the last file read, paths every file in order.
  EXPECT_EQ(applied.path, instance);
  // Ignored lines from several files carry their file's path before the line number.
  EXPECT_THAT(applied.ignored, ElementsAre(shared + ":3: broken line"));
  EXPECT_STREQ(std::getenv("LORVANE_DB_PATH"), "/srv/db.sqlite3");
  EXPECT_STREQ(std::getenv("LORVANE_ENDPOINT"), "http://127.0.0.1:8001");
  EXPECT_STREQ(std::getenv("LORVANE_TAGS_MODE"), "caption");
  EXPECT_STREQ(std::getenv("LORVANE_PROCESSING_LEASE_SECONDS"), "600");
  EXPECT_STREQ(std::getenv("HF_HOME"), ops::k_service_hf_home);

  // The shared file now sets hybrid, but the missing second file throws before anything is set, so
  // the earlier caption remains.
  write_file(shared, "LORVANE_TAGS_MODE=hybrid\n");
  std::vector<std::string> with_missing = {"--env-file", shared, "--env-file",
                                           dir.file("absent.env")};
  EXPECT_THAT([&] { (void)ops::apply_service_environment(with_missing, ""); },
              ::testing::ThrowsMessage<ops::OpsError>(
                  HasSubstr("cannot read environment file " + dir.file("absent.env"))));
  EXPECT_STREQ(std::getenv("LORVANE_TAGS_MODE"), "caption");
}

// The status judges eligibility with the workers' settings from the file,
// not the caller's: here the lease that keeps a fresh claim with its worker.
TEST(ServiceEnvironment, TheStatusJudgesWithTheServicesSettings) {
  TempDir dir;
  const std::string db = dir.file("library.sqlite3");
  create_host_database(db);
  const std::string now = store::format_iso_utc(
      std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()));
  insert_asset(db, AssetRow{.id = "claimed"}, AiRow{.status = "processing", .updated_at = now});
  insert_asset(db, AssetRow{.id = "waiting"}, AiRow{.status = "pending", .updated_at = now});
  const std::string env_file = dir.file("worker.env");
  write_file(env_file, "LORVANE_DB_PATH=" + db + "\nLORVANE_PROCESSING_LEASE_SECONDS=3600\n");
  // The caller points at another database with a zero lease; the file overrides both, so the fresh
  // claim stays with its worker and only the pending asset is eligible.
  const EnvChanges caller = {{"LORVANE_DB_PATH", dir.file("elsewhere.sqlite3")},
                             {"LORVANE_PROCESSING_LEASE_SECONDS", "0"}};

  const ToolRun with_file =
      run_tool(tool_path("lorvane-status"), {"--json", "--env-file", env_file}, caller);
  ASSERT_EQ(with_file.status, 0) << with_file.err;
  EXPECT_EQ(parse_json(with_file.out).find("eligible")->as_int(), 1);
  // With --db and no file, the caller's zero lease applies, the claim counts as expired and both
  // assets are eligible.
  const ToolRun without = run_tool(tool_path("lorvane-status"), {"--json", "--db", db}, caller);
  ASSERT_EQ(without.status, 0) << without.err;
  EXPECT_EQ(parse_json(without.out).find("eligible")->as_int(), 2);

  // The help text lists the option, and an unreadable named file makes the tool exit with 1.
  const ToolRun help = run_tool(tool_path("lorvane-status"), {"--help"});
  EXPECT_THAT(help.out, HasSubstr("--env-file PATH"));
  const ToolRun unreadable =
      run_tool(tool_path("lorvane-status"), {"--env-file", dir.file("none.env")});
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_THAT(unreadable.err, HasSubstr("cannot read environment file"));
}

// Without --db and LORVANE_DB_PATH a tool reads the installed file; the
// suite points that at a file of its own (never at /etc/lorvane/worker.env),
// which is how every other test stays the same on a machine with the package.
TEST(ServiceEnvironment, ToolsReadTheInstalledFileTheSuitePointsThemAt) {
  TempDir dir;
  const std::string db = dir.file("library.sqlite3");
  create_host_database(db);
  insert_asset(db, AssetRow{.id = "waiting"},
               AiRow{.status = "pending", .updated_at = "2024-05-01T12:00:00Z"});
  const std::string installed = dir.file("worker.env");
  write_file(installed, "LORVANE_DB_PATH=" + db + "\n");

  // The database variable is removed from the child's environment, so the tool falls back to the
  // installed file, which the test variable points at the suite's own file.
  const ToolRun run =
      run_tool(tool_path("lorvane-status"), {"--json"},
               {{"LORVANE_DB_PATH", std::nullopt}, {"TEST_LORVANE_INSTALLED_ENV_FILE", installed}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(parse_json(run.out).find("eligible")->as_int(), 1);

  // The redirected installed file is absent, so the tool has no database to open and exits with 1.
  const ToolRun none = run_tool(tool_path("lorvane-status"), {"--json"},
                                {{"LORVANE_DB_PATH", std::nullopt},
                                 {"TEST_LORVANE_INSTALLED_ENV_FILE", dir.file("absent.env")}},
                                dir.path().string());
  EXPECT_EQ(none.status, 1);
  EXPECT_THAT(none.err, HasSubstr("database not found"));
}

}  // namespace
}  // namespace lorvane::test
