// Small configuration files the operator names (an environment file, a token
// file), read so that no file can hold a tool or fill its memory.
//
// `read_small_file(path, why, missing)` opens `path` without blocking (a
// named pipe with no writer answers at once instead of waiting for one) and
// reads it whole only when it is a regular file of at most
// `k_small_file_limit` bytes (1 MiB), counted as it is read, so a file that
// grows meanwhile is refused too. Otherwise it returns nothing with `why`
// set: the system's reason when it cannot be opened or read ("No such file or
// directory"; `missing` is then set for that one), "it is a named pipe, not a
// regular file" (or a directory, a character or block device, a socket), or
// "it is larger than 1 MiB". Reads at most the limit and one byte more.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace lorvane::ops {

inline constexpr std::size_t k_small_file_limit = 1024 * 1024;

[[nodiscard]] std::optional<std::string> read_small_file(const std::string& path, std::string& why,
                                                         bool* missing = nullptr);

}  // namespace lorvane::ops
