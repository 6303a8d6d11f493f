// lorvane-check: its look at the settings as pure functions, its look at a
// database on real files, and the program run as an operator runs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/host_db.hpp"
#include "tests/support/scripted_station.hpp"
#include "tests/tools/ops_test_support.hpp"
#include "tools/check/check_report.hpp"
#include "tools/check/database_check.hpp"
#include "tools/check/folder_check.hpp"
#include "tools/check/service_user.hpp"
#include "tools/check/setting_checks.hpp"
#include "worker/common/json_reader.hpp"
#include "worker/common/settings_table.hpp"

namespace lorvane::test {
namespace {

using ops::CheckReport;
using ops::Finding;
using ops::Verdict;
using ::testing::HasSubstr;
using ::testing::Not;

// Returns the first finding whose area and name match, or nullptr.
const Finding* find(const CheckReport& report, const std::string& area, const std::string& name) {
  for (const Finding& f : report.findings()) {
    if (f.area == area && f.name == name) {
      return &f;
    }
  }
  return nullptr;
}

// Collects each problem as one line, "area name: detail". The result serves both as the failure
// message and as the text that substring assertions search.
std::string problems_of(const CheckReport& report) {
  std::string out;
  for (const Finding& f : report.findings()) {
    if (f.verdict == Verdict::problem) {
      out += f.area + " " + f.name + ": " + f.detail + "\n";
    }
  }
  return out;
}

TEST(CheckSettings, NothingSetIsClean) {
  CheckReport report;
  // Each known setting except the database path yields exactly one finding when nothing is set. If
  // 40 names were known, 39 findings would be expected.
  ops::check_settings(MapSettings(), report);
  EXPECT_TRUE(report.clean()) << problems_of(report);
  EXPECT_EQ(report.findings().size() + 1,
            ops::known_setting_names().size());  // the database path is apart
}

// Each value, the verdict on its setting, and words of the finding.
TEST(CheckSettings, JudgesEachValueWithTheWorkersParsers) {
  // One setting's values, the setting whose finding is looked up, the verdict it must get, and a
  // fragment its detail must contain.
  struct Case {
    std::map<std::string, std::string, std::less<>> values;
    std::string name;
    Verdict verdict;
    std::string detail;
  };
  // The cases pin down parsing rules. TAGS_MODE ignores case ("QUERY" passes) but not blanks ("
  // hybrid" fails), while number settings accept surrounding blanks (" 0 ", " 12 "). Booleans
  // accept some spellings ("Yes", "False", "no", "off") and reject others ("on", "y", "enabled",
  // "FALSE"). A rejected boolean counts as its default, so RETRY_FAILED=on counts as off while
  // GENERATE_NAMES=FALSE counts as on.
  const Case cases[] = {
      {{{"LORVANE_TAGS_MODE", "bogus"}}, "LORVANE_TAGS_MODE", Verdict::problem, "no tags"},
      {{{"LORVANE_TAGS_MODE", "QUERY"}}, "LORVANE_TAGS_MODE", Verdict::ok, "query"},
      {{{"LORVANE_TAGS_MODE", " hybrid"}}, "LORVANE_TAGS_MODE", Verdict::problem, "no tags"},
      {{{"LORVANE_POLL_SECONDS", "-1"}},
       "LORVANE_POLL_SECONDS",
       Verdict::problem,
       "cannot be slept"},
      {{{"LORVANE_POLL_SECONDS", ""}}, "LORVANE_POLL_SECONDS", Verdict::problem, "at start-up"},
      {{{"LORVANE_POLL_SECONDS", "nan"}},
       "LORVANE_POLL_SECONDS",
       Verdict::problem,
       "cannot be slept"},
      {{{"LORVANE_POLL_SECONDS", " 0 "}}, "LORVANE_POLL_SECONDS", Verdict::ok, "0.0 seconds"},
      {{{"LORVANE_RETRY_BACKOFF_SECONDS", "soon"}},
       "LORVANE_RETRY_BACKOFF_SECONDS",
       Verdict::problem,
       "first transient failure"},
      {{{"LORVANE_RETRY_BACKOFF_MAX_SECONDS", "5m"}},
       "LORVANE_RETRY_BACKOFF_MAX_SECONDS",
       Verdict::problem,
       "first transient failure"},
      {{{"LORVANE_RETRY_BACKOFF_MAX_SECONDS", "300"}},
       "LORVANE_RETRY_BACKOFF_MAX_SECONDS",
       Verdict::ok,
       "doubles the back-off from 5.0 up to 300.0 seconds"},
      {{{"LORVANE_RETRY_BACKOFF_MAX_SECONDS", "1"}},
       "LORVANE_RETRY_BACKOFF_MAX_SECONDS",
       Verdict::note,
       "every back-off sleeps 5.0 seconds"},
      {{{"LORVANE_RETRY_BACKOFF_MAX_SECONDS", ""}},
       "LORVANE_RETRY_BACKOFF_MAX_SECONDS",
       Verdict::ok,
       "unset"},
      {{{"LORVANE_RETRY_FAILED", "on"}}, "LORVANE_RETRY_FAILED", Verdict::problem, "counts as off"},
      {{{"LORVANE_RETRY_FAILED", "Yes"}}, "LORVANE_RETRY_FAILED", Verdict::ok, "on"},
      {{{"LORVANE_RETRY_FAILED", "no"}}, "LORVANE_RETRY_FAILED", Verdict::ok, "off"},
      {{{"LORVANE_PROCESSING_LEASE_SECONDS", "10m"}},
       "LORVANE_PROCESSING_LEASE_SECONDS",
       Verdict::problem,
       "first pass"},
      {{{"LORVANE_PROCESSING_LEASE_SECONDS", "600"}},
       "LORVANE_PROCESSING_LEASE_SECONDS",
       Verdict::ok,
       "600.0 seconds after its claim"},
      {{{"LORVANE_RAW_IMAGE_BYTES", "y"}},
       "LORVANE_RAW_IMAGE_BYTES",
       Verdict::problem,
       "counts as off"},
      {{{"LORVANE_RAW_IMAGE_BYTES", "off"}}, "LORVANE_RAW_IMAGE_BYTES", Verdict::ok, "off"},
      {{{"LORVANE_RAW_IMAGE_BYTES", "enabled"}},
       "LORVANE_RAW_IMAGE_BYTES",
       Verdict::problem,
       "counts as off"},
      {{{"LORVANE_GENERATE_NAMES", "FALSE"}},
       "LORVANE_GENERATE_NAMES",
       Verdict::problem,
       "counts as on"},
      {{{"LORVANE_GENERATE_NAMES", "False"}}, "LORVANE_GENERATE_NAMES", Verdict::ok, "off"},
      {{{"LORVANE_CREATE_NAMED_ALIAS", "off"}},
       "LORVANE_CREATE_NAMED_ALIAS",
       Verdict::problem,
       "counts as on"},
      {{{"LORVANE_SEGMENT_TOP_N", ""}},
       "LORVANE_SEGMENT_TOP_N",
       Verdict::problem,
       "not a whole number"},
      {{{"LORVANE_SEGMENT_TOP_N", "8.0"}},
       "LORVANE_SEGMENT_TOP_N",
       Verdict::problem,
       "after its caption"},
      {{{"LORVANE_SEGMENT_TOP_N", "-2"}}, "LORVANE_SEGMENT_TOP_N", Verdict::problem, "negative"},
      {{{"LORVANE_SEGMENT_TOP_N", " 12 "}}, "LORVANE_SEGMENT_TOP_N", Verdict::ok, "12 tags"},
      {{{"LORVANE_JPEG_QUALITY", "abc"}},
       "LORVANE_JPEG_QUALITY",
       Verdict::problem,
       "before its caption"},
      {{{"LORVANE_JPEG_QUALITY", "0"}},
       "LORVANE_JPEG_QUALITY",
       Verdict::problem,
       "outside 1 to 100"},
      {{{"LORVANE_JPEG_QUALITY", ""}}, "LORVANE_JPEG_QUALITY", Verdict::ok, "quality 85"},
      {{{"LORVANE_MAX_IMAGE_SIDE", "1e3"}},
       "LORVANE_MAX_IMAGE_SIDE",
       Verdict::problem,
       "not a whole number"},
      {{{"LORVANE_MAX_IMAGE_SIDE", "0"}}, "LORVANE_MAX_IMAGE_SIDE", Verdict::note, "no size limit"},
      {{{"LORVANE_PROVIDER", "HuggingFace"}},
       "LORVANE_PROVIDER",
       Verdict::problem,
       "Unknown LORVANE_PROVIDER=HuggingFace"},
      {{{"LORVANE_PROVIDER", ""}},
       "LORVANE_PROVIDER",
       Verdict::problem,
       "Unknown LORVANE_PROVIDER=:"},
      {{{"LORVANE_PROVIDER", "huggingface"}},
       "HF_ENDPOINT_URL",
       Verdict::problem,
       "HF_ENDPOINT_URL is required"},
      {{{"LORVANE_PROVIDER", "huggingface"}, {"HF_ENDPOINT_URL", "https://x"}, {"HF_TOKEN", ""}},
       "HF_TOKEN",
       Verdict::problem,
       "empty"},
      {{{"HF_TOKEN", ""}}, "HF_TOKEN", Verdict::ok, "not read"},
      {{{"LORVANE_ENDPOINT", "127.0.0.1:2020"}}, "LORVANE_ENDPOINT", Verdict::problem, "http://"},
      {{{"LORVANE_ENDPOINT", "http://gpu-1:2020/v1/"}},
       "LORVANE_ENDPOINT",
       Verdict::ok,
       "http://gpu-1:2020/v1/..."},
      {{{"LORVANE_NAME_MODE", "title"}}, "LORVANE_NAME_MODE", Verdict::problem, "from the caption"},
      {{{"LORVANE_CAPTION_LENGTH", "LONG"}}, "LORVANE_CAPTION_LENGTH", Verdict::ok, "long"},
      {{{"LORVANE_CAPTION_LENGTH", "long "}}, "LORVANE_CAPTION_LENGTH", Verdict::note, "as it is"},
      {{{"LORVANE_TAG_MODE", "query"}},
       "LORVANE_TAG_MODE",
       Verdict::problem,
       "did you mean LORVANE_TAGS_MODE?"},
  };
  // A fresh report for each case; the value and detail are printed on failure so a wrong verdict
  // shows why it was given.
  for (const Case& c : cases) {
    CheckReport report;
    ops::check_settings(MapSettings(c.values), report);
    const Finding* f = find(report, "setting", c.name);
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(f->verdict, c.verdict) << c.name << " " << f->value << ": " << f->detail;
    EXPECT_THAT(f->detail, HasSubstr(c.detail)) << c.name << " " << f->value;
  }
}

// Every setting that takes a fixed set of values is judged by the settings
// table's values: each of them passes, and any other value is told with all
// of them.
TEST(CheckSettings, JudgesEverySettingWithValuesByTheTable) {
  // Counts the settings that have a fixed list of values. The final EXPECT_GE requires at least
  // four, so an empty table cannot pass without testing anything.
  std::size_t judged = 0;
  for (const SettingDefinition* definition : worker_settings()) {
    if (definition->values.empty()) {
      continue;
    }
    ++judged;
    const std::string name(definition->name);
    // Each listed value must pass when it is the only setting given.
    for (const std::string_view value : definition->values) {
      CheckReport report;
      ops::check_settings(MapSettings{{{name, std::string(value)}}}, report);
      const Finding* f = find(report, "setting", name);
      ASSERT_NE(f, nullptr) << name;
      EXPECT_EQ(f->verdict, Verdict::ok) << name << "=" << value << ": " << f->detail;
    }
    CheckReport report;
    // "bogus" is taken to be outside every list. Its finding must not be ok, and its detail must
    // name every allowed value.
    ops::check_settings(MapSettings{{{name, "bogus"}}}, report);
    const Finding* f = find(report, "setting", name);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_NE(f->verdict, Verdict::ok) << name << ": " << f->detail;
    for (const std::string_view value : definition->values) {
      EXPECT_THAT(f->detail, HasSubstr(std::string(value))) << name;
    }
  }
  EXPECT_GE(judged, 4U);
}

TEST(CheckSettings, NeverShowsTheToken) {
  CheckReport report;
  ops::check_settings(
      MapSettings({{"LORVANE_PROVIDER", "huggingface"}, {"HF_TOKEN", "hf_secret_value"}}), report);
  EXPECT_THAT(ops::check_text(report), Not(HasSubstr("hf_secret_value")));
  EXPECT_THAT(ops::check_json(report), Not(HasSubstr("hf_secret_value")));
}

class CheckDatabase : public ::testing::Test {
 protected:
  // Runs the folder check only when the database check hands back an open database, because the
  // folders are found through it. The choice names the path, the setting it came from, and false
  // for its third field.
  CheckReport check(const std::string& path, const MapSettings& settings = MapSettings()) {
    CheckReport report;
    ops::DatabaseChoice choice{path, "LORVANE_DB_PATH", false};
    if (auto db = ops::check_database(choice, settings, report)) {
      ops::check_folders(*db, settings, report);
    }
    return report;
  }

