// Small helpers shared by the store's statements: reading a column that may
// be null, binding a value that may be null, and carrying a value of any
// storage class from one statement to another unchanged.
//
// Shared with the operator tools, which read the same columns through their
// own statements (`nullable_text` above all); `SqlValue` is what a `Job`
// carries (the `updated_at` its claim compares). The SQLite types are only
// named here; the helpers' bodies live in sql_values.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace SQLite {
class Column;
class Statement;
}  // namespace SQLite

namespace lorvane::store {

// `count` parameter markers separated by commas: "?, ?, ?".
[[nodiscard]] std::string parameter_markers(std::size_t count);

// A column's value as text (a number is converted to its text), or nothing
// when it is null.
[[nodiscard]] std::optional<std::string> nullable_text(const SQLite::Column& column);

// Binds `value` as text at `index` (1-based), or null when it is empty.
void bind_nullable_text(SQLite::Statement& statement, int index,
                        const std::optional<std::string>& value);

// A value read from one statement and written by another with its storage
// class kept: null, integer, real, text or blob.
struct SqlBlob {
  std::string bytes;
  friend bool operator==(const SqlBlob&, const SqlBlob&) = default;
};
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string, SqlBlob>;

[[nodiscard]] SqlValue read_value(const SQLite::Column& column);
void bind_value(SQLite::Statement& statement, int index, const SqlValue& value);

}  // namespace lorvane::store
