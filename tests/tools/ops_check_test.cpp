// lorvane-check: its look at the settings as pure functions, its look at a
// database on real files, and the program run as an operator runs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/host_db.hpp"
#include "tests/support/scripted_station.hpp"
#include "tests/tools/ops_test_support.hpp"
#include "tools/ops/check_report.hpp"
#include "tools/ops/database_check.hpp"
#include "tools/ops/folder_check.hpp"
#include "tools/ops/setting_checks.hpp"
#include "worker/common/json_reader.hpp"

namespace lorvane::test {
namespace {

using ops::CheckReport;
using ops::Finding;
using ops::Verdict;
using ::testing::HasSubstr;
using ::testing::Not;

// Returns the first finding whose area and name both match, or nullptr when none does, so each
// caller asserts the result is not null before reading it; a second finding with the same pair is
// never seen.
const Finding* find(const CheckReport& report, const std::string& area, const std::string& name) {
  for (const Finding& f : report.findings()) {
    if (f.area == area && f.name == name) {
      return &f;
    }
  }
  return nullptr;
}

// Joins only the findings with the problem verdict, one "area name: detail" line each, and returns
// an empty string when there are none. A failed clean() check can print exactly what made the
// report unclean, and a HasSubstr check can look through every problem at once.
std::string problems_of(const CheckReport& report) {
  std::string out;
  for (const Finding& f : report.findings()) {
    if (f.verdict == Verdict::problem) {
      out += f.area + " " + f.name + ": " + f.detail + "\n";
    }
  }
  return out;
}

// An empty settings map must raise no problem, while each known setting still gets a finding. The
// + 1 accounts for the one known name that check_settings leaves to the database check.
TEST(CheckSettings, NothingSetIsClean) {
  CheckReport report;
  ops::check_settings(MapSettings(), report);
  EXPECT_TRUE(report.clean()) << problems_of(report);
  EXPECT_EQ(report.findings().size() + 1, ops::known_setting_names().size());  // the database path is apart
}

// Each value, the verdict on its setting, and words of the finding.
TEST(CheckSettings, JudgesEachValueWithTheWorkersParsers) {
  // One case: the settings fed in; the setting whose finding is read, which need not be one of
  // those given (setting only the provider is expected to yield a finding on HF_ENDPOINT_URL); the
  // expected verdict; and a fragment the finding's detail must contain.
  struct Case {
    std::map<std::string, std::string, std::less<>> values;
    std::string name;
    Verdict verdict;
    std::string detail;
  };
  // The cases pin case and space handling, which differs per setting. "QUERY" is accepted but "
  // hybrid" is not, while " 0 " and " 12 " are trimmed and accepted. For the boolean settings,
  // "Yes" and "no" are read, "on" counts as off for one setting, and "FALSE" counts as on where
  // "False" is off. An unknown name close to a known one is flagged with a suggestion.
  const Case cases[] = {
      {{{"LORVANE_TAGS_MODE", "bogus"}}, "LORVANE_TAGS_MODE", Verdict::problem, "no tags"},
      {{{"LORVANE_TAGS_MODE", "QUERY"}}, "LORVANE_TAGS_MODE", Verdict::ok, "query"},
      {{{"LORVANE_TAGS_MODE", " hybrid"}}, "LORVANE_TAGS_MODE", Verdict::problem, "no tags"},
      {{{"LORVANE_POLL_SECONDS", "-1"}}, "LORVANE_POLL_SECONDS", Verdict::problem, "cannot be slept"},
      {{{"LORVANE_POLL_SECONDS", ""}}, "LORVANE_POLL_SECONDS", Verdict::problem, "at start-up"},
      {{{"LORVANE_POLL_SECONDS", "nan"}}, "LORVANE_POLL_SECONDS", Verdict::problem, "cannot be slept"},
      {{{"LORVANE_POLL_SECONDS", " 0 "}}, "LORVANE_POLL_SECONDS", Verdict::ok, "0.0 seconds"},
      {{{"LORVANE_RETRY_BACKOFF_SECONDS", "soon"}}, "LORVANE_RETRY_BACKOFF_SECONDS", Verdict::problem,
       "first transient failure"},
      {{{"LORVANE_RETRY_FAILED", "on"}}, "LORVANE_RETRY_FAILED", Verdict::problem, "counts as off"},
      {{{"LORVANE_RETRY_FAILED", "Yes"}}, "LORVANE_RETRY_FAILED", Verdict::ok, "on"},
      {{{"LORVANE_RETRY_FAILED", "no"}}, "LORVANE_RETRY_FAILED", Verdict::ok, "off"},
      {{{"LORVANE_PROCESSING_LEASE_SECONDS", "10m"}}, "LORVANE_PROCESSING_LEASE_SECONDS", Verdict::problem,
       "first pass"},
      {{{"LORVANE_PROCESSING_LEASE_SECONDS", "600"}}, "LORVANE_PROCESSING_LEASE_SECONDS", Verdict::ok,
       "600.0 seconds after its claim"},
      {{{"LORVANE_RAW_IMAGE_BYTES", "y"}}, "LORVANE_RAW_IMAGE_BYTES", Verdict::problem, "counts as off"},
      {{{"LORVANE_RAW_IMAGE_BYTES", "off"}}, "LORVANE_RAW_IMAGE_BYTES", Verdict::ok, "off"},
      {{{"LORVANE_RAW_IMAGE_BYTES", "enabled"}}, "LORVANE_RAW_IMAGE_BYTES", Verdict::problem, "counts as off"},
      {{{"LORVANE_GENERATE_NAMES", "FALSE"}}, "LORVANE_GENERATE_NAMES", Verdict::problem, "counts as on"},
      {{{"LORVANE_GENERATE_NAMES", "False"}}, "LORVANE_GENERATE_NAMES", Verdict::ok, "off"},
      {{{"LORVANE_CREATE_NAMED_ALIAS", "off"}}, "LORVANE_CREATE_NAMED_ALIAS", Verdict::problem, "counts as on"},
      {{{"LORVANE_SEGMENT_TOP_N", ""}}, "LORVANE_SEGMENT_TOP_N", Verdict::problem, "not a whole number"},
      {{{"LORVANE_SEGMENT_TOP_N", "8.0"}}, "LORVANE_SEGMENT_TOP_N", Verdict::problem, "after its caption"},
      {{{"LORVANE_SEGMENT_TOP_N", "-2"}}, "LORVANE_SEGMENT_TOP_N", Verdict::problem, "negative"},
      {{{"LORVANE_SEGMENT_TOP_N", " 12 "}}, "LORVANE_SEGMENT_TOP_N", Verdict::ok, "12 tags"},
      {{{"LORVANE_JPEG_QUALITY", "abc"}}, "LORVANE_JPEG_QUALITY", Verdict::problem, "before its caption"},
      {{{"LORVANE_JPEG_QUALITY", "0"}}, "LORVANE_JPEG_QUALITY", Verdict::problem, "outside 1 to 100"},
      {{{"LORVANE_JPEG_QUALITY", ""}}, "LORVANE_JPEG_QUALITY", Verdict::ok, "quality 85"},
      {{{"LORVANE_MAX_IMAGE_SIDE", "1e3"}}, "LORVANE_MAX_IMAGE_SIDE", Verdict::problem, "not a whole number"},
      {{{"LORVANE_MAX_IMAGE_SIDE", "0"}}, "LORVANE_MAX_IMAGE_SIDE", Verdict::note, "no size limit"},
      {{{"LORVANE_PROVIDER", "HuggingFace"}}, "LORVANE_PROVIDER", Verdict::problem,
       "Unknown LORVANE_PROVIDER=HuggingFace"},
      {{{"LORVANE_PROVIDER", ""}}, "LORVANE_PROVIDER", Verdict::problem, "Unknown LORVANE_PROVIDER=:"},
      {{{"LORVANE_PROVIDER", "huggingface"}}, "HF_ENDPOINT_URL", Verdict::problem, "HF_ENDPOINT_URL is required"},
      {{{"LORVANE_PROVIDER", "huggingface"}, {"HF_ENDPOINT_URL", "https://x"}, {"HF_TOKEN", ""}}, "HF_TOKEN",
       Verdict::problem, "empty"},
      {{{"HF_TOKEN", ""}}, "HF_TOKEN", Verdict::ok, "not read"},
      {{{"LORVANE_ENDPOINT", "127.0.0.1:2020"}}, "LORVANE_ENDPOINT", Verdict::problem, "http://"},
      {{{"LORVANE_ENDPOINT", "http://gpu-1:2020/v1/"}}, "LORVANE_ENDPOINT", Verdict::ok, "http://gpu-1:2020/v1/..."},
      {{{"LORVANE_NAME_MODE", "title"}}, "LORVANE_NAME_MODE", Verdict::problem, "from the caption"},
      {{{"LORVANE_CAPTION_LENGTH", "LONG"}}, "LORVANE_CAPTION_LENGTH", Verdict::ok, "long"},
      {{{"LORVANE_CAPTION_LENGTH", "long "}}, "LORVANE_CAPTION_LENGTH", Verdict::note, "as it is"},
      {{{"LORVANE_TAG_MODE", "query"}}, "LORVANE_TAG_MODE", Verdict::problem, "did you mean LORVANE_TAGS_MODE?"},
  };
  // Each case gets a fresh report, so a finding left by one case cannot satisfy the next. The
  // ASSERT_NE ends the whole test at the first case with no finding for its setting, before the
  // null pointer would be read.
  for (const Case& c : cases) {
    CheckReport report;
    ops::check_settings(MapSettings(c.values), report);
    const Finding* f = find(report, "setting", c.name);
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(f->verdict, c.verdict) << c.name << " " << f->value << ": " << f->detail;
    EXPECT_THAT(f->detail, HasSubstr(c.detail)) << c.name << " " << f->value;
  }
}

// The token is read and judged but must appear in neither rendering of the report, text or JSON,
// even though other setting values are shown.
TEST(CheckSettings, NeverShowsTheToken) {
  CheckReport report;
  ops::check_settings(MapSettings({{"LORVANE_PROVIDER", "huggingface"}, {"HF_TOKEN", "hf_secret_value"}}), report);
  EXPECT_THAT(ops::check_text(report), Not(HasSubstr("hf_secret_value")));
  EXPECT_THAT(ops::check_json(report), Not(HasSubstr("hf_secret_value")));
}

// check() picks the path as the LORVANE_DB_PATH setting would and always runs the database check.
// It runs the folder check only when check_database hands back a database, so a missing or broken
// database yields database findings alone.
class CheckDatabase : public ::testing::Test {
 protected:
  CheckReport check(const std::string& path, const MapSettings& settings = MapSettings()) {
    CheckReport report;
    ops::DatabaseChoice choice{path, "LORVANE_DB_PATH", false};
    if (auto db = ops::check_database(choice, settings, report)) {
      ops::check_folders(*db, settings, report);
    }
    return report;
  }

