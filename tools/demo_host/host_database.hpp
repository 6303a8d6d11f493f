// The demo host's side of the shared database: the tables a host
// application owns, laid out as the host does it (an FTS5 search table, WAL
// journal), and the connection the demo host's commands use.
//
// `open_host_database(path)` opens (creating when missing) the file with a
// 5000 ms lock wait. `init_host_database(path)` also creates the file's
// parent directories, sets journal_mode=WAL, and creates `assets`,
// `asset_ai` and `asset_search` unless they exist; running it again changes
// nothing. Failures throw SQLite::Exception (or std::filesystem's error)
// with the library's message. The returned connection belongs to the
// caller; one thread uses it.
#pragma once

#include <memory>
#include <string>

namespace SQLite {
class Database;
}

namespace lorvane::demo {

[[nodiscard]] std::unique_ptr<SQLite::Database> open_host_database(const std::string& db_path);

void init_host_database(const std::string& db_path);

}  // namespace lorvane::demo
