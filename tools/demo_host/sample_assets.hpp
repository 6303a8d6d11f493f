// Registering the sample pictures as the host application would: each file
// is written to PROJECT_DIR/files/<id>.<ext> (so the project root is two
// levels above the file, where the worker puts its "named" aliases), and
// gets an `assets` row (absolute storage path, SHA-256 of its bytes), an
// `asset_ai` row with status "pending" and nothing else, and a search row
// with its name.
//
// `register_samples(db_path, project_dir)` first makes sure the host tables
// exist (init_host_database), then writes every file and row in one
// transaction. Running it again rewrites the same files and puts every
// sample back to "pending" under its original name; other assets are not
// touched. The samples wait in their order: each `updated_at` is one
// millisecond after the one before. Returns what it registered. File and
// database failures throw with their own messages; nothing of the
// database writes stays after a failure. Not thread-safe.
#pragma once

#include <string>
#include <vector>

namespace lorvane::demo {

struct RegisteredSample {
  std::string id;
  std::string storage_path;
  std::string what;
};

std::vector<RegisteredSample> register_samples(const std::string& db_path,
                                               const std::string& project_dir);

// The lower-case hexadecimal SHA-256 of `bytes`.
[[nodiscard]] std::string sha256_hex(const std::string& bytes);

}  // namespace lorvane::demo