  TempDir m_dir;
  std::string m_db = m_dir.file("lorvane.sqlite3");
};

// The queue's index is dropped first, so the job query's plan is a note, "no index serves it".
// With one asset inserted, the detail reads "over 1 asset_ai rows". After an index on (status,
// updated_at) is created, the same finding turns ok and shows the plan using that index.
TEST_F(CheckDatabase, AHostDatabaseIsCleanAndItsQueryPlanShown) {
  create_host_database(m_db);
  // A host that has not made the queue's index yet.
  execute_sql(m_db, "DROP INDEX asset_ai_status_updated_idx");
  AssetRow row;
  row.id = "a1";
  row.storage_path = m_dir.file("project/files/a1.jpg");
  std::filesystem::create_directories(m_dir.path() / "project" / "files");
  // The stored file exists here, so no stored-file problem is raised; AMissingStoredFileIsAProblem
  // leaves it absent.
  write_file(*row.storage_path, "x");
  insert_asset(m_db, row);
  const CheckReport report = check(m_db);
  EXPECT_TRUE(report.clean()) << problems_of(report);
  const Finding* plan = find(report, "database", "job query");
  ASSERT_NE(plan, nullptr);
  EXPECT_EQ(plan->verdict, Verdict::note);
  EXPECT_THAT(plan->detail, HasSubstr("no index serves it"));
  EXPECT_THAT(plan->detail, HasSubstr("over 1 asset_ai rows"));
  ASSERT_NE(find(report, "folders", "named/"), nullptr);
  // The named/ folder is found beside the asset's files folder: project/files/a1.jpg leads to
  // project/named.
  EXPECT_THAT(find(report, "folders", "named/")->value, HasSubstr("project/named"));

  execute_sql(m_db, "CREATE INDEX asset_ai_queue ON asset_ai(status, updated_at)");
  const CheckReport with_index = check(m_db);
  const Finding* indexed = find(with_index, "database", "job query");
  ASSERT_NE(indexed, nullptr);
  EXPECT_EQ(indexed->verdict, Verdict::ok);
  EXPECT_THAT(indexed->value, HasSubstr("USING INDEX asset_ai_queue"));
}

TEST_F(CheckDatabase, NamesEveryMissingPieceAndCreatesNothing) {
  {
    // A path in an existing folder that names no file is a problem, because opening it would
    // create an empty database. The check must not create that file itself.
    const CheckReport report = check(m_dir.file("typo.sqlite3"));
    EXPECT_THAT(problems_of(report), HasSubstr("would create an empty database"));
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("typo.sqlite3")));
  }
  {
    const CheckReport report = check(m_dir.file("no/such/folder/db.sqlite3"));
    EXPECT_THAT(problems_of(report), HasSubstr("does not exist"));
  }
  {
    // An empty file with only a partial assets table: no storage_url column, no other tables, and
    // an id that is neither primary key nor unique. All four problems must be reported together.
    write_file(m_db, "");
    execute_sql(m_db,
                "CREATE TABLE assets (id TEXT, project_id TEXT, original_name TEXT, mime_type TEXT,"
                " storage_path TEXT, sha256 TEXT)");
    const std::string problems = problems_of(check(m_db));
    EXPECT_THAT(problems, HasSubstr("table assets: lacks the columns storage_url"));
    EXPECT_THAT(problems,
                HasSubstr("table asset_ai: the host application has not created its tables"));
    EXPECT_THAT(problems, HasSubstr("table asset_search"));
    EXPECT_THAT(problems, HasSubstr("assets.id: neither the primary key nor unique"));
  }
  {
    const std::string not_db = m_dir.file("notes.sqlite3");
    // A 2048-byte file of 'x' characters is long enough to be read as a database header and fails
    // as "not a database".
    write_file(not_db, std::string(2048, 'x'));
    EXPECT_THAT(problems_of(check(not_db)), HasSubstr("file is not a database"));
  }
}

