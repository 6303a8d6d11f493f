// The operator tools as a new user meets them: no arguments, wrong
// arguments, a missing file, an empty database, a file that is no database,
// a database the worker never touched. Each case: the message, the exit
// status, and nothing written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "tests/support/host_db.hpp"
#include "tests/tools/ops_test_support.hpp"

namespace lorvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each value picks how the test prepares the database path before the tool runs: missing leaves
// nothing there, empty_file and not_sqlite write a file with no or plain-text content, directory
// and named_pipe put a non-file at the path, and host_only builds it with create_host_database.
enum class Db { missing, empty_file, not_sqlite, directory, named_pipe, host_only };

// One row of the table below; the same row drives setup, the tool call and every expectation, and
// its name becomes the test name.
struct CliCase {
  const char* name;
  const char* tool;
  std::vector<std::string> args;
  Db db;
  // The expected exit status. In the table, 1 is used for problems with the database, the log or
  // an asset id, and 2 for bad arguments; with 2 the test also requires the usage line in standard
  // error.
  int status;
  // Only the first "{db}" is replaced, so a row that names a fixed path, such as /dev/zero, spells
  // it out and is matched literally.
  const char* message;  // expected in standard error; "{db}" stands for the path
};

// googletest calls this to print the parameter in failure output, so a failing run shows the case
// name instead of a byte dump of the struct.
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

// Replaces the first "{db}" only, which is enough because no message in the table has two; 4 is
// the length of "{db}", and a text without it comes back unchanged.
std::string replace_db(std::string text, const std::string& db) {
  // Example: "database not found: {db}" with db "/tmp/t/library.sqlite3" gives "database not
  // found: /tmp/t/library.sqlite3".
  const auto at = text.find("{db}");
  return at == std::string::npos ? text : text.replace(at, 4, db);
}

// Holds no state; it only exists so TEST_P can take CliCase values from the instantiation below.
class OpsCommandLine : public ::testing::TestWithParam<CliCase> {};

