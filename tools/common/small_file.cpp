/*
 * Reads an operator-named file whole only when it opens without blocking, is a regular file, and
 * stays within k_small_file_limit both by fstat's size and by the bytes actually read. Each
 * refusal returns nothing and leaves a reason in why: the system's error text, a wording from
 * not_regular that names the kind of file, or the too-large text.
 */
#include "tools/common/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lorvane::ops {

namespace {

std::string not_regular(mode_t mode) {
  const char* kind = S_ISDIR(mode)    ? "a directory"
                     : S_ISFIFO(mode) ? "a named pipe"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                                      : nullptr;
  return kind == nullptr ? "it is not a regular file"
                         : std::string("it is ") + kind + ", not a regular file";
}

const char* const k_too_large = "it is larger than 1 MiB";

// At most the limit and one byte more, in pieces: a short file costs little.
bool read_bounded(int fd, std::string& out, std::string& why) {
  char piece[16 * 1024];
  // want never exceeds limit + 1 minus what is held, so out passes the limit only when the file
  // holds more: a file of exactly 1 MiB fills 1048576 bytes, the next read returns 0 and the
  // result is accepted.
  while (out.size() <= k_small_file_limit) {
    const std::size_t want = std::min(sizeof piece, k_small_file_limit + 1 - out.size());
    const ssize_t n = ::read(fd, piece, want);
    // A read interrupted by a signal is retried without counting anything.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      why = std::strerror(errno);
      return false;
    }
    if (n == 0) {
      return true;
    }
    out.append(piece, static_cast<std::size_t>(n));
  }
  why = k_too_large;
  return false;
}

}  // namespace

std::optional<std::string> read_small_file(const std::string& path, std::string& why,
                                           bool* missing) {
  // Cleared first, so the caller sees false on every path but an ENOENT from open.
  if (missing != nullptr) {
    *missing = false;
  }
  // O_NONBLOCK: opening a named pipe for reading returns at once.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    if (missing != nullptr) {
      *missing = error == ENOENT;
    }
    struct stat st {};
    // Only an ENXIO failure is looked up again by path, and the kind replaces the system's text
    // only when that path is not a regular file.
    if (error == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      why = not_regular(st.st_mode);  // a socket cannot be opened at all
    } else {
      why = std::strerror(error);
    }
    return std::nullopt;
  }
  std::optional<std::string> bytes;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = not_regular(st.st_mode);
  } else if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > k_small_file_limit) {
    why = k_too_large;
  } else {
    std::string out;
    // The reservation uses fstat's size, so a file within the limit is usually read without the
    // string reallocating.
    out.reserve(static_cast<std::size_t>(st.st_size));
    if (read_bounded(fd, out, why)) {
      bytes = std::move(out);
    }
  }
  ::close(fd);
  return bytes;
}

}  // namespace lorvane::ops
