// The live-worker folder as outside input: opened and read without trusting
// what is in it.
//
// The folder is never followed when it is a symbolic link, and its entries
// are never followed either: each is looked at without following links, and
// opened without blocking (so a FIFO or a device can never hang a reader)
// only when it is a regular file of at most `k_presence_file_limit` bytes.
// Every read is bounded by that limit, and at most `k_presence_entry_limit`
// entries are looked at.
//
// `open_presence_folder(dir, owner)` opens the folder itself: a descriptor
// (the caller closes it), or -1 with `why` set when it is missing, a link,
// not a folder, or (with Owner::must_be_us) owned by another user than the
// process's, or writable by others without the sticky bit.
//
// `read_presence_files(dir_fd, own_name)` looks at each "*.lock" entry but
// `own_name`: its lock (a shared, non-blocking flock: refused means its
// worker holds it and lives; granted means its worker stopped, and the lock
// is dropped at once) and its record (read twice alike, so a record being
// rewritten is read again). A file that vanishes meanwhile is left out; one
// it may not open or that is not a sane file is reported unreadable. Never
// writes, creates or removes anything; never fails.
//
// `held_assets(files)` are the assets the live workers' records name.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "worker/main/presence_record.hpp"

namespace lorvane {

inline constexpr std::size_t k_presence_file_limit = 64 * 1024;
inline constexpr std::size_t k_presence_entry_limit = 4096;

enum class Owner { any, must_be_us };

[[nodiscard]] int open_presence_folder(const std::string& dir, Owner owner, std::string& why);

struct PresenceFile {
  std::string name;  // the entry's name in the folder
  bool live = false;
  bool readable = true;
  std::optional<PresenceRecord> record;
};

[[nodiscard]] std::vector<PresenceFile> read_presence_files(int dir_fd, const std::string& own_name = "");

[[nodiscard]] std::vector<std::string> held_assets(const std::vector<PresenceFile>& files);

// Whether the entry `name` of the folder is a regular file (not followed
// when it is a link); fills `st`.
[[nodiscard]] bool is_plain_entry(int dir_fd, const std::string& name, struct stat& st);

// Opens the entry `name` with `flags` (plus no-follow, non-blocking and
// close-on-exec) when it is, and stays, a regular file of a sane size;
// -1 otherwise.
[[nodiscard]] int open_plain_entry(int dir_fd, const std::string& name, int flags, int mode = 0);

}  // namespace lorvane
