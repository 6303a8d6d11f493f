// The layering ARCHITECTURE.md states, held to the code: its "layering"
// block lists, for every folder of worker/ and tools/, the folders (or single
// headers) that folder's files may include; every quoted include of the
// source tree that reaches another folder must be on its folder's line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace lorvane::test {
namespace {

namespace fs = std::filesystem;

// The source tree's root, fixed at build time; every path below is read from it and every path
// compared is made relative to it.
const fs::path k_root = LORVANE_SOURCE_DIR;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// "folder: allowed allowed ..." lines of the fenced block whose info string
// is "layering".
std::map<std::string, std::vector<std::string>> layering_rules(const std::string& markdown) {
  std::map<std::string, std::vector<std::string>> rules;
  std::istringstream in(markdown);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!inside) {
      // Only the first block fenced as layering is read: lines before its opening fence are
      // skipped and its first closing fence ends the scan.
      inside = line == "```layering";
      continue;
    }
    if (line == "```") {
      break;
    }
    // Lines without a colon, such as blank ones, carry no rule and are skipped.
    const auto colon = line.find(':');
    if (colon == std::string::npos) {
      continue;
    }
    std::istringstream allowed(line.substr(colon + 1));
    // operator[] makes a folder named on two lines gather both lines' entries; a folder with a
    // colon and nothing after it still gets a line, which allows no includes.
    std::vector<std::string>& entries = rules[line.substr(0, colon)];
    for (std::string entry; allowed >> entry;) {
      entries.push_back(entry);
    }
  }
  return rules;
}

// "worker/store" for "worker/store/eligibility.cpp".
std::string folder_of(const std::string& path) {
  // Keeps the first two path parts; a path with one slash, such as "worker/main.cpp", has no
  // second slash and so is its own folder.
  const auto first = path.find('/');
  const auto second = first == std::string::npos ? std::string::npos : path.find('/', first + 1);
  return second == std::string::npos ? path : path.substr(0, second);
}

bool allowed(const std::vector<std::string>& entries, const std::string& include) {
  for (const std::string& entry : entries) {
    // An entry allows itself (a single header) or anything beneath it as a folder: "worker/common"
    // allows "worker/common/json_reader.hpp" but not "worker/commonx/a.hpp".
    if (include == entry || include.rfind(entry + "/", 0) == 0) {
      return true;
    }
  }
  return false;
}

bool source_file(const fs::path& path) {
  const std::string ext = path.extension().string();
  return ext == ".cpp" || ext == ".hpp" || ext == ".in";
}

TEST(Layering, EveryIncludeBetweenFoldersIsOneArchitectureAllows) {
  const auto rules = layering_rules(read_text(k_root / "ARCHITECTURE.md"));
  ASSERT_FALSE(rules.empty()) << "ARCHITECTURE.md has no layering block";
  // Only quoted includes that start with worker/ or tools/ are checked; angle-bracket includes and
  // other quoted ones pass unseen.
  const std::regex quoted_include(R"(^\s*#\s*include\s+"((worker|tools)/[^"]+)\")");
  std::set<std::string> folders;
  std::size_t includes = 0;
  for (const char* top : {"worker", "tools"}) {
    for (const auto& entry : fs::recursive_directory_iterator(k_root / top)) {
      if (!entry.is_regular_file() || !source_file(entry.path())) {
        continue;
      }
      const std::string file = fs::relative(entry.path(), k_root).generic_string();
      const std::string folder = folder_of(file);
      folders.insert(folder);
      std::istringstream text(read_text(entry.path()));
      for (std::string line; std::getline(text, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, quoted_include)) {
          continue;
        }
        const std::string include = match[1];
        // Includes within a file's own folder are neither checked nor counted.
        if (folder_of(include) == folder) {
          continue;
        }
        ++includes;
        // A folder with no line fails every include it makes into another folder.
        const auto rule = rules.find(folder);
        EXPECT_TRUE(rule != rules.end() && allowed(rule->second, include))
            << file << " includes " << include << ", which ARCHITECTURE.md does not allow "
            << folder;
      }
    }
  }
  // The floor keeps a scan that finds nothing, such as one from the wrong root, from passing with
  // no checks made.
  EXPECT_GT(includes, 100u);
  // Every folder seen needs a line, even one whose files include nothing from another folder.
  for (const std::string& folder : folders) {
    EXPECT_TRUE(rules.count(folder))
        << folder << " has no line in ARCHITECTURE.md's layering block";
  }
}

TEST(Layering, RulesNameFoldersThatExist) {
  for (const auto& [folder, entries] : layering_rules(read_text(k_root / "ARCHITECTURE.md"))) {
    EXPECT_TRUE(fs::is_directory(k_root / folder)) << folder;
    for (const std::string& entry : entries) {
      // Entries may name a folder or a single header, so either kind of path passes.
      EXPECT_TRUE(fs::exists(k_root / entry)) << folder << ": " << entry;
    }
  }
}

}  // namespace
}  // namespace lorvane::test