TEST_F(CheckDatabase, AMissingStoredFileIsAProblem) {
  create_host_database(m_db);
  AssetRow row;
  row.id = "gone";
  row.storage_path = m_dir.file("project/files/gone.jpg");
  // The row points at a path under a folder never created, so the stored file cannot be found.
  insert_asset(m_db, row);
  EXPECT_THAT(problems_of(check(m_db)), HasSubstr("stored file: no such file"));
}

TEST(CheckProgram, ReportsEveryProblemInOneRunAndExitsOne) {
  TempDir dir;
  const std::string db = dir.file("lorvane.sqlite3");
  create_host_database(db);
  ScriptedStation station;
  // Six settings are wrong at once. The check must report every one in a single run rather than
  // stop at the first.
  const EnvChanges env = {
      {"LORVANE_DB_PATH", db},         {"LORVANE_ENDPOINT", station.base_url()},
      {"LORVANE_TAGS_MODE", "bogus"},  {"LORVANE_POLL_SECONDS", "-1"},
      {"LORVANE_RETRY_FAILED", "on"},  {"LORVANE_SEGMENT_TOP_N", "abc"},
      {"LORVANE_JPEG_QUALITY", "abc"}, {"LORVANE_GENERATE_NAMES", "no"},
  };
  const ToolRun run = run_tool(tool_path("lorvane-check"), {"--json"}, env);
  EXPECT_EQ(run.status, 1) << run.err;
  // With --json the whole standard output is one JSON document, whose "clean" is false when any
  // problem is found.
  const JsonValue parsed = parse_json(run.out);
  EXPECT_FALSE(parsed.find("clean")->as_bool());
  std::vector<std::string> problems;
  for (const JsonValue& f : parsed.find("findings")->as_array()) {
    if (f.find("verdict")->as_string() == "problem") {
      problems.push_back(f.find("name")->as_string());
    }
  }
  // The model is missing too: HF_HUB_OFFLINE is on and no cache holds it.
  EXPECT_THAT(problems, ::testing::UnorderedElementsAre(
                            "LORVANE_TAGS_MODE", "LORVANE_POLL_SECONDS", "LORVANE_RETRY_FAILED",
                            "LORVANE_SEGMENT_TOP_N", "LORVANE_JPEG_QUALITY",
                            "LORVANE_GENERATE_NAMES", "LORVANE_EMBEDDING_MODEL"));
  // The plain check sends the station no request; connecting is enough for it.
  EXPECT_EQ(station.request_count(), 0u);
}

