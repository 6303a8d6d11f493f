// Reading the small files of a model folder: text files and JSON documents.
//
// Paths are read as given. Every failure is an EmbeddingError that names the
// file: "missing file: /models/x/vocab.txt", "bad JSON in config.json: ...".
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "worker/common/json_value.hpp"

namespace lorvane::enrich::embedding {

// The whole file as bytes. Throws EmbeddingError when it is missing or
// unreadable.
[[nodiscard]] std::string read_text_file(const std::filesystem::path& path);

// The file's JSON document. Throws EmbeddingError when it is missing,
// unreadable or not JSON.
[[nodiscard]] JsonValue read_json_file(const std::filesystem::path& path);

// As read_json_file, but nothing when the file does not exist.
[[nodiscard]] std::optional<JsonValue> read_optional_json_file(const std::filesystem::path& path);

// Member accessors for configuration objects. Absent or null members give
// `fallback`; a member of the wrong kind throws EmbeddingError naming `file`
// and `key`. json_int takes a whole floating number (512.0) as that integer
// and one beyond 64 bits (the "no limit" 1e30 of tokenizer configurations)
// as the largest int64.
[[nodiscard]] std::int64_t json_int(const JsonValue& object, std::string_view key,
                                    std::int64_t fallback, std::string_view file);
[[nodiscard]] double json_number(const JsonValue& object, std::string_view key, double fallback,
                                 std::string_view file);
[[nodiscard]] bool json_bool(const JsonValue& object, std::string_view key, bool fallback,
                             std::string_view file);
[[nodiscard]] std::string json_string(const JsonValue& object, std::string_view key,
                                      std::string_view fallback, std::string_view file);

}  // namespace lorvane::enrich::embedding
