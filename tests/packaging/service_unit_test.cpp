#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "tests/packaging/packaging_support.hpp"
#include "tests/support/host_db.hpp"

extern char** environ;

namespace lorvane::test {

namespace fs = std::filesystem;

Finished run_program(const std::vector<std::string>& argv) {
  TempDir dir;
  const std::string out_path = dir.file("out");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> words = argv;
  std::vector<char*> args;
  for (auto& word : words) {
    args.push_back(word.data());
  }
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Finished finished;
  if (rc != 0) {
    finished.status = 127;
    return finished;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream in(out_path);
  std::ostringstream text;
  text << in.rdbuf();
  finished.output = text.str();
  return finished;
}

std::optional<std::string> unit_verification_unavailable() {
  const Finished version = run_program({"systemd-analyze", "--version"});
  if (version.status != 0) {
    return "systemd-analyze is not installed (Debian's systemd package has it)";
  }
  TempDir dir;
  const fs::path unit = dir.path() / "lorvane-probe.service";
  std::ofstream(unit) << "[Unit]\nDescription=probe\n\n[Service]\nExecStart=/bin/true\n";
  const Finished probe = run_program({"systemd-analyze", "verify", unit.string()});
  if (probe.status != 0 || !probe.output.empty()) {
    return "systemd-analyze cannot verify units here: " + probe.output;
  }
  return std::nullopt;
}

std::string verify_unit(const fs::path& unit) {
  std::string name = unit.filename().string();
  fs::path target = unit;
  const std::string template_suffix = "@.service";
  if (name.size() > template_suffix.size() &&
      name.compare(name.size() - template_suffix.size(), template_suffix.size(), template_suffix) == 0) {
    target = unit.parent_path() / (name.substr(0, name.size() - template_suffix.size()) + "@check.service");
  }
  const Finished verified = run_program({"systemd-analyze", "verify", target.string()});
  if (verified.status != 0) {
    return "exit status " + std::to_string(verified.status) + ": " + verified.output;
  }
  return verified.output;
}

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Every unit in packaging/systemd/, verified as it will be installed: its
// programs at the built ones' place.
TEST(ServiceUnits, EveryUnitVerifiesCleanly) {
  if (auto why = unit_verification_unavailable()) {
    GTEST_SKIP() << *why;
  }
  TempDir dir;
  std::size_t units = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(LORVANE_SOURCE_DIR) / "packaging" / "systemd")) {
    if (entry.path().extension() != ".service") {
      continue;
    }
    ++units;
    const fs::path copy = dir.path() / entry.path().filename();
    std::ofstream(copy) << replaced(read_text(entry.path()), "/usr/local/bin/", std::string(LORVANE_BIN_DIR) + "/");
    EXPECT_EQ(verify_unit(copy), "") << entry.path();
  }
  EXPECT_GE(units, 1u);
}

// The value of `key` in `section` of a unit's text, or nothing; the last
// one wins, as in systemd.
std::optional<std::string> unit_setting(const std::string& text, const std::string& section, const std::string& key) {
  std::optional<std::string> value;
  std::string current;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    if (line[0] == '[') {
      current = line;
    } else if (current == "[" + section + "]" && line.rfind(key + "=", 0) == 0) {
      value = line.substr(key.size() + 1);
    }
  }
  return value;
}

// A database locked for a while or a full disk ends the worker: the unit
// starts it again however often that happens, after a stated pause. (The
// metrics writer is a one-shot job of its timer and restarts nothing.)
TEST(ServiceUnits, RestartPolicyNeverGivesUp) {
  std::size_t units = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(LORVANE_SOURCE_DIR) / "packaging" / "systemd")) {
    if (entry.path().extension() != ".service" || entry.path().filename().string().rfind("lorvane-worker", 0) != 0) {
      continue;
    }
    ++units;
    const std::string text = read_text(entry.path());
    EXPECT_EQ(unit_setting(text, "Unit", "StartLimitIntervalSec"), "0") << entry.path();
    EXPECT_EQ(unit_setting(text, "Unit", "StartLimitBurst"), std::nullopt) << entry.path();
    EXPECT_EQ(unit_setting(text, "Service", "StartLimitIntervalSec"), std::nullopt) << entry.path();
    EXPECT_EQ(unit_setting(text, "Service", "Restart"), "always") << entry.path();
    EXPECT_EQ(unit_setting(text, "Service", "RestartSec"), "15s") << entry.path();
  }
  EXPECT_GE(units, 2u);
}

TEST(ServiceUnits, VerificationCatchesAFaultyUnit) {
  if (auto why = unit_verification_unavailable()) {
    GTEST_SKIP() << *why;
  }
  TempDir dir;
  const fs::path unit = dir.path() / "faulty@.service";
  std::ofstream(unit) << "[Service]\nExecStart=" << LORVANE_BIN_DIR << "/lorvane-worker\nRestart=sometimes\n";
  EXPECT_THAT(verify_unit(unit), testing::HasSubstr("sometimes"));
}

}  // namespace
}  // namespace lorvane::test