TEST_P(OpsCommandLine, FailsClearlyAndWritesNothing) {
  const CliCase& c = GetParam();
  // A fresh directory per case keeps the before and after snapshots limited to what this case and
  // its tool touch.
  TempDir dir;
  // The path is computed whatever c.db is; only the switch decides whether anything exists there.
  const std::string db = dir.file("library.sqlite3");
  switch (c.db) {
    case Db::missing:
      break;
    case Db::empty_file:
      write_file(db, "");
      break;
    case Db::not_sqlite:
      write_file(db, "just some notes, not a database\n");
      break;
    case Db::directory:
      std::filesystem::create_directory(db);
      break;
    case Db::named_pipe:
      // ASSERT rather than EXPECT: if the pipe cannot be made, the case would silently turn into a
      // missing-file case, so it stops here instead.
      ASSERT_EQ(::mkfifo(db.c_str(), 0600), 0);
      break;
    // Every argument-error row uses a database built here, so a status of 2 cannot come from a
    // missing or unreadable file.
    case Db::host_only:
      create_host_database(db);
      break;
  }
  // Taken after setup so the files the case made itself are not counted as writes; the comparison
  // at the end catches any change the tool makes that snapshot records.
  const auto before = snapshot(dir.path());
  // The path reaches the tools through LORVANE_DB_PATH, not --db, and the working directory is the
  // temporary one, so relative arguments such as no-such.log resolve inside it.
  const ToolRun run =
      run_tool(tool_path(c.tool), c.args, {{"LORVANE_DB_PATH", db}}, dir.path().string());
  // Both streams go into the failure message so a wrong status shows what the tool actually
  // printed.
  EXPECT_EQ(run.status, c.status) << run.out << run.err;
  // Every tool prefixes its message with its own name and a colon, for database errors as well as
  // argument errors.
  EXPECT_THAT(run.err, StartsWith(std::string(c.tool) + ": "));
  EXPECT_THAT(run.err, HasSubstr(replace_db(c.message, db)));
  // Only argument errors must repeat the usage line; status 1 failures are checked for their
  // message alone.
  if (c.status == 2) {
    EXPECT_THAT(run.err, HasSubstr("usage: " + std::string(c.tool)));
  }
  // A failing tool prints nothing to standard output, so scripts reading it never get half a
  // result.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(snapshot(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpsCommandLine,
    ::testing::Values(
        CliCase{
            "StatusMissingFile", "lorvane-status", {}, Db::missing, 1, "database not found: {db}"},
        CliCase{"SearchMissingFile",
                "lorvane-search",
                {"dog"},
                Db::missing,
                1,
                "database not found: {db}"},
        CliCase{"GalleryMissingFile",
                "lorvane-gallery",
                {},
                Db::missing,
                1,
                "database not found: {db}"},
        CliCase{"StatusEmptyDatabase",
                "lorvane-status",
                {},
                Db::empty_file,
                1,
                "no assets table in {db}: the host application has not created its tables"},
        CliCase{"SearchEmptyDatabase",
                "lorvane-search",
                {"dog"},
                Db::empty_file,
                1,
                "the worker has not run on {db} yet"},
        CliCase{"GalleryEmptyDatabase",
                "lorvane-gallery",
                {},
                Db::empty_file,
                1,
                "no assets table in {db}"},
        CliCase{"StatusNotADatabase",
                "lorvane-status",
                {},
                Db::not_sqlite,
                1,
                "cannot read database {db}: file is not a database"},
        CliCase{"SearchNotADatabase",
                "lorvane-search",
                {"dog"},
                Db::not_sqlite,
                1,
                "cannot read database {db}: file is not a database"},
        CliCase{"GalleryNotADatabase",
                "lorvane-gallery",
                {},
                Db::not_sqlite,
                1,
                "cannot read database {db}: file is not a database"},
        CliCase{"StatusDirectory",
                "lorvane-status",
                {},
                Db::directory,
                1,
                "cannot read database {db}: it is a directory"},
        CliCase{"SearchBeforeTheWorker",
                "lorvane-search",
                {"dog"},
                Db::host_only,
                1,
                "the worker has not run on {db} yet: it has no asset_embeddings or "
                "asset_segments table"},
        CliCase{"GalleryBeforeTheWorker",
                "lorvane-gallery",
                {},
                Db::host_only,
                1,
                "the worker has not run on {db} yet"},
        CliCase{
            "SearchWithoutWords", "lorvane-search", {}, Db::host_only, 2, "no words to search for"},
        CliCase{"SearchWithBlankWords",
                "lorvane-search",
                {"  ", "\t"},
                Db::host_only,
                2,
                "no words to search for"},
        CliCase{"SearchBadTop",
                "lorvane-search",
                {"--top", "0", "dog"},
                Db::host_only,
                2,
                "--top takes a whole number from 1 up, not '0'"},
        CliCase{"SearchTopWithoutValue",
                "lorvane-search",
                {"dog", "--top"},
                Db::host_only,
                2,
                "option --top needs a value"},
        CliCase{"StatusUnknownOption",
                "lorvane-status",
                {"--verbose"},
                Db::host_only,
                2,
                "unknown option: --verbose"},
        CliCase{"StatusStrayWord",
                "lorvane-status",
                {"now"},
                Db::host_only,
                2,
                "unexpected argument: now"},
        CliCase{"StatusBadFailureCount",
                "lorvane-status",
                {"--failures=many"},
                Db::host_only,
                2,
                "--failures takes a whole number from 0 up, not 'many'"},
        CliCase{"StatusUnreadableLog",
                "lorvane-status",
                {"--log", "no-such.log"},
                Db::host_only,
                1,
                "cannot read worker log no-such.log: No such file or directory"},
        CliCase{"GalleryStrayWord",
                "lorvane-gallery",
                {"out.html"},
                Db::host_only,
                2,
                "unexpected argument: out.html"},
        CliCase{"GalleryBadLimit",
                "lorvane-gallery",
                {"--limit", "-1"},
                Db::host_only,
                2,
                "--limit takes a whole number from 0 up, not '-1'"},
        CliCase{"GalleryEmptyDbOption",
                "lorvane-gallery",
                {"--db="},
                Db::host_only,
                2,
                "--db needs a path"},
        CliCase{"RequeueMissingFile",
                "lorvane-requeue",
                {"--failed"},
                Db::missing,
                1,
                "database not found: {db}"},
        CliCase{"ReembedMissingFile",
                "lorvane-reembed",
                {},
                Db::missing,
                1,
                "database not found: {db}"},
        CliCase{"RequeueEmptyDatabase",
                "lorvane-requeue",
                {"--all-done"},
                Db::empty_file,
                1,
                "no assets table in {db}: the host application has not created its tables"},
        CliCase{"ReembedEmptyDatabase",
                "lorvane-reembed",
                {},
                Db::empty_file,
                1,
                "no assets table in {db}: the host application has not created its tables"},
        CliCase{"RequeueNotADatabase",
                "lorvane-requeue",
                {"--failed"},
                Db::not_sqlite,
                1,
                "cannot open database {db}: file is not a database"},
        CliCase{"ReembedNotADatabase",
                "lorvane-reembed",
                {"--all"},
                Db::not_sqlite,
                1,
                "cannot open database {db}: file is not a database"},
        CliCase{"ReembedDirectory",
                "lorvane-reembed",
                {},
                Db::directory,
                1,
                "cannot open database {db}: it is a directory"},
        CliCase{"RequeueWithoutSelector",
                "lorvane-requeue",
                {"--dry-run"},
                Db::host_only,
                2,
                "choose what to re-queue: --failed, --done-without-tags, --all-done, --model-not, "
                "--done-before or --id"},
        CliCase{"RequeueEmptyModelLabel",
                "lorvane-requeue",
                {"--model-not="},
                Db::host_only,
                2,
                "--model-not needs the label the assets should not have"},
        CliCase{"RequeueDoneBeforeNotATime",
                "lorvane-requeue",
                {"--done-before", "last week"},
                Db::host_only,
                2,
                "--done-before"},
        CliCase{"PauseWithoutAction",
                "lorvane-pause",
                {},
                Db::host_only,
                2,
                "say pause, resume or status"},
        CliCase{"PauseUnknownAction",
                "lorvane-pause",
                {"stop"},
                Db::host_only,
                2,
                "unknown action 'stop': say pause, resume or status"},
        CliCase{"PauseMissingFile",
                "lorvane-pause",
                {"pause"},
                Db::missing,
                1,
                "database not found: {db}"},
        CliCase{"PauseNotADatabase",
                "lorvane-pause",
                {"pause"},
                Db::not_sqlite,
                1,
                "cannot open database {db}: file is not a database"},
        CliCase{"RequeueIdWithoutIds",
                "lorvane-requeue",
                {"--id", "--failed"},
                Db::host_only,
                2,
                "--id needs at least one asset id"},
        CliCase{"RequeueStrayWord",
                "lorvane-requeue",
                {"--failed", "a-1"},
                Db::host_only,
                2,
                "unexpected argument: a-1 (asset ids follow --id)"},
        CliCase{"RequeueEmptyProject",
                "lorvane-requeue",
                {"--failed", "--project="},
                Db::host_only,
                2,
                "--project needs a project id"},
        CliCase{"RequeueIdWithValue",
                "lorvane-requeue",
                {"--id=a-1"},
                Db::host_only,
                2,
                "unknown option: --id=a-1"},
        CliCase{"ReembedBothScopes",
                "lorvane-reembed",
                {"--missing", "--all"},
                Db::host_only,
                2,
                "--missing and --all exclude each other"},
        CliCase{"ReembedBadBatch",
                "lorvane-reembed",
                {"--batch", "0"},
                Db::host_only,
                2,
                "--batch takes a whole number from 1 up, not '0'"},
        CliCase{"ReembedStrayWord",
                "lorvane-reembed",
                {"everything"},
                Db::host_only,
                2,
                "unexpected argument: everything"},
        // A named pipe would hold an open for ever: refused without one.
        CliCase{"StatusNamedPipe",
                "lorvane-status",
                {},
                Db::named_pipe,
                1,
                "cannot read database {db}: it is a named pipe, not a database file"},
        CliCase{"SearchNamedPipe",
                "lorvane-search",
                {"dog"},
                Db::named_pipe,
                1,
                "cannot read database {db}: it is a named pipe, not a database file"},
        CliCase{"GalleryNamedPipe",
                "lorvane-gallery",
                {},
                Db::named_pipe,
                1,
                "cannot read database {db}: it is a named pipe, not a database file"},
        CliCase{"RequeueNamedPipe",
                "lorvane-requeue",
                {"--failed"},
                Db::named_pipe,
                1,
                "cannot open database {db}: it is a named pipe, not a database file"},
        CliCase{"ReembedNamedPipe",
                "lorvane-reembed",
                {},
                Db::named_pipe,
                1,
                "cannot open database {db}: it is a named pipe, not a database file"},
        CliCase{"StatusCharacterDevice",
                "lorvane-status",
                {"--db", "/dev/zero"},
                Db::host_only,
                1,
                "cannot read database /dev/zero: it is a character device, not a database file"},
        // The user's own text comes back with its control characters escaped,
        // C1 (here CSI, U+009B) as well as C0.
        CliCase{"StatusDbWithControls",
                "lorvane-status",
                {"--db",
                 "no\x1b[2J\xc2\x9b"
                 "1m.db"},
                Db::host_only,
                1,
                "database not found: no\\x1b[2J\\u009b1m.db\n"},
        CliCase{"RequeueIdWithControls",
                "lorvane-requeue",
                {"--id", "a\x1b]0;t\x07"},
                Db::host_only,
                1,
                "no such asset: a\\x1b]0;t\\x07; nothing changed"},
        CliCase{"SearchOptionWithControls",
                "lorvane-search",
                {"--top",
                 "\xc2\x9b"
                 "2J",
                 "dog"},
                Db::host_only,
                2,
                "--top takes a whole number from 1 up, not '\\u009b2J'"}),
    [](const ::testing::TestParamInfo<CliCase>& info) { return std::string(info.param.name); });