TEST(CheckProgram, CleanWhenTheWorkerWouldRunCleanly) {
  TempDir dir;
  const std::string db = dir.file("lorvane.sqlite3");
  create_host_database(db);
  ScriptedStation station;
  const EnvChanges env = {
      {"LORVANE_DB_PATH", db},
      {"LORVANE_ENDPOINT", station.base_url()},
      {"LORVANE_EMBEDDING_MODEL",
       std::string(LORVANE_SOURCE_DIR) + "/tests/enrich/data/tiny_model"},
  };
  const ToolRun run = run_tool(tool_path("lorvane-check"), {}, env);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // The plain run's summary line; BeforeStartRefusesOnlyWhatWouldFailAssets expects a different
  // summary for --before-start.
  EXPECT_THAT(run.out, HasSubstr("no problems: the worker would run cleanly"));
  EXPECT_THAT(run.out, HasSubstr("connected to the station"));
  EXPECT_EQ(station.request_count(), 0u);
}

// An empty LORVANE_EMBEDDING_MODEL is a choice: a note in the plain check,
// which stays clean.
TEST(CheckProgram, NoEmbeddingModelIsANoteNotAProblem) {
  TempDir dir;
  const std::string db = dir.file("lorvane.sqlite3");
  create_host_database(db);
  ScriptedStation station;
  const ToolRun run = run_tool(tool_path("lorvane-check"), {},
                               {{"LORVANE_DB_PATH", db},
                                {"LORVANE_ENDPOINT", station.base_url()},
                                {"LORVANE_EMBEDDING_MODEL", ""}});
  EXPECT_EQ(run.status, 0) << run.out;
  // The text form pads the verdict to eight columns ("note    ").
  // BeforeStartRefusesOnlyWhatWouldFailAssets relies on that padding to find ok and note lines.
  EXPECT_THAT(run.out,
              HasSubstr("note    no model: the worker runs without caption embeddings, as chosen"));
  EXPECT_THAT(run.out, HasSubstr("no problems: the worker would run cleanly"));
}

TEST(CheckProgram, AStationThatIsNotThereIsAProblem) {
  TempDir dir;
  const std::string db = dir.file("lorvane.sqlite3");
  create_host_database(db);
  // The server is destroyed at the end of the inner block, so nothing it opened listens on the
  // port by the time the tool connects.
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
  TempDir dir;
  const std::string pipe = dir.file("lorvane.sqlite3");
  // mkfifo creates a named pipe, and /dev/null serves as the character device. Both must be named
  // for what they are instead of being opened.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {pipe, "a named pipe, not a database file"},
      {"/dev/null", "a character device, not a database file"},
  };
  for (const auto& [path, problem] : cases) {
    const ToolRun run = run_tool(tool_path("lorvane-check"), {"--db", path},
                                 {{"LORVANE_ENDPOINT", "http://127.0.0.1:1"}});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.out, HasSubstr(problem)) << path;
  }
}

TEST(CheckProgram, AWrongCommandLineExitsTwo) {
  // An unknown option, a stray word and an empty --db value are each usage errors: status 2 with
  // the usage text on standard error. --help alone exits 0.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--bogus"}, {"extra"}, {"--db="}}) {
    const ToolRun run = run_tool(tool_path("lorvane-check"), args);
    EXPECT_EQ(run.status, 2) << args.front();
    EXPECT_THAT(run.err, HasSubstr("usage: lorvane-check")) << args.front();
  }
  EXPECT_EQ(run_tool(tool_path("lorvane-check"), {"--help"}).status, 0);
}

// The words the service unit gives the check before `--exec`, and the
// program it then runs, from the unit's own ExecStart= line.
struct UnitStart {
  // Every word given before --exec, in order.
  std::vector<std::string> check_words;
  // The word after --exec, or empty when there is none.
  std::string program;
};

// Reads the unit file from the source tree's packaging folder. Line.rfind(prefix, 0) == 0 tests
// whether the line starts with the prefix, and the words after the first space are split on
// blanks. For "ExecStart=/usr/local/bin/lorvane-check --before-start --exec
// /usr/local/bin/lorvane-worker" this gives {"--before-start"} and the worker's path. A missing
// file or line leaves both fields empty.
UnitStart unit_start(const std::string& unit) {
  std::ifstream unit_file(std::string(LORVANE_SOURCE_DIR) + "/packaging/systemd/" + unit);
  UnitStart start;
  for (std::string line; std::getline(unit_file, line);) {
    if (line.rfind("ExecStart=/usr/local/bin/lorvane-check ", 0) == 0) {
      std::istringstream words(line.substr(line.find(' ') + 1));
      for (std::string word; words >> word;) {
        if (word == "--exec") {
          words >> start.program;
        } else {
          start.check_words.push_back(word);
        }
      }
    }
  }
  return start;
}

