#include "worker/main/worker_presence.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <system_error>

#include "worker/common/text.hpp"

namespace lorvane {

namespace {

namespace fs = std::filesystem;

// Attempts at a name of our own before giving up: another pid namespace may
// hold "{pid}.lock", and a cleaner may unlink a file between its creation
// and its lock.
constexpr int k_name_attempts = 8;

std::runtime_error system_failure(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

bool same_file(int fd, const std::string& path) {
  struct stat by_fd {};
  struct stat by_path {};
  return ::fstat(fd, &by_fd) == 0 && ::stat(path.c_str(), &by_path) == 0 &&
         by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino;
}

// Removes the files in `dir` whose lock can be taken: their workers stopped.
// A file is removed only while locked here and still linked under its name,
// so a worker that has just created one and not yet locked it sees its name
// gone after locking, and makes another.
void remove_leftovers(const fs::path& dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string path = entry.path().string();
    if (!ends_with(path, k_presence_suffix)) {
      continue;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      continue;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && same_file(fd, path)) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
}

// Opens and locks a file of our own in `dir`; returns its descriptor.
int create_locked_file(const fs::path& dir, std::int64_t pid, std::string& path_out) {
  for (int attempt = 0; attempt < k_name_attempts; ++attempt) {
    const std::string name =
        std::to_string(pid) + (attempt == 0 ? "" : "-" + std::to_string(attempt)) + std::string(k_presence_suffix);
    const std::string path = (dir / name).string();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      throw system_failure("cannot create " + path);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && same_file(fd, path)) {
      path_out = path;
      return fd;
    }
    ::close(fd);
  }
  throw std::runtime_error("no free file name in " + dir.string());
}

}  // namespace

std::int64_t epoch_seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

WorkerPresence::WorkerPresence(const std::string& db_path, std::string provider, EpochClock clock,
                               std::ostream& err)
    : m_clock(std::move(clock)) {
  m_record.pid = ::getpid();
  m_record.started_at = m_clock();
  m_record.provider = std::move(provider);
  std::string dir;
  try {
    if (db_path.empty()) {
      throw std::runtime_error("the database path is empty");
    }
    dir = presence_dir(db_path);
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      throw system_failure("cannot create " + dir);
    }
    remove_leftovers(dir);
    m_fd = create_locked_file(dir, m_record.pid, m_file);
    write_record();
  } catch (const std::exception& e) {
    m_file.clear();
    err << "lorvane-worker: the status tool will not see this worker (" << e.what()
        << "); the worker runs on" << std::endl;
  }
}

WorkerPresence::~WorkerPresence() {
  if (m_fd >= 0) {
    ::unlink(m_file.c_str());
    ::close(m_fd);
  }
}

void WorkerPresence::holding(const std::string& asset_id) {
  m_record.asset_id = asset_id;
  m_record.claimed_at = m_clock();
  write_record();
}

void WorkerPresence::idle() {
  m_record.asset_id.clear();
  m_record.claimed_at = 0;
  write_record();
}

// A reader may see the new text followed by the tail of a longer old one
// until the ftruncate: it stops at the first "end" line.
void WorkerPresence::write_record() {
  if (m_fd < 0) {
    return;
  }
  const std::string text = format_presence(m_record);
  if (::pwrite(m_fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size())) {
    (void)::ftruncate(m_fd, static_cast<off_t>(text.size()));
  }
}

}  // namespace lorvane
