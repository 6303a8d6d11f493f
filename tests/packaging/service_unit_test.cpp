#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/packaging/packaging_support.hpp"
#include "tests/support/host_db.hpp"

namespace lorvane::test {

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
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
  for (const auto& entry :
       fs::directory_iterator(fs::path(LORVANE_SOURCE_DIR) / "packaging" / "systemd")) {
    if (entry.path().extension() != ".service") {
      continue;
    }
    ++units;
    const fs::path copy = dir.path() / entry.path().filename();
    std::ofstream(copy) << replaced(read_text(entry.path()), "/usr/local/bin/",
                                    std::string(LORVANE_BIN_DIR) + "/");
    EXPECT_EQ(verify_unit(copy), "") << entry.path();
  }
  EXPECT_GE(units, 1u);
}

// The value of `key` in `section` of a unit's text, or nothing; the last
// one wins, as in systemd.
std::optional<std::string> unit_setting(const std::string& text, const std::string& section,
                                        const std::string& key) {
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
  for (const auto& entry :
       fs::directory_iterator(fs::path(LORVANE_SOURCE_DIR) / "packaging" / "systemd")) {
    if (entry.path().extension() != ".service" ||
        entry.path().filename().string().rfind("lorvane-worker", 0) != 0) {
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

// The settings of a unit file in order, "[Section] Name=value" a line,
// without comments and blank lines.
std::vector<std::string> unit_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string section;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#' || line[0] == ';') {
      continue;
    }
    if (line[0] == '[') {
      section = line;
      continue;
    }
    out.push_back(section + " " + line);
  }
  return out;
}

// The template unit (one worker per station) is the single worker's unit
// with its instance lines: what one says of the service the other says too,
// so a change made to one alone is caught here.
TEST(ServiceUnits, TheInstanceUnitIsTheSingleUnitWithItsInstanceLines) {
  const fs::path units = fs::path(LORVANE_SOURCE_DIR) / "packaging" / "systemd";
  std::vector<std::string> single = unit_lines(read_text(units / "lorvane-worker.service"));
  std::vector<std::string> instance = unit_lines(read_text(units / "lorvane-worker@.service"));
  // The lines an instance has of its own, and what stands for them in the
  // single unit.
  const auto instance_line = [](const std::string& line) {
    return line.find("%i") != std::string::npos;
  };
  const auto single_counterpart = [](const std::string& line) {
    return line.rfind("[Unit] Description=", 0) == 0 ||
           line.rfind("[Service] SyslogIdentifier=", 0) == 0;
  };
  std::erase_if(instance, instance_line);
  std::erase_if(single, single_counterpart);
  EXPECT_EQ(instance, single);
}

// Every service sees no other user's processes in /proc.
TEST(ServiceUnits, EveryServiceHidesOtherProcesses) {
  std::size_t units = 0;
  for (const auto& entry :
       fs::directory_iterator(fs::path(LORVANE_SOURCE_DIR) / "packaging" / "systemd")) {
    if (entry.path().extension() != ".service") {
      continue;
    }
    ++units;
    EXPECT_EQ(unit_setting(read_text(entry.path()), "Service", "ProtectProc"), "invisible")
        << entry.path();
  }
  EXPECT_GE(units, 3u);
}

// The console's unit listens on the loopback only (no token needed there),
// and nothing of the package enables it.
TEST(ServiceUnits, TheConsoleListensOnTheLoopbackAndIsNotEnabled) {
  const fs::path packaging = fs::path(LORVANE_SOURCE_DIR) / "packaging";
  const std::string text = read_text(packaging / "systemd" / "lorvane-console.service");
  EXPECT_EQ(unit_setting(text, "Service", "ExecStart"),
            "/usr/local/bin/lorvane-console --listen 127.0.0.1:8470");
  EXPECT_EQ(unit_setting(text, "Service", "User"), "lorvane");
  for (const char* script : {"postinst", "prerm", "postrm"}) {
    const std::string body = read_text(packaging / "debian" / script);
    EXPECT_THAT(body, testing::Not(testing::HasSubstr("enable --now $"))) << script;
    EXPECT_THAT(body, testing::Not(testing::ContainsRegex("systemctl [^\n]*enable lorvane")))
        << script;
  }
}

// The worker's units start the check, which runs the worker in its place,
// and name the check's refusal so that it is not retried; the unit text
// does not ask for an account the package makes.
TEST(ServiceUnits, TheWorkersUnitsStartThroughTheCheck) {
  for (const char* name : {"lorvane-worker.service", "lorvane-worker@.service"}) {
    const std::string text =
        read_text(fs::path(LORVANE_SOURCE_DIR) / "packaging" / "systemd" / name);
    EXPECT_EQ(unit_setting(text, "Service", "ExecStart"),
              "/usr/local/bin/lorvane-check --before-start --exec /usr/local/bin/lorvane-worker")
        << name;
    EXPECT_EQ(unit_setting(text, "Service", "ExecStartPre"), std::nullopt) << name;
    EXPECT_EQ(unit_setting(text, "Service", "RestartPreventExitStatus"), "78") << name;
  }
  const std::string worker =
      read_text(fs::path(LORVANE_SOURCE_DIR) / "packaging" / "systemd" / "lorvane-worker.service");
  EXPECT_THAT(
      worker,
      testing::HasSubstr(
          "made by the Debian package; from a\n#     plain `cmake --install`, make it yourself"));
}

TEST(ServiceUnits, VerificationCatchesAFaultyUnit) {
  if (auto why = unit_verification_unavailable()) {
    GTEST_SKIP() << *why;
  }
  TempDir dir;
  const fs::path unit = dir.path() / "faulty@.service";
  std::ofstream(unit) << "[Service]\nExecStart=" << LORVANE_BIN_DIR
                      << "/lorvane-worker\nRestart=sometimes\n";
  EXPECT_THAT(verify_unit(unit), testing::HasSubstr("sometimes"));
}

}  // namespace
}  // namespace lorvane::test