// The tools are started through symlinks in a bin directory under the temporary root, with no
// LORVANE_DB_PATH passed. The expected default path lies under that root, not beside the real
// binaries, so the program directory is taken from the path the tool was started by rather than
// the link's target.
TEST(OpsDefaultDatabase, IsDataUnderTheParentOfTheProgramsDirectory) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "bin");
  // lorvane-pause is left out; each other tool gets the smallest arguments that get it past
  // argument parsing to the database lookup.
  const std::map<std::string, std::vector<std::string>> tools = {{"lorvane-status", {}},
                                                                 {"lorvane-search", {"dog"}},
                                                                 {"lorvane-gallery", {}},
                                                                 {"lorvane-requeue", {"--failed"}},
                                                                 {"lorvane-reembed", {}}};
  for (const auto& [tool, args] : tools) {
    const auto link = dir.path() / "bin" / tool;
    // The link carries the tool's own name, since that name is what the tool prints before its
    // message.
    std::filesystem::create_symlink(tool_path(tool), link);
    // An empty environment map here means the test adds no variables of its own; the working
    // directory is the temporary root.
    const ToolRun run = run_tool(link.string(), args, {}, dir.path().string());
    EXPECT_EQ(run.status, 1) << tool;
    // For example, with root /tmp/t the expected message is "database not found:
    // /tmp/t/data/lorvane.sqlite3".
    EXPECT_THAT(run.err, HasSubstr("database not found: " +
                                   (dir.path() / "data" / "lorvane.sqlite3").string()))
        << tool;
  }
  // Checked after all five tools ran: looking for the default database must not create its
  // directory.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data"));
}

