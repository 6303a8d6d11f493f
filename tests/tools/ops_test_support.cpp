/*
 * Runs the built operator tools as child processes for the tests and provides small byte-level
 * file helpers. tool_options builds each run's options, putting defaults that unset
 * LORVANE_DB_PATH and set HF_HUB_OFFLINE=1 ahead of the test's own changes. StartedTool owns the
 * ChildProcess from construction, and wait() gathers its status and output. run_tool is
 * construction followed at once by wait(). snapshot, read_file and write_file let a test see
 * whether a tool changed any file in a directory.
 */
#include "tests/tools/ops_test_support.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace lorvane::test {

namespace {

// The environment changes every tool run makes before the test's own.
ChildOptions tool_options(const std::vector<std::string>& args, const EnvChanges& env,
                          const std::string& cwd, const std::string& input) {
  ChildOptions options;
  options.args = args;
  // The defaults go in before the test's entries, so an entry in env for the same name comes later
  // and is the one that counts.
  options.env.emplace_back("LORVANE_DB_PATH", std::nullopt);
  options.env.emplace_back("HF_HUB_OFFLINE", "1");
  for (const auto& [name, value] : env) {
    options.env.emplace_back(name, value);
  }
  options.cwd = cwd;
  options.input = input;
  return options;
}

}  // namespace

// Builds a null-terminated argv with the program path as argv[0]. The const_cast only suits
// execv's signature, and the strings outlive the call because execv does not return on success. On
// failure _exit(127) leaves without running the forked copy's exit handlers, and wait() reads 127
// as a start failure.
void exec_program(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

// LORVANE_BIN_DIR is a compile-time macro naming the folder the tools are built into.
std::string tool_path(const std::string& name) { return std::string(LORVANE_BIN_DIR) + "/" + name; }

ToolRun run_tool(const std::string& program, const std::vector<std::string>& args,
                 const EnvChanges& env, const std::string& cwd, const std::string& input) {
  return StartedTool(program, args, env, cwd, input).wait();
}

// m_program is kept only to name the program in wait()'s error message. The child is started here,
// in the constructor.
StartedTool::StartedTool(const std::string& program, const std::vector<std::string>& args,
                         const EnvChanges& env, const std::string& cwd, const std::string& input)
    : m_program(program),
      m_child(std::make_unique<ChildProcess>(program, tool_options(args, env, cwd, input))) {}

StartedTool::~StartedTool() = default;

void StartedTool::signal(int signal_number) { m_child->send(signal_number); }

// Sleeps for the whole delay, then signals without checking whether the child has already exited,
// and collects it as wait() does.
ToolRun StartedTool::signal_after(int signal_number, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  signal(signal_number);
  return wait();
}

// Any run ending with status 127 is treated as a failure to start and throws, with the child's
// standard error in the message.
ToolRun StartedTool::wait() {
  ToolRun run;
  run.status = m_child->wait();
  run.out = m_child->out();
  run.err = m_child->err();
  if (run.status == 127) {
    throw std::runtime_error("cannot run " + m_program + ": " + run.err);
  }
  return run;
}

// Entries that are not regular files keep a size of 0, no bytes and a default time, so only their
// presence counts. Comparing two snapshots then shows any file added, removed or changed.
std::map<std::string, FileState> snapshot(const std::filesystem::path& dir) {
  std::map<std::string, FileState> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    FileState state;
    if (entry.is_regular_file()) {
      state.size = entry.file_size();
      state.mtime = entry.last_write_time();
      state.bytes = read_file(entry.path());
    }
    out[entry.path().filename().string()] = std::move(state);
  }
  return out;
}

// Opens in binary mode so the bytes come back unchanged, and throws when the file cannot be
// opened.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Truncates any existing content. The stream state is checked after the write, so a failed open
// and a failed write both throw.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

}  // namespace lorvane::test
