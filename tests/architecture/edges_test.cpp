// Two more claims of ARCHITECTURE.md held to the code as the layering is:
// only the programs' edges, the files its "environment" block names, touch
// the process environment (read it or change it), every other module taking
// a SettingsSource; and the console reads and changes the database only
// through the tool libraries, holding no connection of its own (no SQLite
// header, no raw connection taken from a tool's).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace lorvane::test {
namespace {

namespace fs = std::filesystem;

const fs::path k_root = LORVANE_SOURCE_DIR;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines of the fenced block whose info string is `name`.
std::vector<std::string> fenced_block(const std::string& markdown, const std::string& name) {
  std::vector<std::string> lines;
  std::istringstream in(markdown);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!inside) {
      inside = line == "```" + name;
      continue;
    }
    if (line == "```") {
      break;
    }
    if (!line.empty()) {
      lines.push_back(line);
    }
  }
  return lines;
}

// "tools/*/*main.cpp" as a pattern of whole paths; "*" stays within a folder.
std::regex path_pattern(const std::string& glob) {
  std::string re;
  for (const char c : glob) {
    if (c == '*') {
      re += "[^/]*";
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '_' || c == '-') {
      re += c;
    } else {
      re += std::string("\\") + c;
    }
  }
  return std::regex(re);
}

// Every source file under worker/ and tools/ (or `folder`), relative to the
// root, each with its lines less their "//" comments.
struct SourceFile {
  std::string path;
  std::vector<std::string> code_lines;
};

std::vector<SourceFile> source_files(const std::vector<std::string>& folders) {
  std::vector<SourceFile> files;
  for (const std::string& folder : folders) {
    for (const auto& entry : fs::recursive_directory_iterator(k_root / folder)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".in")) {
        continue;
      }
      SourceFile file{fs::relative(entry.path(), k_root).generic_string(), {}};
      std::istringstream text(read_text(entry.path()));
      for (std::string line; std::getline(text, line);) {
        if (const auto comment = line.find("//"); comment != std::string::npos) {
          line.erase(comment);
        }
        file.code_lines.push_back(line);
      }
      files.push_back(std::move(file));
    }
  }
  return files;
}

TEST(ProgramEdges, OnlyTheFilesArchitectureNamesTouchTheEnvironment) {
  const std::vector<std::string> edges =
      fenced_block(read_text(k_root / "ARCHITECTURE.md"), "environment");
  ASSERT_FALSE(edges.empty()) << "ARCHITECTURE.md has no environment block";
  std::vector<std::regex> allowed;
  for (const std::string& edge : edges) {
    allowed.push_back(path_pattern(edge));
  }
  const std::regex touches(
      R"(\b(getenv|secure_getenv|environ|setenv|unsetenv|putenv|clearenv|EnvironmentSettings|env_get|env_text|env_on_switch|env_off_switch)\b)");
  std::size_t touching_files = 0;
  for (const SourceFile& file : source_files({"worker", "tools"})) {
    const bool edge = std::any_of(allowed.begin(), allowed.end(), [&](const std::regex& pattern) {
      return std::regex_match(file.path, pattern);
    });
    for (std::size_t i = 0; i < file.code_lines.size(); ++i) {
      std::smatch match;
      if (!std::regex_search(file.code_lines[i], match, touches)) {
        continue;
      }
      touching_files += edge ? 1 : 0;
      EXPECT_TRUE(edge) << file.path << ":" << i + 1 << " touches the environment (" << match[1]
                        << "), which ARCHITECTURE.md leaves to the programs' edges";
      break;
    }
  }
  EXPECT_GT(touching_files, 5u);
}

TEST(ProgramEdges, TheEnvironmentBlockNamesFilesThatExist) {
  const auto files = source_files({"worker", "tools"});
  for (const std::string& edge :
       fenced_block(read_text(k_root / "ARCHITECTURE.md"), "environment")) {
    const std::regex pattern = path_pattern(edge);
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const SourceFile& f) {
      return std::regex_match(f.path, pattern);
    })) << edge;
  }
}

TEST(ConsoleReads, GoThroughTheToolLibrariesOnly) {
  // An SQLite header, a statement or connection type, or the raw connection
  // under a tool's own (`ReadOnlyDatabase::db()`, `Connection::db()`).
  const std::regex own_reading(
      R"(#\s*include\s*<(SQLiteCpp/|sqlite3\.h)|\bSQLite::|\bsqlite3_|\.db\(\))");
  std::size_t files = 0;
  for (const SourceFile& file : source_files({"tools/console"})) {
    ++files;
    for (std::size_t i = 0; i < file.code_lines.size(); ++i) {
      std::smatch match;
      EXPECT_FALSE(std::regex_search(file.code_lines[i], match, own_reading))
          << file.path << ":" << i + 1 << " reads the database itself (" << match[0]
          << "); ARCHITECTURE.md has the console read through the tool libraries";
    }
  }
  EXPECT_GT(files, 10u);
}

}  // namespace
}  // namespace lorvane::test
