/*
 * Runs child programs for the packaging tests and reads what they print. run_program spawns a
 * command with standard input from /dev/null and standard output and error both written to a file
 * in a temporary folder, waits for it, and reads that file back. The systemd probe and unit
 * verification build on it, listed_programs splits the build's comma list, and
 * wait_for_standin_port polls a running station's standard error.
 */
#include "tests/packaging/packaging_support.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/host_db.hpp"

extern char** environ;

namespace lorvane::test {

namespace fs = std::filesystem;

std::vector<std::string> listed_programs() {
  std::vector<std::string> programs;
  // Splits the comma list in order: "a,,b" gives "a", "", "b", a trailing comma as in "a," gives
  // only "a", and an empty list gives no names.
  std::istringstream list(LORVANE_PROGRAMS);
  for (std::string name; std::getline(list, name, ',');) {
    programs.push_back(name);
  }
  return programs;
}

Finished run_program(const std::vector<std::string>& argv) {
  TempDir dir;
  const std::string out_path = dir.file("out");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // Must follow the open of descriptor 1, so standard error is duplicated onto the output file
  // rather than onto the parent's output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // A copy, because posix_spawnp takes non-const char pointers into the argument words.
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
    // 127, as a shell reports a command it cannot find; the output stays empty.
    finished.status = 127;
    return finished;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A signal ending the child gives 128 plus its number, so SIGKILL (9) reads as 137.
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
  // If even this minimal unit fails or draws any message, verifying real units here would only
  // report the environment.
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
      name.compare(name.size() - template_suffix.size(), template_suffix.size(), template_suffix) ==
          0) {
    target = unit.parent_path() /
             (name.substr(0, name.size() - template_suffix.size()) + "@check.service");
  }
  const Finished verified = run_program({"systemd-analyze", "verify", target.string()});
  if (verified.status != 0) {
    // The failure is folded into the text, so a caller expecting an empty string sees both the
    // status and the messages.
    return "exit status " + std::to_string(verified.status) + ": " + verified.output;
  }
  return verified.output;
}

int wait_for_standin_port(const WorkerProcess& station) {
  const std::regex listening("listening on http://127\\.0\\.0\\.1:([0-9]+)");
  // 100 tries 50 ms apart, five seconds in all; the station's standard error is read afresh each
  // time, as it grows.
  for (int i = 0; i < 100; ++i) {
    std::smatch match;
    const std::string err = station.err();
    if (std::regex_search(err, match, listening)) {
      return std::stoi(match[1]);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

}  // namespace lorvane::test