  // m_dir is declared before m_db because members are built in declaration order, and m_db's
  // initializer calls m_dir.file().
  TempDir m_dir;
  std::string m_db = m_dir.file("lorvane.sqlite3");
};

// One asset whose stored file exists must give a clean report. Without an index, the job-query
// plan finding is a note that names the asset_ai row count. After an index on (status, updated_at)
// the same finding turns ok and quotes the plan's USING INDEX text.
TEST_F(CheckDatabase, AHostDatabaseIsCleanAndItsQueryPlanShown) {
  create_host_database(m_db);
  AssetRow row;
  row.id = "a1";
  row.storage_path = m_dir.file("project/files/a1.jpg");
  // The stored file has to exist on disk. Otherwise the check reports a missing stored file, as
  // AMissingStoredFileIsAProblem shows, and the report is not clean.
  std::filesystem::create_directories(m_dir.path() / "project" / "files");
  write_file(*row.storage_path, "x");
  insert_asset(m_db, row);
  const CheckReport report = check(m_db);
  EXPECT_TRUE(report.clean()) << problems_of(report);
  const Finding* plan = find(report, "database", "job query");
  ASSERT_NE(plan, nullptr);
  EXPECT_EQ(plan->verdict, Verdict::note);
  EXPECT_THAT(plan->detail, HasSubstr("no index serves it"));
  EXPECT_THAT(plan->detail, HasSubstr("over 1 asset_ai rows"));
  // The folder check reports a named/ folder, and its value is expected to contain project/named,
  // beside the project/files folder holding the stored file.
  ASSERT_NE(find(report, "folders", "named/"), nullptr);
  EXPECT_THAT(find(report, "folders", "named/")->value, HasSubstr("project/named"));

  // The same database file is checked again after the index is added, so the plan is read anew on
  // each check and not kept from the first.
  execute_sql(m_db, "CREATE INDEX asset_ai_queue ON asset_ai(status, updated_at)");
  const CheckReport with_index = check(m_db);
  const Finding* indexed = find(with_index, "database", "job query");
  ASSERT_NE(indexed, nullptr);
  EXPECT_EQ(indexed->verdict, Verdict::ok);
  EXPECT_THAT(indexed->value, HasSubstr("USING INDEX asset_ai_queue"));
}

// Each block breaks the database in a different way and needs its own problem text: a missing
// file, a missing parent folder, a partial schema and a file that is not a database.
TEST_F(CheckDatabase, NamesEveryMissingPieceAndCreatesNothing) {
  {
    const CheckReport report = check(m_dir.file("typo.sqlite3"));
    EXPECT_THAT(problems_of(report), HasSubstr("would create an empty database"));
    // Opening a mistyped path must not leave an empty database file behind, which a later worker
    // run could then take up.
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("typo.sqlite3")));
  }
  {
    const CheckReport report = check(m_dir.file("no/such/folder/db.sqlite3"));
    EXPECT_THAT(problems_of(report), HasSubstr("does not exist"));
  }
  {
    // The zero-byte file opens as an empty SQLite database, and the one table added lacks a
    // column, a primary key and its companions. Every one of these gaps must appear in the single
    // report.
    write_file(m_db, "");
    execute_sql(m_db, "CREATE TABLE assets (id TEXT, project_id TEXT, original_name TEXT, mime_type TEXT,"
                      " storage_path TEXT, sha256 TEXT)");
    const std::string problems = problems_of(check(m_db));
    EXPECT_THAT(problems, HasSubstr("table assets: lacks the columns storage_url"));
    EXPECT_THAT(problems, HasSubstr("table asset_ai: the host application has not created its tables"));
    EXPECT_THAT(problems, HasSubstr("table asset_search"));
    EXPECT_THAT(problems, HasSubstr("assets.id: neither the primary key nor unique"));
  }
  {
    const std::string not_db = m_dir.file("notes.sqlite3");
    // 2048 bytes of 'x' make a file that is not empty but has no SQLite header, so opening it
    // reports that the file is not a database.
    write_file(not_db, std::string(2048, 'x'));
    EXPECT_THAT(problems_of(check(not_db)), HasSubstr("file is not a database"));
  }
}

