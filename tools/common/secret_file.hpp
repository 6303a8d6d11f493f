// Whether a file that holds a secret (the console's token, or the
// environment file that sets it) can be read by others, as ssh asks of its
// keys before it uses them.
//
// `exposed_secret_file(path)` is a warning text when the file's mode lets
// other users read it: "{path} can be read by others (mode 0644); make it
// readable by its owner only (chmod 600 {path})". A file readable by its
// group is exposed too, unless the group is the running process's own (the
// package's 0640 root:lorvane environment file, which the service reads
// through its group). Nothing for a file that is not there or is private.
//
// `env_file_sets(path, name)` tells whether the environment file at `path`
// gives `name` a non-empty value (parsed as the units parse it), read as
// read_small_file reads it (small_file.hpp); false for a file it refuses. Never fail; thread-safe.
#pragma once

#include <optional>
#include <string>

namespace lorvane::ops {

[[nodiscard]] std::optional<std::string> exposed_secret_file(const std::string& path);
[[nodiscard]] bool env_file_sets(const std::string& path, const std::string& name);

}  // namespace lorvane::ops
