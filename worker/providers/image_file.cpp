/*
 * Opens and reads image files through POSIX descriptors, and every failure becomes a
 * std::runtime_error whose text carries the path. OpenImageFile opens and checks the file in its
 * constructor, so an existing object holds a regular file that was within the limit when it was
 * opened. stamp and read_head query that descriptor without moving its position, and
 * read_image_file is the one-shot path of opening, reading everything and closing.
 */
#include "worker/providers/image_file.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "worker/common/settings.hpp"

namespace lorvane {

namespace {

constexpr std::string_view k_limit_name = setting::k_max_file_bytes.name;

// Worded like the system's own error, for example "[Errno 2] No such file or directory:
// '/data/a.jpg'".
[[noreturn]] void throw_file_error(int error, const std::string& path) {
  throw std::runtime_error("[Errno " + std::to_string(error) + "] " + std::strerror(error) + ": '" +
                           path + "'");
}

// `what` says how large: "has 314572800 bytes, more than" or "has grown past".
[[noreturn]] void throw_too_large(const std::string& path, const std::string& what,
                                  std::int64_t limit) {
  throw std::runtime_error("File too large: '" + path + "' " + what + " the limit of " +
                           std::to_string(limit) + " bytes (" + std::string(k_limit_name) + ")");
}

// A limit of 0 or below turns the check off; with a limit of 100, a size of 100 passes and 101 is
// over.
bool over_limit(std::int64_t size, std::int64_t limit) { return limit > 0 && size > limit; }

// Refuses what is not a regular file, and a file over the limit.
void check_opened(int fd, const std::string& path, std::int64_t limit) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    throw_file_error(errno, path);
  }
  // A directory is reported as EISDIR, so it reads like the system's "Is a directory" failure
  // rather than "Not a regular file".
  if (S_ISDIR(info.st_mode)) {
    throw_file_error(EISDIR, path);
  }
  if (!S_ISREG(info.st_mode)) {
    throw std::runtime_error("Not a regular file: '" + path + "'");
  }
  if (over_limit(info.st_size, limit)) {
    throw_too_large(path, "has " + std::to_string(info.st_size) + " bytes, more than", limit);
  }
}

// Never blocks in the open: a named pipe without a writer would wait for ever.
int open_regular(const std::string& path, std::int64_t limit) {
  // O_NONBLOCK matters only for opening a FIFO or device, and O_CLOEXEC keeps the descriptor out
  // of child processes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    // A socket (or a device without its driver) cannot be opened at all:
    // "No such device or address" would hide what it is.
    struct stat info {};
    // When the open fails with ENXIO, a second stat shows what the path names; only a target that
    // is neither a regular file nor a directory gets the clearer text.
    if (error == ENXIO && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) &&
        !S_ISDIR(info.st_mode)) {
      throw std::runtime_error("Not a regular file: '" + path + "'");
    }
    throw_file_error(error, path);
  }
  // No object owns the descriptor yet, so it is closed here before the check's exception leaves.
  try {
    check_opened(fd, path, limit);
  } catch (...) {
    ::close(fd);
    throw;
  }
  return fd;
}

}  // namespace

std::int64_t max_file_bytes(const SettingsSource& settings) {
  return setting_whole_number(settings, setting::k_max_file_bytes);
}

OpenImageFile::OpenImageFile(const std::string& path, std::int64_t limit)
    : m_path(path), m_limit(limit), m_fd(open_regular(path, limit)) {}

OpenImageFile::~OpenImageFile() { ::close(m_fd); }

FileStamp OpenImageFile::stamp() const {
  struct stat info {};
  if (::fstat(m_fd, &info) != 0) {
    throw_file_error(errno, m_path);
  }
  // The modification time becomes one nanosecond count, so 12 s and 500 ns give 12000000500.
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::int64_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// pread reads at explicit offsets and leaves the descriptor's position untouched, so a later
// read_all still starts where it would have started.
std::string OpenImageFile::read_head(std::size_t count) const {
  std::string head(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t got =
        ::pread(m_fd, head.data() + filled, count - filled, static_cast<off_t>(filled));
    if (got == 0) {
      break;
    }
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw_file_error(errno, m_path);
    }
    filled += static_cast<std::size_t>(got);
  }
  head.resize(filled);
  return head;
}

std::string OpenImageFile::read_all() {
  struct stat info {};
  std::string bytes;
  if (::fstat(m_fd, &info) == 0 && info.st_size > 0 && !over_limit(info.st_size, m_limit)) {
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  }
  char chunk[1 << 16];
  for (;;) {
    const ssize_t count = ::read(m_fd, chunk, sizeof chunk);
    if (count == 0) {
      return bytes;
    }
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw_file_error(errno, m_path);
    }
    // The size is checked before appending: with a limit of 100 and 90 bytes already held, a
    // 20-byte chunk makes 110 and throws.
    if (over_limit(static_cast<std::int64_t>(bytes.size()) + count, m_limit)) {
      throw_too_large(m_path, "has grown past", m_limit);
    }
    bytes.append(chunk, static_cast<std::size_t>(count));
  }
}

// The destructor closes the descriptor whether read_all returns or throws.
std::string read_image_file(const std::string& path, std::int64_t limit) {
  OpenImageFile file(path, limit);
  return file.read_all();
}

}  // namespace lorvane