// The asset row points at a file that was never written, so the stored-file check must flag it
// even though the schema is complete.
TEST_F(CheckDatabase, AMissingStoredFileIsAProblem) {
  create_host_database(m_db);
  AssetRow row;
  row.id = "gone";
  row.storage_path = m_dir.file("project/files/gone.jpg");
  insert_asset(m_db, row);
  EXPECT_THAT(problems_of(check(m_db)), HasSubstr("stored file: no such file"));
}

// The built tool runs with --json and six bad settings. It must report every problem in one run
// rather than stop at the first, exit with 1, and send the station no request.
TEST(CheckProgram, ReportsEveryProblemInOneRunAndExitsOne) {
  TempDir dir;
  const std::string db = dir.file("lorvane.sqlite3");
  create_host_database(db);
  ScriptedStation station;
  const EnvChanges env = {
      {"LORVANE_DB_PATH", db},
      {"LORVANE_ENDPOINT", station.base_url()},
      {"LORVANE_TAGS_MODE", "bogus"},
      {"LORVANE_POLL_SECONDS", "-1"},
      {"LORVANE_RETRY_FAILED", "on"},
      {"LORVANE_SEGMENT_TOP_N", "abc"},
      {"LORVANE_JPEG_QUALITY", "abc"},
      {"LORVANE_GENERATE_NAMES", "no"},
  };
  // The run gets HF_HUB_OFFLINE=1 from the harness and LORVANE_EMBEDDING_MODEL is left unset,
  // which is what makes the model problem expected below.
  const ToolRun run = run_tool(tool_path("lorvane-check"), {"--json"}, env);
  EXPECT_EQ(run.status, 1) << run.err;
  const JsonValue parsed = parse_json(run.out);
  EXPECT_FALSE(parsed.find("clean")->as_bool());
  std::vector<std::string> problems;
  for (const JsonValue& f : parsed.find("findings")->as_array()) {
    if (f.find("verdict")->as_string() == "problem") {
      problems.push_back(f.find("name")->as_string());
    }
  }
  // The model is missing too: HF_HUB_OFFLINE is on and no cache holds it.
  EXPECT_THAT(problems, ::testing::UnorderedElementsAre("LORVANE_TAGS_MODE", "LORVANE_POLL_SECONDS",
                                                         "LORVANE_RETRY_FAILED", "LORVANE_SEGMENT_TOP_N",
                                                         "LORVANE_JPEG_QUALITY", "LORVANE_GENERATE_NAMES",
                                                         "LORVANE_EMBEDDING_MODEL"));
  // The station check must not send any request: the scripted station counts none even though the
  // endpoint is reachable.
  EXPECT_EQ(station.request_count(), 0u);
}