// What the service units run before the worker: only what would stop the
// worker or fail assets refuses the start, with the status the units name
// in RestartPreventExitStatus= (78) for the configuration, and a status they
// retry for a database not there yet; an outage or a feature turned off is a
// note. Only the problems and one summary line are printed. The words come
// from the unit's own ExecStart= line.
TEST(CheckProgram, BeforeStartRefusesOnlyWhatWouldFailAssets) {
  const UnitStart start = unit_start("lorvane-worker.service");
  // The command-line words come from the unit, so a change to the unit's ExecStart= line is tested
  // here too.
  ASSERT_EQ(start.check_words, std::vector<std::string>{"--before-start"});
  ASSERT_EQ(start.program, "/usr/local/bin/lorvane-worker");
  const std::vector<std::string>& pre_start = start.check_words;

  TempDir dir;
  const std::string db = dir.file("lorvane.sqlite3");
  create_host_database(db);
  ScriptedStation station;
  // The main station answers every caption request with a JSON caption, so a start can succeed
  // whenever the settings allow it.
  station.set_default_reply("/v1/caption",
                            StationReply::json(R"({"caption": "two grey rectangles"})"));
  ScriptedStation web_page;
  // A second server answers 200 with an HTML page on the caption path. Before a start this is a
  // configuration problem, not an outage.
  StationReply page = StationReply::text("<!DOCTYPE html><html><body>Dashboard</body></html>", 200);
  page.content_type = "text/html";
  web_page.set_default_reply("/v1/caption", page);
  const int closed = closed_loopback_port();
  struct Case {
    const char* what;
    EnvChanges env;
    int status;
    const char* said;
  };
  // A bad setting or a wrong service on the station's address exits 78, the status the units do
  // not restart on. A database folder that is not there yet exits 1, which the units retry. A
  // station that is down, or no embedding model, still lets the start go on with 0.
  const Case cases[] = {
      {"a side with a unit", {{"LORVANE_MAX_IMAGE_SIDE", "512px"}}, 78, "not a whole number"},
      {"a fraction of tags", {{"LORVANE_SEGMENT_TOP_N", "8.5"}}, 78, "not a whole number"},
      {"no provider", {{"LORVANE_PROVIDER", "station"}}, 78, "Unknown LORVANE_PROVIDER=station"},
      {"an unknown tags mode",
       {{"LORVANE_TAGS_MODE", "hybird"}},
       78,
       "every asset would end done with no tags"},
      {"a web page on the station's port",
       {{"LORVANE_ENDPOINT", web_page.base_url()}},
       78,
       "answered 200 with Content-Type text/html, not JSON"},
      {"the database's folder not there yet",
       {{"LORVANE_DB_PATH", dir.file("mount/lorvane.sqlite3")}},
       1,
       "does not exist"},
      {"the station down",
       {{"LORVANE_ENDPOINT", "http://127.0.0.1:" + std::to_string(closed)}},
       0,
       "no problem that would fail assets: the worker may start"},
      {"no embeddings",
       {{"LORVANE_EMBEDDING_MODEL", ""}},
       0,
       "no problem that would fail assets: the worker may start"},
      {"nothing wrong", {}, 0, "no problem that would fail assets: the worker may start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from a working configuration and overlays the case's changes, so each case differs
    // from a clean start in one setting only.
    EnvChanges env = {{"LORVANE_DB_PATH", db},
                      {"LORVANE_ENDPOINT", station.base_url()},
                      {"LORVANE_EMBEDDING_MODEL",
                       std::string(LORVANE_SOURCE_DIR) + "/tests/enrich/data/tiny_model"}};
    for (const auto& [name, value] : c.env) {
      env[name] = value;
    }
    const ToolRun run = run_tool(tool_path("lorvane-check"), pre_start, env);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr(c.said));
    // The problems and the summary, nothing that is fine or a note.
    EXPECT_THAT(run.out, Not(HasSubstr("ok      ")));
    EXPECT_THAT(run.out, Not(HasSubstr("note    ")));
    // A start that may go on prints only the summary, exactly one newline-ended line. A refused
    // one prints its problems, followed by "not starting it".
    if (c.status == 0) {
      EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    } else {
      EXPECT_THAT(run.out, HasSubstr("not starting it"));
    }
  }
  // A station that takes a connection is asked one caption each time.
  EXPECT_FALSE(station.requests_to("/v1/caption").empty());
  // Only one case points at the web page server, so it is asked exactly once. The main station
  // serves several cases, so it is only required to have been asked.
  EXPECT_EQ(web_page.requests_to("/v1/caption").size(), 1u);
}

// The units name the check's refusal in RestartPreventExitStatus=, so that a
// refused start is not retried every 15 seconds.
TEST(CheckProgram, TheUnitsNameTheRefusalsExitStatus) {
  for (const char* unit : {"lorvane-worker.service", "lorvane-worker@.service"}) {
    SCOPED_TRACE(unit);
    std::ifstream unit_file(std::string(LORVANE_SOURCE_DIR) + "/packaging/systemd/" + unit);
    std::string prevented;
    for (std::string line; std::getline(unit_file, line);) {
      // The last RestartPreventExitStatus= line in the file wins, since each match overwrites the
      // one before.
      if (line.rfind("RestartPreventExitStatus=", 0) == 0) {
        prevented = line.substr(line.find('=') + 1);
      }
    }
    EXPECT_EQ(prevented, std::to_string(ops::k_exit_configuration));
    const UnitStart start = unit_start(unit);
    EXPECT_EQ(start.check_words, std::vector<std::string>{"--before-start"});
    EXPECT_EQ(start.program, "/usr/local/bin/lorvane-worker");
  }
}

