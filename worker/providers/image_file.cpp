#include "worker/providers/image_file.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lorvane {

namespace {

[[noreturn]] void throw_file_error(int error, const std::string& path) { throw FileReadError(error, path); }

}  // namespace

FileReadError::FileReadError(int error_number, const std::string& path)
    : std::runtime_error("[Errno " + std::to_string(error_number) + "] " + std::strerror(error_number) +
                         ": '" + path + "'"),
      m_error_number(error_number),
      m_path(path) {}

OpenImageFile::OpenImageFile(const std::string& path)
    : m_path(path), m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (m_fd < 0) {
    throw_file_error(errno, path);
  }
}

OpenImageFile::~OpenImageFile() {
  ::close(m_fd);
}

FileStamp OpenImageFile::stamp() const {
  struct stat info {};
  if (::fstat(m_fd, &info) != 0) {
    throw_file_error(errno, m_path);
  }
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::int64_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

std::string OpenImageFile::read_all() {
  struct stat info {};
  std::string bytes;
  if (::fstat(m_fd, &info) == 0 && info.st_size > 0) {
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
    bytes.append(chunk, static_cast<std::size_t>(count));
  }
}

std::string read_image_file(const std::string& path) {
  OpenImageFile file(path);
  return file.read_all();
}

}  // namespace lorvane
