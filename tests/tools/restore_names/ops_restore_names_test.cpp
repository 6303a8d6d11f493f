// lorvane-restore-names run as a program on a real host database: which
// kept names each selection puts back, the dry run, names the host changed
// since, ids without a kept name, and wrong command lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "tests/support/host_db.hpp"
#include "tests/tools/ops_test_support.hpp"
#include "worker/store/asset_store.hpp"
#include "worker/store/host_names.hpp"
#include "worker/store/transaction.hpp"

namespace lorvane::test {
namespace {

using ::testing::HasSubstr;

// One row of the table: the tool's arguments, the exit status expected, the ids whose
// original_name reads host-<id>.jpg after the run, and text expected somewhere in stdout or
// stderr.
struct RestoreCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::set<std::string> restored;  // assets holding their host name afterwards
  const char* said;
};

// Each case's name becomes the gtest suffix, so every name in the table must be unique and a valid
// identifier.
std::string case_name(const testing::TestParamInfo<RestoreCase>& info) { return info.param.name; }

class RestoreNames : public testing::TestWithParam<RestoreCase> {
 protected:
  // Every asset starts with host-<id>.jpg. Each asset but "never" then gets a kept host name and a
  // shown name written in its own committed transaction. Last, "moved" is renamed by hand, so its
  // current name no longer matches what the worker wrote.
  void SetUp() override {
    create_host_database(m_db);
    for (const auto& [id, project] : k_assets) {
      insert_asset(m_db, {.id = id, .project_id = project, .original_name = "host-" + id + ".jpg"});
    }
    store::Connection con = store::connect(m_db);
    for (const auto& [id, project] : k_assets) {
      if (id == "never") {
        continue;
      }
      store::Transaction transaction(con);
      store::keep_host_name(con, id, "shown-" + id + ".jpg");
      store::set_original_name(con, id, "shown-" + id + ".jpg");
      transaction.commit();
    }
    // A person renamed this one after the worker did.
    execute_sql(m_db, "UPDATE assets SET original_name = 'chosen.jpg' WHERE id = 'moved'");
  }

  // An asset counts as restored when its current name equals the host name it was inserted with.
  // "never" is dropped because it was never renamed and would match in every case.
  std::set<std::string> holding_host_names() const {
    std::set<std::string> out;
    for (const Row& row : query_rows(m_db, "SELECT id, original_name FROM assets")) {
      if (row.at("original_name") == "host-" + *row.at("id") + ".jpg") {
        out.insert(*row.at("id"));
      }
    }
    out.erase("never");
    return out;
  }

  // m_db must stay declared after m_dir, since its initializer calls m_dir.file.
  const std::vector<std::pair<std::string, std::string>> k_assets = {
      {"one", "p1"}, {"two", "p1"}, {"moved", "p2"}, {"never", "p1"}};
  TempDir m_dir;
  std::string m_db = m_dir.file("library.sqlite3");
};

TEST_P(RestoreNames, PutsBackTheChosenKeptNames) {
  const RestoreCase& c = GetParam();
  const ToolRun run =
      run_tool(tool_path("lorvane-restore-names"), c.args, {{"LORVANE_DB_PATH", m_db}});
  EXPECT_EQ(run.status, c.status) << run.out << run.err;
  EXPECT_EQ(holding_host_names(), c.restored) << run.out;
  EXPECT_THAT(run.out + run.err, HasSubstr(c.said));
  // After any successful run that restored something but not "moved", the person's own rename must
  // still stand.
  if (c.status == 0 && c.restored.count("moved") == 0 && c.restored.size() > 0) {
    EXPECT_EQ(
        query_row(m_db, "SELECT original_name FROM assets WHERE id = 'moved'")->at("original_name"),
        "chosen.jpg");
  }
}

// Status 1 means an id without a kept name, and then nothing is restored, as
// UnknownIdChangesNothing shows even though "one" has a kept name. "one" belongs to p1, so under
// --project p2 it has none. Status 2 covers bad command lines, --force also overwrites "moved",
// and --dry-run changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Selections, RestoreNames,
    testing::Values(
        RestoreCase{"All", {"--all"}, 0, {"one", "two"}, "left alone moved: renamed since"},
        RestoreCase{"Project", {"--project", "p1"}, 0, {"one", "two"}, "restored 2 names\n"},
        RestoreCase{"Ids",
                    {"--id", "two"},
                    0,
                    {"two"},
                    "restored two: \"shown-two.jpg\" -> \"host-two.jpg\""},
        RestoreCase{
            "IdsInProject", {"--project", "p2", "--id", "one"}, 1, {}, "no kept name for: one"},
        RestoreCase{
            "UnknownIdChangesNothing", {"--id", "one", "never"}, 1, {}, "no kept name for: never"},
        RestoreCase{
            "Force", {"--all", "--force"}, 0, {"one", "two", "moved"}, "restored 3 names\n"},
        RestoreCase{"DryRun",
                    {"--all", "--dry-run"},
                    0,
                    {},
                    "would restore 2 names, left 1 renamed since alone"},
        RestoreCase{"NothingChosen", {}, 2, {}, "choose whose names to put back"},
        RestoreCase{"AllAndIds", {"--all", "--id", "one"}, 2, {}, "exclude each other"}),
    case_name);

}  // namespace
}  // namespace lorvane::test
