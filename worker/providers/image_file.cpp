#include "worker/providers/image_file.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <utility>

namespace lorvane {

namespace {

[[noreturn]] void throw_file_error(int error, const std::string& path) {
  throw std::runtime_error("[Errno " + std::to_string(error) + "] " + std::strerror(error) + ": '" +
                           path + "'");
}

// Room beyond the size the file had when examined: a read that finds the
// end there needs no second mapping.
constexpr std::size_t k_spare_bytes = 4096;
constexpr std::size_t k_smallest_mapping = 1 << 16;

}  // namespace

FileBytes::FileBytes(std::size_t capacity) : m_capacity(std::max(capacity, k_smallest_mapping)) {
  // Mapped and faulted in with one call: cheaper than a fault per page.
  void* memory = ::mmap(nullptr, m_capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (memory == MAP_FAILED) {
    throw std::bad_alloc();
  }
  m_data = static_cast<char*>(memory);
}

FileBytes::FileBytes(FileBytes&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0)) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  if (this != &other) {
    FileBytes gone(std::move(*this));
    m_data = std::exchange(other.m_data, nullptr);
    m_size = std::exchange(other.m_size, 0);
    m_capacity = std::exchange(other.m_capacity, 0);
  }
  return *this;
}

FileBytes::~FileBytes() {
  if (m_data != nullptr) {
    ::munmap(m_data, m_capacity);
  }
}

void FileBytes::reserve(std::size_t capacity) {
  if (capacity <= m_capacity) {
    return;
  }
  if (m_data == nullptr) {
    *this = FileBytes(capacity);
    return;
  }
  void* memory = ::mremap(m_data, m_capacity, capacity, MREMAP_MAYMOVE);
  if (memory == MAP_FAILED) {
    throw std::bad_alloc();
  }
  m_data = static_cast<char*>(memory);
  m_capacity = capacity;
}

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

FileBytes OpenImageFile::read_all() {
  struct stat info {};
  const std::size_t expected =
      ::fstat(m_fd, &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
  FileBytes bytes(expected + k_spare_bytes);
  for (;;) {
    if (bytes.m_size == bytes.m_capacity) {
      bytes.reserve(bytes.m_capacity * 2);  // the file grew since it was examined
    }
    const ssize_t count = ::read(m_fd, bytes.m_data + bytes.m_size, bytes.m_capacity - bytes.m_size);
    if (count == 0) {
      return bytes;
    }
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw_file_error(errno, m_path);
    }
    bytes.m_size += static_cast<std::size_t>(count);
  }
}

std::string read_image_file(const std::string& path) {
  OpenImageFile file(path);
  return std::string(file.read_all().view());
}

}  // namespace lorvane