// Valid settings, a host database, a reachable station and a model directory from the source tree
// make the tool exit 0 with the no-problems line in its text output, again without sending the
// station a request.
TEST(CheckProgram, CleanWhenTheWorkerWouldRunCleanly) {
  TempDir dir;
  const std::string db = dir.file("lorvane.sqlite3");
  create_host_database(db);
  ScriptedStation station;
  const EnvChanges env = {
      {"LORVANE_DB_PATH", db},
      {"LORVANE_ENDPOINT", station.base_url()},
      {"LORVANE_EMBEDDING_MODEL", std::string(LORVANE_SOURCE_DIR) + "/tests/enrich/data/tiny_model"},
  };
  const ToolRun run = run_tool(tool_path("lorvane-check"), {}, env);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("no problems: the worker would run cleanly"));
  EXPECT_THAT(run.out, HasSubstr("connected to the station"));
  EXPECT_EQ(station.request_count(), 0u);
}

TEST(CheckProgram, AStationThatIsNotThereIsAProblem) {
  TempDir dir;
  const std::string db = dir.file("lorvane.sqlite3");
  create_host_database(db);
  // The station lives only inside the block, so after it ends the recorded port has nothing
  // listening on it and connecting to it is expected to fail.
  int port = 0;
  {
    ScriptedStation gone;
    port = gone.port();
  }
  const ToolRun run = run_tool(tool_path("lorvane-check"), {"--db", db},
                               {{"LORVANE_ENDPOINT", "http://127.0.0.1:" + std::to_string(port)}});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr("cannot connect to the station"));
}

