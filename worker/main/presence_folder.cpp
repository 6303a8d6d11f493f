/*
 * Reads the live-worker folder through descriptors. Each entry is checked with fstatat without
 * following links, then opened non-blocking and checked again on the open file, so only a regular
 * file within k_presence_file_limit is ever read. look_at judges liveness by a shared non-blocking
 * flock: it reads a live record until two reads agree and a stopped one once, and can remove a
 * stopped file that has no record. read_presence_files lists the folder through a duplicate
 * descriptor and hands each matching name to look_at, up to k_presence_entry_limit names.
 */
#include "worker/main/presence_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "worker/common/text.hpp"

namespace lorvane {

namespace {

constexpr int k_read_attempts = 5;

// Closes the descriptor when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }
  [[nodiscard]] int get() const { return m_fd; }

 private:
  int m_fd;
};

// At most the limit and one byte more: a longer file has no record.
std::optional<std::string> read_bounded(int fd) {
  // One byte past the limit is read, so a file longer than the limit is told apart from one
  // exactly at it.
  std::string out(k_presence_file_limit + 1, '\0');
  std::size_t have = 0;
  while (have < out.size()) {
    // pread at the running offset leaves the descriptor's own offset alone, so each attempt
    // rereads the file from its start.
    const ssize_t n = ::pread(fd, out.data() + have, out.size() - have, static_cast<off_t>(have));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // End of file, or an error other than EINTR, ends the read with the bytes had so far.
    if (n <= 0) {
      break;
    }
    have += static_cast<std::size_t>(n);
  }
  if (have > k_presence_file_limit) {
    return std::nullopt;
  }
  out.resize(have);
  return out;
}

// A live worker's record, once two reads in a row agree on a whole one.
std::optional<PresenceRecord> read_live_record(int fd, const std::function<void()>& pause) {
  std::optional<PresenceRecord> last;
  // A pause follows each of the second to fifth reads, so the first comparison is between two
  // back-to-back reads. After five reads without two equal ones in a row, the last result is
  // returned, which may be nothing.
  for (int attempt = 0; attempt < k_read_attempts; ++attempt) {
    const std::optional<std::string> text = read_bounded(fd);
    std::optional<PresenceRecord> now = text ? parse_presence(*text) : std::nullopt;
    if (now && now == last) {
      return now;
    }
    last = std::move(now);
    if (attempt > 0) {
      if (pause) {
        pause();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }
  return last;
}

// A stopped worker's record: nobody writes it any more, one read tells.
std::optional<PresenceRecord> read_stopped_record(int fd) {
  const std::optional<std::string> text = read_bounded(fd);
  return text ? parse_presence(*text) : std::nullopt;
}

bool still_linked(int dir_fd, int fd, const std::string& name) {
  struct stat by_fd {};
  struct stat by_name {};
  // The file counts as linked only while its link count is above zero and its name still leads to
  // the same device and inode; a file removed or replaced under that name counts as gone.
  return ::fstat(fd, &by_fd) == 0 && by_fd.st_nlink > 0 &&
         ::fstatat(dir_fd, name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) == 0 &&
         by_fd.st_dev == by_name.st_dev && by_fd.st_ino == by_name.st_ino;
}

bool sane(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_size >= 0 &&
         static_cast<std::size_t>(st.st_size) <= k_presence_file_limit;
}

std::optional<PresenceFile> look_at(int dir_fd, const std::string& name,
                                    const PresenceReading& how) {
  PresenceFile seen;
  seen.name = name;
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    seen.readable = false;
    return seen;
  }
  if (!sane(st)) {
    seen.readable = false;
    return seen;
  }
  // The entry may change between fstatat and this open; open_plain_entry checks the opened file
  // itself again.
  const Descriptor fd(open_plain_entry(dir_fd, name, O_RDONLY));
  if (fd.get() < 0) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    seen.readable = false;
    return seen;
  }
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) {
    seen.record = read_stopped_record(fd.get());
    // remove_stopped_file converts the shared lock held on this descriptor to an exclusive one; a
    // file it removes is left out of the list.
    if (how.remove_stopped && !seen.record && remove_stopped_file(dir_fd, fd.get(), name)) {
      return std::nullopt;
    }
    ::flock(fd.get(), LOCK_UN);
    seen.live = false;
  } else {
    // A refusal other than EWOULDBLOCK is not taken as a sign of life: the file is marked
    // unreadable and read once, as a stopped one.
    seen.live = errno == EWOULDBLOCK;
    seen.readable = seen.live;
    seen.record = seen.live ? read_live_record(fd.get(), how.pause) : read_stopped_record(fd.get());
  }
  // A live file is kept even when unlinked, since its worker still holds its lock.
  if (!seen.live && !still_linked(dir_fd, fd.get(), name)) {
    return std::nullopt;  // removed while we looked: a worker that ended cleanly
  }
  return seen;
}

}  // namespace

