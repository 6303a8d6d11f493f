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
// `read_presence_files(dir_fd, how)` looks at each "*.lock" entry but
// `how.own_name`: its lock (a shared, non-blocking flock: refused means its
// worker holds it and lives; granted means its worker stopped, and the lock
// is dropped at once) and its record. A live worker's record is read twice
// alike, so a record being rewritten is read again (at most five reads,
// `how.pause` between them); a stopped worker's file is read once and never
// waited on, since nobody writes it any more: an empty file left by a worker
// killed before its first write costs a few system calls. A file that
// vanishes meanwhile is left out; one it may not open or that is not a sane
// file is reported unreadable. With `how.remove_stopped` (the worker's
// passes), a stopped worker's file without a whole record (a worker killed
// before its first write) is removed instead of reported, as
// `remove_stopped_file` does, so that such files never pile up between
// starts; one with a record stays for the status to tell until a worker
// starts. Otherwise it never writes, creates or removes anything. Never
// fails.
//
// `remove_stopped_file(dir_fd, fd, name)` removes the entry `name`, opened
// as `fd`, when an exclusive non-blocking lock on it is granted and it is
// still linked under that name: a worker that created the file and has not
// locked it yet finds its name gone once it holds the lock, and makes
// another. Never removes a file whose lock a live worker holds.
//
// `held_assets(files)` are the assets the live workers' records name.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <functional>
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

struct PresenceReading {
  std::string own_name;
  bool remove_stopped = false;
  std::function<void()> pause;  // empty: five milliseconds' sleep
};

[[nodiscard]] std::vector<PresenceFile> read_presence_files(int dir_fd, const PresenceReading& how);
[[nodiscard]] std::vector<PresenceFile> read_presence_files(int dir_fd);

[[nodiscard]] bool remove_stopped_file(int dir_fd, int fd, const std::string& name);

[[nodiscard]] std::vector<std::string> held_assets(const std::vector<PresenceFile>& files);

// Whether the entry `name` of the folder is a regular file (not followed
// when it is a link); fills `st`.
[[nodiscard]] bool is_plain_entry(int dir_fd, const std::string& name, struct stat& st);

// Opens the entry `name` with `flags` (plus no-follow, non-blocking and
// close-on-exec) when it is, and stays, a regular file of a sane size;
// -1 otherwise.
[[nodiscard]] int open_plain_entry(int dir_fd, const std::string& name, int flags, int mode = 0);

}  // namespace lorvane
