// Writing a page file whole or not at all.
//
// `write_file_whole(path, text)` writes `text` to a temporary file beside
// `path` and renames it over `path`, so a reader never sees half a page and
// a failure leaves nothing behind (the temporary file is removed). Fails
// with OpsError "cannot write {path}: {why}".
#pragma once

#include <string>

namespace lorvane::ops {

void write_file_whole(const std::string& path, const std::string& text);

}  // namespace lorvane::ops
