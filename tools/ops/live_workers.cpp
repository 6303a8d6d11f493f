/*
 * Lists the workers on a database by inspecting each presence file in its presence folder without
 * writing anything. For each file, look_at opens it read-only, infers liveness from a non-blocking
 * shared flock, and reads its record until two reads match. A closed file that is no longer linked
 * at its path is dropped. read_workers collects the rest and sorts them with live first, then by
 * pid, then by file name.
 */
#include "tools/ops/live_workers.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "worker/common/text.hpp"

namespace lorvane::ops {

namespace {

namespace fs = std::filesystem;

// At most five reads, so a record that keeps changing ends the loop with its last read.
constexpr int k_read_attempts = 5;

// Closes the descriptor when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  // Copying is deleted so that each descriptor is closed exactly once.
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

std::string read_whole(int fd) {
  std::string out;
  char buf[4096];
  off_t offset = 0;
  while (true) {
    // pread from an explicit offset ignores the file position, so repeated reads of one descriptor
    // always start at byte 0. A read error ends the loop like end of file does.
    const ssize_t n = ::pread(fd, buf, sizeof buf, offset);
    if (n <= 0) {
      return out;
    }
    out.append(buf, static_cast<std::size_t>(n));
    offset += n;
  }
}

// The record, once two reads in a row agree on a whole one.
std::optional<PresenceRecord> read_record(int fd) {
  std::optional<PresenceRecord> last;
  for (int attempt = 0; attempt < k_read_attempts; ++attempt) {
    std::optional<PresenceRecord> now = parse_presence(read_whole(fd));
    // Only a parsed record equal to the previous read counts, so two nullopts in a row never end
    // the loop early.
    if (now && now == last) {
      return now;
    }
    last = std::move(now);
    // The first retry is immediate and later ones wait 5 ms, giving a writer time to finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(attempt == 0 ? 0 : 5));
  }
  return last;
}

bool still_linked(int fd, const std::string& path) {
  struct stat by_fd {};
  struct stat by_path {};
  // The file is still present when it has links and its path still names the same device and
  // inode; a file replaced at that path fails the inode test.
  return ::fstat(fd, &by_fd) == 0 && by_fd.st_nlink > 0 && ::stat(path.c_str(), &by_path) == 0 &&
         by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino;
}

std::optional<SeenWorker> look_at(const std::string& path) {
  SeenWorker seen;
  seen.file = path;
  // O_NOFOLLOW makes a symlink fail to open, so it is reported unreadable. O_NONBLOCK keeps the
  // open from waiting.
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    seen.readable = false;
    return seen;
  }
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) {
    ::flock(fd.get(), LOCK_UN);
    seen.live = false;
  } else {
    // Only EWOULDBLOCK means another holder. Any other flock error is neither live nor readable.
    seen.live = errno == EWOULDBLOCK;
    seen.readable = seen.live;
  }
  seen.record = read_record(fd.get());
  // Live files are kept without the link test, since their worker still holds them.
  if (!seen.live && !still_linked(fd.get(), path)) {
    return std::nullopt;  // removed while we looked: a worker that ended cleanly
  }
  return seen;
}

std::int64_t pid_of(const SeenWorker& w) {
  // A file without a record sorts as pid 0, ahead of others of the same liveness.
  return w.record ? w.record->pid : 0;
}

}  // namespace

WorkerRoll read_workers(const std::string& db_path) {
  WorkerRoll roll;
  if (db_path.empty()) {
    return roll;
  }
  roll.folder = presence_dir(db_path);
  std::error_code ec;
  roll.folder_exists = fs::is_directory(roll.folder, ec);
  if (!roll.folder_exists) {
    return roll;
  }
  // With ec set, a listing error ends the loop instead of throwing.
  for (const auto& entry : fs::directory_iterator(roll.folder, ec)) {
    const std::string path = entry.path().string();
    if (!ends_with(path, k_presence_suffix)) {
      continue;
    }
    if (std::optional<SeenWorker> seen = look_at(path)) {
      roll.workers.push_back(std::move(*seen));
    }
  }
  std::sort(roll.workers.begin(), roll.workers.end(), [](const SeenWorker& a, const SeenWorker& b) {
    if (a.live != b.live) {
      return a.live;
    }
    if (pid_of(a) != pid_of(b)) {
      return pid_of(a) < pid_of(b);
    }
    return a.file < b.file;
  });
  return roll;
}

}  // namespace lorvane::ops