// A named pipe or a device as the database is named for what it is, and
// never opened: an open of a pipe without a writer would wait for ever.
TEST(CheckProgram, ADatabaseThatIsNoRegularFileIsAProblem) {
  // mkfifo puts a named pipe at the database path, and /dev/null stands in for a character device.
  // Each must be named by its file type in the tool's text output, with exit status 1.
  TempDir dir;
  const std::string pipe = dir.file("lorvane.sqlite3");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {pipe, "a named pipe, not a database file"},
      {"/dev/null", "a character device, not a database file"},
  };
  for (const auto& [path, problem] : cases) {
    const ToolRun run = run_tool(tool_path("lorvane-check"), {"--db", path}, {{"LORVANE_ENDPOINT", "http://127.0.0.1:1"}});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.out, HasSubstr(problem)) << path;
  }
}

// An unknown option, a stray positional argument and an empty --db value each exit with 2 and
// print the usage line on standard error, while --help exits with 0.
TEST(CheckProgram, AWrongCommandLineExitsTwo) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--bogus"}, {"extra"}, {"--db="}}) {
    const ToolRun run = run_tool(tool_path("lorvane-check"), args);
    EXPECT_EQ(run.status, 2) << args.front();
    EXPECT_THAT(run.err, HasSubstr("usage: lorvane-check")) << args.front();
  }
  EXPECT_EQ(run_tool(tool_path("lorvane-check"), {"--help"}).status, 0);
}

}  // namespace
}  // namespace lorvane::test
