/*
 * Reads model-folder files and takes typed members from their JSON configuration objects.
 * read_json_file builds on read_text_file and keeps only an object or array, and
 * read_optional_json_file returns nothing for a path that does not exist. The json_* accessors
 * share one rule through member: an absent or null key gives the caller's fallback, and a value of
 * another kind throws through wrong_kind, naming the file and key.
 */
#include "worker/enrich/embedding/model_files.hpp"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "worker/common/json_reader.hpp"
#include "worker/enrich/embedding/embedding_error.hpp"

namespace lorvane::enrich::embedding {

namespace {

// Builds messages such as config.json: "max_seq_length" must be a whole number; it never returns,
// so the accessors can end on it.
[[noreturn]] void wrong_kind(std::string_view file, std::string_view key, std::string_view kind) {
  throw EmbeddingError(std::string(file) + ": \"" + std::string(key) + "\" must be " +
                       std::string(kind));
}

// Folds a JSON null into absence, so {"max_seq_length": null} gives the fallback rather than a
// wrong-kind error.
const JsonValue* member(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  if (value == nullptr || value->is_null()) {
    return nullptr;
  }
  return value;
}

}  // namespace

std::string read_text_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    throw EmbeddingError("missing file: " + path.string());
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw EmbeddingError("cannot open " + path.string());
  }
  std::ostringstream out;
  out << in.rdbuf();
  // Only badbit counts as failure here; reaching end of file is the normal end of the copy.
  if (in.bad()) {
    throw EmbeddingError("cannot read " + path.string());
  }
  return out.str();
}

JsonValue read_json_file(const std::filesystem::path& path) {
  std::string text = read_text_file(path);
  try {
    JsonValue value = parse_json(text);
    if (!value.is_object() && !value.is_array()) {
      throw EmbeddingError("bad JSON in " + path.string() + ": not an object or array");
    }
    return value;
  } catch (const JsonParseError& e) {
    throw EmbeddingError("bad JSON in " + path.string() + ": " + e.what());
  }
}

std::optional<JsonValue> read_optional_json_file(const std::filesystem::path& path) {
  std::error_code ec;
  // A path that exists but is not a regular file, such as a folder, is not treated as absent: it
  // reaches read_text_file and throws "missing file".
  if (!std::filesystem::exists(path, ec)) {
    return std::nullopt;
  }
  return read_json_file(path);
}

std::int64_t json_int(const JsonValue& object, std::string_view key, std::int64_t fallback,
                      std::string_view file) {
  const JsonValue* value = member(object, key);
  if (value == nullptr) {
    return fallback;
  }
  // A value too large for 64 bits keeps only its text, so its sign picks the result: a huge
  // positive gives the int64 maximum, a negative one the minimum.
  if (value->is_big_integer()) {
    // Tokenizer configurations write "no limit" as a huge integer.
    return value->big_integer_text().starts_with("-") ? std::numeric_limits<std::int64_t>::min()
                                                      : std::numeric_limits<std::int64_t>::max();
  }
  if (value->is_integer()) {
    return value->as_int();
  }
  if (value->is_floating()) {
    const double d = value->as_double();
    // A 1e30 written as a float lands here and saturates to the int64 maximum.
    if (d >= 9.2e18) {
      return std::numeric_limits<std::int64_t>::max();
    }
    // A whole float in range converts exactly, e.g. 512.0 to 512; 512.5, values at or below
    // -9.2e18 and NaN fall through to the error.
    if (d > -9.2e18 && d == std::floor(d)) {
      return static_cast<std::int64_t>(d);  // 512.0 as some writers put it
    }
  }
  wrong_kind(file, key, "a whole number");
}

double json_number(const JsonValue& object, std::string_view key, double fallback,
                   std::string_view file) {
  const JsonValue* value = member(object, key);
  if (value == nullptr) {
    return fallback;
  }
  if (value->is_floating()) {
    return value->as_double();
  }
  // A big integer is refused rather than rounded to a double.
  if (value->is_integer() && !value->is_big_integer()) {
    return static_cast<double>(value->as_int());
  }
  wrong_kind(file, key, "a number");
}

bool json_bool(const JsonValue& object, std::string_view key, bool fallback,
               std::string_view file) {
  const JsonValue* value = member(object, key);
  if (value == nullptr) {
    return fallback;
  }
  if (!value->is_bool()) {
    wrong_kind(file, key, "true or false");
  }
  return value->as_bool();
}

std::string json_string(const JsonValue& object, std::string_view key, std::string_view fallback,
                        std::string_view file) {
  const JsonValue* value = member(object, key);
  if (value == nullptr) {
    return std::string(fallback);
  }
  if (!value->is_string()) {
    wrong_kind(file, key, "a text");
  }
  return value->as_string();
}

}  // namespace lorvane::enrich::embedding
