/*
 * Helpers that move values between SQLiteCpp columns and statement parameters. read_value maps a
 * column's storage class onto the SqlValue variant, and bind_value visits the variant to pick the
 * matching bind overload. A value read by one statement is therefore written back by another with
 * the same class.
 */
#include "worker/store/sql_values.hpp"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

namespace lorvane::store {

std::string parameter_markers(std::size_t count) {
  std::string markers;
  for (std::size_t i = 0; i < count; ++i) {
    // A count of zero gives the empty text.
    markers += i == 0 ? "?" : ", ?";
  }
  return markers;
}

std::optional<std::string> nullable_text(const SQLite::Column& column) {
  if (column.isNull()) {
    return std::nullopt;
  }
  return column.getString();
}

void bind_nullable_text(SQLite::Statement& statement, int index,
                        const std::optional<std::string>& value) {
  if (value) {
    statement.bind(index, *value);
  } else {
    statement.bind(index);
  }
}

SqlValue read_value(const SQLite::Column& column) {
  switch (column.getType()) {
    case SQLITE_INTEGER:
      return std::int64_t{column.getInt64()};
    case SQLITE_FLOAT:
      return column.getDouble();
    case SQLITE_TEXT:
      return column.getString();
    case SQLITE_BLOB:
      // Blob bytes are kept in a std::string, which can hold zero bytes inside.
      return SqlBlob{column.getString()};
    // SQLITE_NULL, the only other storage class, becomes monostate and binds back as null.
    default:
      return std::monostate{};
  }
}

namespace {

struct Binder {
  SQLite::Statement& statement;
  int index;

  void operator()(std::monostate) const { statement.bind(index); }
  void operator()(std::int64_t v) const { statement.bind(index, v); }
  void operator()(double v) const { statement.bind(index, v); }
  void operator()(const std::string& v) const { statement.bind(index, v); }
  void operator()(const SqlBlob& v) const {
    statement.bind(index, v.bytes.data(), static_cast<int>(v.bytes.size()));
  }
};

}  // namespace

void bind_value(SQLite::Statement& statement, int index, const SqlValue& value) {
  std::visit(Binder{statement, index}, value);
}

}  // namespace lorvane::store