int open_presence_folder(const std::string& dir, Owner owner, std::string& why) {
  // O_NOFOLLOW makes a link fail here; lstat then tells a link apart from other failures for
  // `why`, and errno is restored after it.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      why = dir + " is a symbolic link";
    } else if (error == ENOTDIR) {
      why = dir + " is not a folder";
    } else {
      why = "cannot open " + dir + ": " + std::strerror(error);
    }
    errno = error;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    why = dir + " is not a folder";
  } else if (owner == Owner::must_be_us && st.st_uid != ::geteuid()) {
    why = dir + " belongs to another user";
  } else if (owner == Owner::must_be_us && (st.st_mode & S_IWOTH) != 0 &&
             (st.st_mode & S_ISVTX) == 0) {
    why = dir + " is writable by every user";
  } else {
    return fd;
  }
  ::close(fd);
  // A refused folder reports EPERM once its descriptor is closed.
  errno = EPERM;
  return -1;
}

bool is_plain_entry(int dir_fd, const std::string& name, struct stat& st) {
  return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && sane(st);
}

int open_plain_entry(int dir_fd, const std::string& name, int flags, int mode) {
  const int fd = ::openat(dir_fd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !sane(st)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

bool remove_stopped_file(int dir_fd, int fd, const std::string& name) {
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0 && still_linked(dir_fd, fd, name) &&
         ::unlinkat(dir_fd, name.c_str(), 0) == 0;
}

std::vector<PresenceFile> read_presence_files(int dir_fd) {
  return read_presence_files(dir_fd, PresenceReading{});
}

std::vector<PresenceFile> read_presence_files(int dir_fd, const PresenceReading& how) {
  std::vector<PresenceFile> files;
  // fdopendir takes over the descriptor it gets and closedir closes it, so a duplicate keeps the
  // caller's dir_fd open; the duplicate shares the directory offset, hence the rewind.
  const int list_fd = ::dup(dir_fd);
  if (list_fd < 0) {
    return files;
  }
  DIR* dir = ::fdopendir(list_fd);
  if (dir == nullptr) {
    ::close(list_fd);
    return files;
  }
  ::rewinddir(dir);
  std::size_t looked = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.' || !ends_with(name, k_presence_suffix) ||
        name == how.own_name) {
      continue;
    }
    // Only names that pass the filter count toward the limit.
    if (++looked > k_presence_entry_limit) {
      break;
    }
    if (std::optional<PresenceFile> seen = look_at(dir_fd, name, how)) {
      files.push_back(std::move(*seen));
    }
  }
  ::closedir(dir);
  return files;
}

std::vector<std::string> held_assets(const std::vector<PresenceFile>& files) {
  std::vector<std::string> held;
  for (const PresenceFile& file : files) {
    if (file.live && file.record && !file.record->asset_id.empty()) {
      held.push_back(file.record->asset_id);
    }
  }
  return held;
}

}  // namespace lorvane
