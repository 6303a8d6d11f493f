// The alias link of a display name: a symbolic link named after the display
// name in the "named" directory of the asset's project (two directories
// above the stored file), pointing at the stored file. The stored file is
// never touched.
//
// `make_named_alias` never fails: every failure ends it silently, and a
// failure to remove an entry is ignored. It removes directory entries only
// by unlinking them, never recursively and never a directory, and only
// entries inside the "named" directory itself. A display name that is not a
// single plain file name (empty, ".", "..", or holding "/" or a NUL byte,
// possible only through the host's digest text) makes no link at all, so
// neither the link nor a removal can land outside that directory.
//
// Not thread-safe with respect to the file system: between removing an
// existing entry and creating the link, the link path is briefly empty.
#pragma once

#include <string>

namespace lorvane::enrich {

// The directory of the directory of `storage_path`, each step dropping the
// last "/"-component ("" for a path with too few components, which stands
// for the working directory; "/" stays "/").
[[nodiscard]] std::string project_root(const std::string& storage_path);

// Makes `{project_root}/named/{display_name}` a symbolic link to
// `storage_path` (text unchanged). When `older_suffix` (the "--{sha8}{ext}"
// ending of the asset's aliases) is not empty, first unlinks the entries of
// the "named" directory that end with it and are not `display_name`.
void make_named_alias(const std::string& storage_path, const std::string& display_name,
                      const std::string& older_suffix);

}  // namespace lorvane::enrich
