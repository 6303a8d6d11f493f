#include "worker/main/worker_presence.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ostream>
#include <stdexcept>

#include "worker/common/log.hpp"
#include "worker/common/text.hpp"
#include "worker/main/presence_folder.hpp"

namespace lorvane {

namespace {

// Attempts at a name of our own before giving up: another pid namespace may
// hold "{pid}.lock", and a cleaner may unlink a file between its creation
// and its lock.
constexpr int k_name_attempts = 8;

std::runtime_error system_failure(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// Whether `fd` is still the file named `name` in the folder.
bool same_file(int dir_fd, int fd, const std::string& name) {
  struct stat by_fd {};
  struct stat by_name {};
  return ::fstat(fd, &by_fd) == 0 &&
         ::fstatat(dir_fd, name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) == 0 &&
         by_fd.st_dev == by_name.st_dev && by_fd.st_ino == by_name.st_ino;
}

// Removes the files in the folder whose lock can be taken: their workers
// stopped. Only regular files of a sane size are opened (never followed,
// never blocking), and a file is removed only while locked here and still
// linked under its name, so a worker that has just created one and not yet
// locked it sees its name gone after locking, and makes another.
void remove_leftovers(int dir_fd) {
  const int list_fd = ::dup(dir_fd);
  if (list_fd < 0) {
    return;
  }
  DIR* dir = ::fdopendir(list_fd);
  if (dir == nullptr) {
    ::close(list_fd);
    return;
  }
  std::size_t looked = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.' || !ends_with(name, k_presence_suffix)) {
      continue;
    }
    if (++looked > k_presence_entry_limit) {
      break;
    }
    struct stat st {};
    if (!is_plain_entry(dir_fd, name, st)) {
      continue;
    }
    const int fd = open_plain_entry(dir_fd, name, O_RDONLY);
    if (fd < 0) {
      continue;
    }
    (void)remove_stopped_file(dir_fd, fd, name);
    ::close(fd);
  }
  ::closedir(dir);
}

// Opens and locks a file of our own in the folder; returns its descriptor.
int create_locked_file(int dir_fd, const std::string& dir, std::int64_t pid,
                       std::string& name_out) {
  for (int attempt = 0; attempt < k_name_attempts; ++attempt) {
    const std::string name = std::to_string(pid) +
                             (attempt == 0 ? "" : "-" + std::to_string(attempt)) +
                             std::string(k_presence_suffix);
    const int fd = open_plain_entry(dir_fd, name, O_RDWR | O_CREAT, 0644);
    if (fd < 0) {
      if (errno == EINVAL || errno == ELOOP) {
        continue;  // a link or an odd file under our name: never ours
      }
      throw system_failure("cannot create " + dir + "/" + name);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && same_file(dir_fd, fd, name)) {
      name_out = name;
      return fd;
    }
    ::close(fd);
  }
  throw std::runtime_error("no free file name in " + dir);
}

}  // namespace

std::int64_t epoch_seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

WorkerPresence::WorkerPresence(const std::string& db_path, std::string provider, EpochClock clock,
                               std::ostream& err, std::string instance, RemarkWhen remark_when)
    : m_clock(std::move(clock)), m_err(err) {
  m_record.pid = ::getpid();
  m_record.instance = std::move(instance);
  m_record.started_at = m_clock();
  m_record.provider = std::move(provider);
  try {
    if (db_path.empty()) {
      throw std::runtime_error("the database path is empty");
    }
    m_dir = presence_dir(db_path);
    if (::mkdir(m_dir.c_str(), 0755) == 0) {
      m_made_dir = true;
    } else if (errno != EEXIST) {
      throw system_failure("cannot create " + m_dir);
    }
    std::string why;
    m_dir_fd = open_presence_folder(m_dir, Owner::must_be_us, why);
    if (m_dir_fd < 0) {
      throw std::runtime_error(why);
    }
    remove_leftovers(m_dir_fd);
    m_fd = create_locked_file(m_dir_fd, m_dir, m_record.pid, m_name);
    m_file = m_dir + "/" + m_name;
    write_record();
  } catch (const std::exception& e) {
    // A folder opened and trusted is still read for the other workers'
    // assets, though this worker has no file in it.
    m_file.clear();
    m_name.clear();
    m_remark = "lorvane-worker: the status tool will not see this worker (" +
               std::string(e.what()) + "); the worker runs on\n";
    if (remark_when == RemarkWhen::at_once) {
      write_remark();
    }
  }
}

void WorkerPresence::write_remark() {
  if (!m_remark.empty()) {
    m_err << stderr_lines(m_remark, LogPriority::warning) << std::flush;
    m_remark.clear();
  }
}

void WorkerPresence::database_opened() {
  m_database_opened = true;
  write_remark();
}

WorkerPresence::~WorkerPresence() {
  if (m_fd >= 0) {
    ::unlinkat(m_dir_fd, m_name.c_str(), 0);
    ::close(m_fd);
  }
  if (m_dir_fd >= 0) {
    ::close(m_dir_fd);
  }
  if (m_made_dir && !m_database_opened) {
    ::rmdir(m_dir.c_str());  // only when empty: another worker's file keeps it
  }
}

void WorkerPresence::holding(const std::string& asset_id) {
  m_record.asset_id = asset_id;
  m_record.claimed_at = m_clock();
  m_record.backoff_until = 0;
  write_record();
}

void WorkerPresence::backing_off(double seconds, const std::string& failure) {
  const std::int64_t now = m_clock();
  m_record.asset_id.clear();
  m_record.claimed_at = 0;
  // Whole seconds, rounded up so the record never says the sleep is over
  // while it is not; at least one second ahead, so it reads as backing off.
  const double ahead = std::isfinite(seconds) && seconds > 0 ? std::ceil(seconds) : 0.0;
  constexpr double k_far = 1e12;
  m_record.backoff_until =
      now + std::max<std::int64_t>(1, static_cast<std::int64_t>(std::min(ahead, k_far)));
  if (m_record.transient_in_row == 0) {
    m_record.transient_since = now;
  }
  ++m_record.transient_in_row;
  m_record.last_failure = bounded_text(failure);
  write_record();
}

void WorkerPresence::idle() {
  m_record.asset_id.clear();
  m_record.claimed_at = 0;
  m_record.backoff_until = 0;
  write_record();
}

void WorkerPresence::reset_failures() {
  m_record.transient_since = 0;
  m_record.transient_in_row = 0;
  m_record.last_failure.clear();
}

void WorkerPresence::pausing() {
  if (paused()) {
    return;
  }
  m_record.paused_since = std::max<std::int64_t>(1, m_clock());
  write_record();
}

void WorkerPresence::resuming() {
  if (!paused()) {
    return;
  }
  m_record.paused_since = 0;
  write_record();
}

std::vector<std::string> WorkerPresence::held_elsewhere() const {
  if (m_dir_fd < 0) {
    return {};
  }
  PresenceReading how;
  how.own_name = m_name;
  how.remove_stopped = true;
  return held_assets(read_presence_files(m_dir_fd, how));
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