// An empty LORVANE_DB_PATH is reported as such with status 1 rather than being taken as a path or
// falling back to the default.
TEST(OpsDefaultDatabase, EmptySettingIsRefused) {
  // No working directory is passed, so this call depends on no temporary files.
  const ToolRun run = run_tool(tool_path("lorvane-status"), {}, {{"LORVANE_DB_PATH", ""}});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("database not found: LORVANE_DB_PATH is set but empty"));
}

// The name carries SQLite URI syntax; with mode=memory read as a URI the tool would open an empty
// in-memory database. Status 0 shows it read the host database built in the temporary directory
// under that literal file name.
TEST(OpsDefaultDatabase, PathThatLooksLikeAUriIsAPlainFile) {
  TempDir dir;
  // The odd name is a real file name in the temporary directory, created with the host tables.
  create_host_database(dir.file("file:lib.db?mode=memory"));
  const ToolRun run =
      run_tool(tool_path("lorvane-status"), {}, {{"LORVANE_DB_PATH", "file:lib.db?mode=memory"}},
               dir.path().string());
  EXPECT_EQ(run.status, 0) << run.err;
  // The tool echoes the path as given, unchanged and relative.
  EXPECT_THAT(run.out, HasSubstr("database: file:lib.db?mode=memory\n"));
}

// Help is the one case where usage goes to standard output with status 0, unlike the argument
// errors above, which print it to standard error with status 2.
TEST(OpsHelp, PrintsUsageAndSucceeds) {
  for (const char* tool : {"lorvane-status", "lorvane-search", "lorvane-gallery", "lorvane-requeue",
                           "lorvane-reembed", "lorvane-pause"}) {
    // No database or working directory is set up, so --help must succeed before any database
    // lookup.
    const ToolRun run = run_tool(tool_path(tool), {"--help"});
    EXPECT_EQ(run.status, 0) << tool;
    EXPECT_THAT(run.out, StartsWith("usage: " + std::string(tool)));
  }
}

}  // namespace
}  // namespace lorvane::test
