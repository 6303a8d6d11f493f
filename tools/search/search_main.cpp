// lorvane-search: the library searched in plain words, read-only.
#include <iostream>

#include "tools/common/command_line.hpp"
#include "tools/common/ops_error.hpp"
#include "tools/common/readonly_database.hpp"
#include "tools/common/tool_main.hpp"
#include "tools/search/library_search.hpp"
#include "worker/common/settings_source.hpp"
#include "worker/common/text.hpp"

namespace {

// The usage text handed to run_tool along with the tool's name.
const char* const k_usage =
    "usage: lorvane-search [--top N] [--db PATH] WORDS...\n"
    "  Ranks the assets by how close their caption embedding is to the words'\n"
    "  embedding (cosine), with the worker's model (LORVANE_EMBEDDING_MODEL and its\n"
    "  caches); without stored embeddings or without that model it says so and\n"
    "  searches the host's full-text table for any of the words instead.\n"
    "  --top N     show the best N assets (default 10)\n"
    "  --db PATH   the database (default: LORVANE_DB_PATH, else\n"
    "              data/lorvane.sqlite3 under the repository root)\n";

int search(const std::vector<std::string>& args, const std::string& argv0) {
  using namespace lorvane::ops;
  // No option is a bare flag here, and --top and --db each take a value.
  const CommandLine line(args, {}, {"--top", "--db"});
  std::vector<std::string> words;
  std::string query;
  // Each argument is split into search words, while query keeps the arguments as typed, joined by
  // spaces, for the report's first line.
  for (const std::string& arg : line.words()) {
    for (std::string& word : lorvane::split_words(arg)) {
      words.push_back(std::move(word));
    }
    query += (query.empty() ? "" : " ") + arg;
  }
  // This also fails when arguments were given but split_words yielded no words from any of them.
  if (words.empty()) {
    throw UsageError("no words to search for");
  }
  // The 10 matches the default stated in the usage text.
  const std::int64_t top = line.count("--top", 10, 1);
  // One settings object serves both the database path and the model lookup.
  const lorvane::EnvironmentSettings settings{};
  ReadOnlyDatabase db = ReadOnlyDatabase::open(database_path(line, argv0, settings));
  const SearchOutcome outcome = search_library(db, words, static_cast<std::size_t>(top), settings);
  std::cout << search_text(query, outcome);
  // The exit status is 0 even when nothing matched; failures reach run_tool as exceptions.
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return lorvane::ops::run_tool(
      "lorvane-search", k_usage, argc, argv,
      [&](const std::vector<std::string>& args) { return search(args, argv[0]); });
}