// --exec runs the program in the check's place only when the start may go
// on; a refused start never runs it.
TEST(CheckProgram, BeforeStartRunsTheProgramOnlyWhenTheStartMayGoOn) {
  TempDir dir;
  const std::string db = dir.file("lorvane.sqlite3");
  create_host_database(db);
  ScriptedStation station;
  station.set_default_reply("/v1/caption", StationReply::json(R"({"caption": "grey"})"));
  const std::string program = dir.file("pretend-worker");
  write_file(program, "#!/bin/sh\necho \"started as $0 with $# arguments\"\nexit 7\n");
  ::chmod(program.c_str(), 0755);
  const EnvChanges env = {{"LORVANE_DB_PATH", db},
                          {"LORVANE_ENDPOINT", station.base_url()},
                          {"LORVANE_EMBEDDING_MODEL", ""}};
  const ToolRun started =
      run_tool(tool_path("lorvane-check"), {"--before-start", "--exec", program}, env);
  EXPECT_EQ(started.status, 7) << started.out << started.err;
  EXPECT_THAT(started.out, HasSubstr("the worker may start"));
  // The check's summary comes before the program's output. The program gets its own path as $0 and
  // no arguments: none of the check's words are handed on.
  EXPECT_THAT(started.out, ::testing::EndsWith("\nstarted as " + program + " with 0 arguments\n"));

  EnvChanges refused_env = env;
  refused_env["LORVANE_TAGS_MODE"] = "hybird";
  const ToolRun refused =
      run_tool(tool_path("lorvane-check"), {"--before-start", "--exec", program}, refused_env);
  // A refused start exits 78 and the program prints nothing, so it was never run.
  EXPECT_EQ(refused.status, ops::k_exit_configuration) << refused.out;
  EXPECT_THAT(refused.out, Not(HasSubstr("started as")));

  const ToolRun missing =
      run_tool(tool_path("lorvane-check"), {"--before-start", "--exec", dir.file("gone")}, env);
  // A program that cannot be started gives status 1 with the path named on standard error.
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("cannot start " + dir.file("gone")));
  // --exec without --before-start is a usage error.
  EXPECT_EQ(run_tool(tool_path("lorvane-check"), {"--exec", program}, env).status, 2);
}

// Before a start, a sample of the waiting assets' stored files is read as
// the user running the check: none readable refuses the start, naming the
// folder relative paths were read from; from the right folder it passes.
TEST(CheckProgram, BeforeStartRefusesStoredFilesNoneCanRead) {
  TempDir dir;
  const std::string db = dir.file("lorvane.sqlite3");
  create_host_database(db);
  // Two waiting assets whose storage paths are relative to the site folder, so whether they
  // resolve depends on the folder they are read from.
  std::filesystem::create_directories(dir.path() / "site" / "uploads" / "files");
  for (const char* id : {"a-1", "a-2"}) {
    write_file(dir.path() / "site" / "uploads" / "files" / (std::string(id) + ".jpg"),
               "jpeg bytes");
    AssetRow row;
    row.id = id;
    row.storage_path = "uploads/files/" + std::string(id) + ".jpg";
    insert_asset(db, row);
  }
  AssetRow done;
  done.id = "done-elsewhere";
  done.storage_path = "/nowhere/files/x.jpg";
  // A finished asset whose absolute path exists nowhere. The message's "2 stored files" shows it
  // is left out of the sample.
  insert_asset(db, done, AiRow{.status = "done"});
  ScriptedStation station;
  station.set_default_reply("/v1/caption", StationReply::json(R"({"caption": "grey"})"));
  const EnvChanges env = {{"LORVANE_DB_PATH", db},
                          {"LORVANE_ENDPOINT", station.base_url()},
                          {"LORVANE_EMBEDDING_MODEL", ""}};
  // The last run_tool argument is the folder that, per the expected text, relative paths are read
  // from. From the TempDir root, uploads/files/a-1.jpg names no file.
  const ToolRun elsewhere =
      run_tool(tool_path("lorvane-check"), {"--before-start"}, env, dir.path().string());
  EXPECT_EQ(elsewhere.status, ops::k_exit_configuration) << elsewhere.out;
  EXPECT_THAT(elsewhere.out, HasSubstr("none of the 2 stored files sampled can be read"));
  EXPECT_THAT(elsewhere.out,
              HasSubstr("relative paths were read from " + dir.path().string() + ","));

  // --work-dir points relative paths at the site folder, where both files exist, so the start may
  // go on.
  const ToolRun from_site =
      run_tool(tool_path("lorvane-check"), {"--before-start", "--work-dir", dir.file("site")}, env,
               dir.path().string());
  EXPECT_EQ(from_site.status, 0) << from_site.out;
}

// The service's user, read as systemd would take it: the first unit file
// found, its drop-ins in name order winning; "lorvane" without any.
TEST(CheckServiceUser, ReadsTheUnitsUserAndItsDropIns) {
  TempDir dir;
  const std::string admin = dir.file("etc/lorvane-worker.service");
  const std::string vendor = dir.file("lib/lorvane-worker.service");
  std::filesystem::create_directories(dir.path() / "etc");
  std::filesystem::create_directories(dir.path() / "lib");
  // The vendor file's User= under [Unit] is not taken, only the one under [Service], so the result
  // is "lorvane".
  write_file(vendor, "[Unit]\nUser=not-here\n[Service]\nUser=lorvane\nExecStart=/bin/true\n");
  EXPECT_EQ(ops::service_user({admin, vendor}), "lorvane");
  // The admin file is listed first and so wins over the vendor file. Within it, the later of two
  // User= lines wins.
  write_file(admin, "[Service]\nUser=first\nUser=dam-worker\n");
  EXPECT_EQ(ops::service_user({admin, vendor}), "dam-worker");
  std::filesystem::create_directories(admin + ".d");
  // Drop-ins are read from "<unit>.d" and only files ending in ".conf" count. 20-other.conf sets
  // no user, so 10-user.conf's value stands, and 30-notes.txt is skipped.
  write_file(admin + ".d/10-user.conf", "[Service]\nUser=from-drop-in\n");
  write_file(admin + ".d/20-other.conf", "[Service]\nNice=5\n");
  write_file(admin + ".d/30-notes.txt", "[Service]\nUser=ignored\n");
  EXPECT_EQ(ops::service_user({admin, vendor}), "from-drop-in");
  EXPECT_EQ(ops::service_user({dir.file("none.service")}), "lorvane");
  // A word with blanks or quotes is wrapped in single quotes, and each inner ' becomes '\''. A
  // word of plain path characters is returned as it is.
  EXPECT_EQ(ops::shell_word("/srv/dam data/it's"), "'/srv/dam data/it'\\''s'");
  EXPECT_EQ(ops::shell_word("/srv/dam/db.sqlite3"), "/srv/dam/db.sqlite3");
}

