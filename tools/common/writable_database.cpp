#include "tools/common/writable_database.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include "tools/common/database_requirements.hpp"
#include "tools/common/ops_error.hpp"

namespace lorvane::ops {

store::Connection open_for_writing(const std::string& path) {
  require_database_file(path, "open database");
  store::Connection con = [&] {
    try {
      store::Connection opened = store::open_existing(path);
      // Reading the schema is what finds a file that is not a database.
      SQLite::Statement probe(opened.db(), "SELECT count(*) FROM sqlite_master");
      probe.executeStep();
      return opened;
    } catch (const SQLite::Exception& e) {
      throw OpsError("cannot open database " + path + ": " + e.what());
    }
  }();
  require_host_tables(con.db(), path);
  return con;
}

}  // namespace lorvane::ops
