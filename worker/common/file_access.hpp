// What the running user may do with a path, for messages and checks that
// explain a failure before or after it happens. Each answers for the real
// user and group of the process (access(2)), as things stand at the call;
// none changes anything or fails.
#pragma once

#include <filesystem>
#include <optional>

namespace lorvane {

// Whether the file system holding `path` (which must exist) is mounted
// read-only, as systemd's ProtectSystem= makes every folder outside
// ReadWritePaths=.
[[nodiscard]] bool on_read_only_file_system(const std::filesystem::path& path);

// The mount point of the file system holding `path` (or its nearest
// existing part) when the kernel refuses writes there as a read-only file
// system (EROFS, or a read-only mount by statvfs), as /proc/self/mountinfo
// names it (the path itself when that cannot be read); nothing when the file
// system takes writes or the question cannot be answered.
[[nodiscard]] std::optional<std::filesystem::path> read_only_mount_of(
    const std::filesystem::path& path);

// Whether entries can be created in the folder `folder`: it exists and the
// kernel lets this user make a file there, asked by opening an unnamed
// temporary file (O_TMPFILE) that vanishes at once; where the file system
// has none, it is not on a read-only file system and is writable and
// searchable for this user (access(2)).
[[nodiscard]] bool may_create_in(const std::filesystem::path& folder);

// "a named pipe", "a character device", "a block device" or "a socket" for
// those kinds of file, nullptr for any other.
[[nodiscard]] const char* special_file_kind(std::filesystem::file_type type);

// The kind of special file at `path` (followed when it is a link), as
// `special_file_kind` names it; nullptr for a regular file, a folder or
// nothing. Asks the file's status and opens nothing, so a named pipe is
// never waited on.
[[nodiscard]] const char* special_file_at(const std::filesystem::path& path);

// `path` itself when it exists, else its nearest existing parent ("." for a
// relative path none of whose parents exist).
[[nodiscard]] std::filesystem::path nearest_existing(std::filesystem::path path);

}  // namespace lorvane