// Write access is judged for the user running the check, and the text
// names the service's user and the command to run or the fix.
TEST(CheckProgram, NamesTheServicesUserAndHowToCheckIt) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "running the check as another user needs root";
  }
  TempDir dir;
  // The folder gets mode 0711, so others can pass through it but cannot create files in it. The
  // database gets 0644, so only root can write it.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all |
                                               std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_exec);
  const std::string db = dir.file("lorvane.sqlite3");
  create_host_database(db);
  ::chmod(db.c_str(), 0644);
  const EnvChanges env = {{"LORVANE_DB_PATH", db}, {"LORVANE_EMBEDDING_MODEL", ""}};
  const ToolRun as_root = run_tool(tool_path("lorvane-check"), {}, env);
  // The service's user, read from the installed unit files, is the name both messages must carry.
  const std::string service = ops::service_user();
  EXPECT_THAT(as_root.out, HasSubstr("writable by root; the service runs as " + service +
                                     ": check its access with `sudo -u " + service +
                                     " lorvane-check --env-file /etc/lorvane/worker.env`"));
  // setpriv reruns the check as nobody with no supplementary groups, so write access is judged for
  // that user and fails with EACCES.
  const ToolRun as_nobody = run_tool(
      "/usr/bin/setpriv",
      {"--reuid=nobody", "--regid=nogroup", "--clear-groups", tool_path("lorvane-check")}, env);
  EXPECT_EQ(as_nobody.status, 1) << as_nobody.out << as_nobody.err;
  EXPECT_THAT(as_nobody.out, HasSubstr("the file is not writable (Permission denied)"));
  EXPECT_THAT(as_nobody.out, HasSubstr("(checked as nobody; the service runs as " + service));
}

// --probe asks the station one real caption: another service answering on
// its port is a problem, not "ok".
TEST(CheckProgram, ProbeTellsTheStationFromAnotherService) {
  TempDir dir;
  const std::string db = dir.file("lorvane.sqlite3");
  create_host_database(db);
  struct Case {
    const char* what;
    StationReply reply;
    int status;
    const char* said;
  };
  // Only a JSON reply with a caption exits 0. An HTML page, JSON without a caption, and an error
  // status are each reported in their own words with status 1.
  const Case cases[] = {
      {"the station", StationReply::json(R"({"caption": "two grey rectangles"})"), 0,
       "answered a caption of a 16x16 test image: two grey rectangles"},
      {"a web page", StationReply::text("<html><body>Welcome</body></html>", 200), 1,
       "something else than the station serves this address"},
      {"no caption", StationReply::json(R"({"ok": true})"), 1, "answered without a caption"},
      {"an error status", StationReply::text("Not Found", 404), 1,
       "station caption failed: 404 Not Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedStation station;
    station.set_default_reply("/v1/caption", c.reply);
    const ToolRun run =
        run_tool(tool_path("lorvane-check"), {"--probe"},
                 {{"LORVANE_DB_PATH", db},
                  {"LORVANE_ENDPOINT", station.base_url()},
                  {"LORVANE_EMBEDDING_MODEL",
                   std::string(LORVANE_SOURCE_DIR) + "/tests/enrich/data/tiny_model"}});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr(c.said));
    const auto requests = station.requests_to("/v1/caption");
    ASSERT_EQ(requests.size(), 1u);
    // The probe sends its test image inline as a base64 JPEG data URL, not as a path the station
    // would have to read.
    EXPECT_THAT(requests[0].json->find("image_url")->as_string(),
                ::testing::StartsWith("data:image/jpeg;base64,"));
  }
}

TEST_F(CheckDatabase, TellsAWalDatabaseAsWal) {
  create_host_database(m_db);
  // The database is switched to WAL and then closed, so the journal mode is kept in the file.
  execute_sql(m_db, "PRAGMA journal_mode = WAL");
  ASSERT_FALSE(std::filesystem::exists(m_db + "-wal"));  // closed: read as immutable
  const CheckReport report = check(m_db);
  const Finding* mode = find(report, "database", "journal mode");
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->value, "wal");
  EXPECT_EQ(mode->verdict, Verdict::ok);
}

// The service's environment file and folder: the file's values win over the
// caller's, and relative paths are judged from the worker's folder.
TEST(CheckProgram, ReadsTheServicesEnvironmentFileAndJudgesFromItsFolder) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "service");
  create_host_database(dir.file("service/lorvane.sqlite3"));
  ScriptedStation station;
  const std::string env_file = dir.file("worker.env");
  // The file has a comment line, a relative database path, a quoted endpoint, the model path, and
  // a fifth line that is no assignment. That fifth line is reported as "worker.env:5".
  write_file(env_file,
             "# the service's settings\n"
             "LORVANE_DB_PATH=lorvane.sqlite3\n"
             "LORVANE_ENDPOINT=\"" +
                 station.base_url() +
                 "\"\n"
                 "LORVANE_EMBEDDING_MODEL=" +
                 std::string(LORVANE_SOURCE_DIR) +
                 "/tests/enrich/data/tiny_model\n"
                 "not an assignment\n");
  // The caller's database path is overridden by the file. Its bogus tags mode is not set in the
  // file, so it still applies.
  const EnvChanges caller = {{"LORVANE_DB_PATH", dir.file("elsewhere.sqlite3")},
                             {"LORVANE_TAGS_MODE", "bogus"}};
  const ToolRun run =
      run_tool(tool_path("lorvane-check"),
               {"--env-file", env_file, "--work-dir", dir.file("service"), "--json"}, caller);
  const JsonValue doc = parse_json(run.out);
  std::map<std::string, std::string> seen;
  for (const JsonValue& f : doc.find("findings")->as_array()) {
    seen[f.find("area")->as_string() + " " + f.find("name")->as_string()] =
        f.find("verdict")->as_string() + ": " + f.find("value")->as_string();
  }
  EXPECT_EQ(run.status, 1)
      << run.out;  // the caller's bogus tags mode still counts: the file leaves it
  EXPECT_EQ(seen["database file"], "ok: lorvane.sqlite3");
  EXPECT_EQ(seen["environment working directory"], "ok: " + dir.file("service"));
  // The endpoint's value is shown without the quotes the file puts around it.
  EXPECT_EQ(seen["station connection"], "ok: " + station.base_url());
  EXPECT_THAT(run.out, HasSubstr("worker.env:5: not an assignment"));

  // From the caller's folder, the same relative path names no file.
  const ToolRun here =
      run_tool(tool_path("lorvane-check"), {"--env-file", env_file}, caller, dir.path().string());
  EXPECT_THAT(here.out, HasSubstr("no file here"));
}

