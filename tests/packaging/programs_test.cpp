// The one list of programs (cmake/Programs.cmake): every program of it is
// built, answers --version and --help as GNU programs do, and nothing built
// is left off the list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/packaging/packaging_support.hpp"
#include "tests/tools/ops_test_support.hpp"

namespace lorvane::test {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

// Parameter names may hold only letters, digits and underscores, so "lorvane-worker" becomes
// "lorvane_worker".
std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name;
  for (char c : info.param) {
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}

class EveryProgram : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryProgram, AnswersVersionOnStandardOutput) {
  const std::string program = GetParam();
  const ToolRun run = run_tool(tool_path(program), {"--version"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The exact line: the program's name, the project version and the build commit, ending in one
  // newline.
  EXPECT_EQ(run.out,
            program + " " + LORVANE_PROJECT_VERSION + " (commit " + LORVANE_BUILD_COMMIT + ")\n");
  // Also pins the shape: a three-part numeric version and either twelve lowercase hex digits or
  // "unknown".
  EXPECT_TRUE(std::regex_match(
      run.out,
      std::regex(program + " [0-9]+\\.[0-9]+\\.[0-9]+ \\(commit ([0-9a-f]{12}|unknown)\\)\n")))
      << run.out;
  // In a git checkout the build must have found its commit.
  if (fs::exists(fs::path(LORVANE_SOURCE_DIR) / ".git")) {
    EXPECT_NE(std::string(LORVANE_BUILD_COMMIT), "unknown");
  }
}

TEST_P(EveryProgram, AnswersHelpOnStandardOutput) {
  const std::string program = GetParam();
  // The long and short forms must both give the same kind of answer.
  for (const char* option : {"--help", "-h"}) {
    const ToolRun run = run_tool(tool_path(program), {option});
    EXPECT_EQ(run.status, 0) << option << ": " << run.err;
    EXPECT_EQ(run.err, "") << option;
    EXPECT_THAT(run.out, StartsWith("usage: " + program)) << option;
    EXPECT_THAT(run.out, ::testing::HasSubstr("--version")) << option;
  }
}

// One instance of each test per listed program, named by test_name.
INSTANTIATE_TEST_SUITE_P(Listed, EveryProgram, ::testing::ValuesIn(listed_programs()), test_name);

TEST(ProgramList, HoldsEveryProgramAndEveryBuiltOne) {
  const std::vector<std::string> programs = listed_programs();
  const std::set<std::string> listed(programs.begin(), programs.end());
  // A set smaller than the list means some name appears twice.
  EXPECT_EQ(listed.size(), programs.size()) << "a program is listed twice";
  EXPECT_TRUE(listed.count("lorvane-worker"));
  // The README introduces every program an operator gets.
  std::ifstream readme(fs::path(LORVANE_SOURCE_DIR) / "README.md");
  std::stringstream text;
  text << readme.rdbuf();
  for (const std::string& program : programs) {
    EXPECT_THAT(text.str(), ::testing::HasSubstr(program)) << program << " is not in the README";
  }
  for (const auto& entry : fs::directory_iterator(LORVANE_BIN_DIR)) {
    const std::string name = entry.path().filename().string();
    // Only regular files named lorvane-something count; anything else in the build's bin folder is
    // ignored.
    if (name.rfind("lorvane-", 0) == 0 && entry.is_regular_file()) {
      EXPECT_TRUE(listed.count(name)) << name << " is built but not listed";
    }
  }
}

// The worker takes --help or --version alone; anything else is refused
// before a setting is read.
TEST(WorkerArguments, OnlyHelpOrVersionAloneAreTaken) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // Exactly one of --version, --help or -h gives status 0; a second word, a bare "--", an unknown
  // word or a near miss gives status 2.
  const Case cases[] = {
      {{"--version"}, 0},     {{"--help"}, 0}, {{"-h"}, 0},  {{"--version", "--help"}, 2},
      {{"--help", "now"}, 2}, {{"--"}, 2},     {{"run"}, 2}, {{"--versions"}, 2},
  };
  for (const Case& c : cases) {
    const ToolRun run =
        run_tool(tool_path("lorvane-worker"), c.args, {{"LORVANE_POLL_SECONDS", "bad"}});
    EXPECT_EQ(run.status, c.status) << c.args.front();
    if (c.status == 2) {
      // A refused call prints nothing on standard output and its usage on standard error.
      EXPECT_EQ(run.out, "") << c.args.front();
      EXPECT_THAT(run.err, ::testing::HasSubstr("usage: lorvane-worker")) << c.args.front();
    } else {
      EXPECT_EQ(run.err, "") << c.args.front();
    }
  }
}

}  // namespace
}  // namespace lorvane::test
