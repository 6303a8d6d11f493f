// The alias link of a display name: a symbolic link named after the display
// name in the "named" directory of the asset's project (two directories
// above the stored file), pointing at the stored file. The stored file is
// never touched.
//
// The link's target text is the stored path when it is absolute; a relative
// stored path (taken from the worker's working directory, where the worker
// reads the file) becomes the same file seen from "named": "../" and the
// path's last two components, so the link reaches the file the worker read.
//
// `make_named_alias` never fails: every failure ends it silently, and a
// failure to remove an entry is ignored. It only ever removes symbolic
// links, by unlinking them, and only inside the "named" directory itself:
//   - older aliases of the asset: links whose name ends with the asset's
//     "--{sha8}{ext}", that are no other asset's current display name (hosts
//     that store equal uploads once give several assets one stored file and
//     one digest), and that point at this stored file (the target text the
//     worker writes, or the stored path as earlier workers wrote it) or at
//     nothing any more (left from an earlier location of the file); a
//     regular file, a directory, or a link to another existing file (another
//     asset with the same content) stays;
//   - a link already at the link path, which the new link replaces; any
//     other entry there stays, and then no link is made.
// "named" itself is never followed: when it is a symbolic link, no alias is
// made, it is left as it is, and one line on standard error says so. Every
// entry is reached through the opened directory, so a "named" swapped for a
// link meanwhile is not followed either. A display name that is not a single
// plain file name (empty, ".", "..", or holding "/" or a NUL byte, possible
// only through the host's digest text) makes no link at all.
//
// Not thread-safe with respect to the file system: between removing an
// existing link and creating the new one, the link path is briefly empty.
#pragma once

#include <functional>
#include <string>

namespace lorvane::enrich {

// The directory of the directory of `storage_path`, each step dropping the
// last "/"-component ("" for a path with too few components, which stands
// for the working directory; "/" stays "/").
[[nodiscard]] std::string project_root(const std::string& storage_path);

// The target text of the alias of `storage_path`, as above.
[[nodiscard]] std::string alias_target(const std::string& storage_path);

// Whether `{project_root}/named/{display_name}` is a symbolic link that
// leads to an existing file other than the stored file (another asset's
// alias). Neither "named" nor anything but that link is followed, and
// nothing is made: false when the directory, the entry or the file it leads
// to is missing, and when it leads to the stored file by whatever path. When
// the stored file itself cannot be looked at, the link's text decides (the
// target text this worker writes, or the stored path).
[[nodiscard]] bool alias_leads_elsewhere(const std::string& storage_path,
                                         const std::string& display_name);

// Whether a name is another asset's current display name; asked only of
// the links that would otherwise go, so that it reads the database only
// when an older alias is there at all.
using OthersNames = std::function<bool(const std::string& name)>;

// Makes `{project_root}/named/{display_name}` a symbolic link to the stored
// file (alias_target). When `older_suffix` (the "--{sha8}{ext}" ending of
// the asset's aliases) is not empty, first unlinks the asset's older aliases
// of that ending that are neither `display_name` nor, by `is_others_name`,
// another asset's current display name, as above.
void make_named_alias(const std::string& storage_path, const std::string& display_name,
                      const std::string& older_suffix, const OthersNames& is_others_name = {});

}  // namespace lorvane::enrich