// As ssh does for its keys: the console's token where others can read it
// (its file, or the environment file that sets it) is noted; private, not.
TEST(CheckProgram, NotesAConsoleTokenOthersCanRead) {
  TempDir dir;
  const std::string env_file = dir.file("worker.env");
  const std::string token_file = dir.file("console.token");
  write_file(env_file, "LORVANE_CONSOLE_TOKEN=0123456789abcdef-console\n");
  write_file(token_file, "0123456789abcdef-console\n");
  // Both files are first readable by others (0644), then private (0600). Only the first round
  // should produce notes.
  for (const mode_t mode : {0644, 0600}) {
    ASSERT_EQ(::chmod(env_file.c_str(), mode), 0);
    ASSERT_EQ(::chmod(token_file.c_str(), mode), 0);
    const ToolRun run = run_tool(tool_path("lorvane-check"),
                                 {"--env-file", env_file, "--db", dir.file("none.sqlite3")},
                                 {{"LORVANE_CONSOLE_TOKEN_FILE", token_file}});
    if (mode == 0600) {
      EXPECT_THAT(run.out, Not(HasSubstr("can be read by others")));
      continue;
    }
    EXPECT_THAT(run.out,
                HasSubstr("the token file " + token_file + " can be read by others (mode 0644)"));
    EXPECT_THAT(run.out, HasSubstr("it holds LORVANE_CONSOLE_TOKEN, and " + env_file +
                                   " can be read by others"));
    // The token's text is never shown, only the files that hold it.
    EXPECT_THAT(run.out, Not(HasSubstr("0123456789abcdef-console")));
  }
}

// The unit's HF_HOME is where the model is looked for when the environment
// file sets none.
TEST(CheckProgram, LooksForTheModelWhereTheServiceKeepsIt) {
  TempDir dir;
  const std::string env_file = dir.file("worker.env");
  write_file(env_file, "LORVANE_DB_PATH=" + dir.file("lorvane.sqlite3") + "\n");
  const ToolRun run = run_tool(tool_path("lorvane-check"), {"--env-file", env_file},
                               {{"HF_HOME", dir.file("caller-cache")}, {"HF_HUB_OFFLINE", "1"}});
  EXPECT_THAT(run.out, HasSubstr("/var/lib/lorvane/huggingface"));
  EXPECT_THAT(run.out, Not(HasSubstr("caller-cache")));
}

// Without the model in a cache and without a way to the hub, every asset
// would log a failed download: a problem, not a note.
TEST(CheckProgram, AModelThatCannotBeDownloadedIsAProblem) {
  TempDir dir;
  const std::string db = dir.file("lorvane.sqlite3");
  create_host_database(db);
  ScriptedStation station;
  const ToolRun run =
      run_tool(tool_path("lorvane-check"), {"--json"},
               {{"LORVANE_DB_PATH", db},
                {"LORVANE_ENDPOINT", station.base_url()},
                {"HF_HUB_OFFLINE", std::nullopt},
                {"HF_HOME", dir.file("cache")},
                {"HF_ENDPOINT", "http://127.0.0.1:" + std::to_string(closed_loopback_port())}});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_THAT(run.out, HasSubstr("cannot be reached"));
  EXPECT_THAT(run.out, HasSubstr("every asset would log a failed download"));
}

// A file system mounted read-only (in a mount namespace of the test's own)
// is named as such, by the check and by the worker's last words.
TEST(CheckProgram, AReadOnlyFileSystemIsNamed) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "src");
  std::filesystem::create_directories(dir.path() / "ro");
  const std::string db = dir.file("src/lorvane.sqlite3");
  create_host_database(db);
  // WAL mode needs its side files written next to the database, and a read-only mount cannot hold
  // them.
  execute_sql(db, "PRAGMA journal_mode = WAL");
  const std::string ro = dir.file("ro");
  // unshare -m gives the shell its own mount namespace, and --make-rprivate keeps the mounts from
  // reaching the host. The source folder is then bound onto ro and remounted read-only. The poll
  // interval is short so the worker's loop turns quickly.
  const auto in_read_only_mount = [&](const std::string& command) {
    return run_tool(
        "/usr/bin/unshare",
        {"-m", "sh", "-c",
         "mount --make-rprivate / && mount --bind '" + dir.file("src") + "' '" + ro +
             "' && mount -o remount,ro,bind '" + ro + "' && exec " + command},
        {{"LORVANE_DB_PATH", ro + "/lorvane.sqlite3"}, {"LORVANE_POLL_SECONDS", "0.05"}});
  };
  // Running "true" first tests only whether the mounts can be made at all. Without root or
  // unshare, the test is skipped rather than failed.
  const ToolRun probe = in_read_only_mount("true");
  if (probe.status != 0) {
    GTEST_SKIP() << "no mount namespace here (needs root and unshare): " << probe.err;
  }
  // Before a start, a read-only file system under the database is a configuration problem, exiting
  // 78.
  const ToolRun check = in_read_only_mount(tool_path("lorvane-check") + " --before-start");
  EXPECT_EQ(check.status, ops::k_exit_configuration) << check.out;
  EXPECT_THAT(check.out, HasSubstr("read-only file system at " + ro));
  const ToolRun worker = in_read_only_mount(tool_path("lorvane-worker"));
  EXPECT_NE(worker.status, 0);
  // The worker's error names the read-only file system, not the general access message.
  EXPECT_THAT(worker.err, HasSubstr("hint: read-only file system at " + ro));
  EXPECT_THAT(worker.err, Not(HasSubstr("no read and write access")));
}

}  // namespace
}  // namespace lorvane::test
