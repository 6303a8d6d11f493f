#include "tools/common/secret_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "tools/common/service_environment.hpp"
#include "worker/common/text.hpp"

namespace lorvane::ops {

namespace {

constexpr off_t k_most_env_file_bytes = 1024 * 1024;

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

std::optional<std::string> exposed_secret_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  const bool others = (st.st_mode & S_IROTH) != 0;
  const bool group = (st.st_mode & S_IRGRP) != 0 && st.st_gid != ::getegid();
  if (!others && !group) {
    return std::nullopt;
  }
  return path + " can be read by others (mode " + mode_text(st.st_mode) +
         "); make it readable by its owner only (chmod 600 " + path + ")";
}

bool env_file_sets(const std::string& path, const std::string& name) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return false;
  }
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= k_most_env_file_bytes) {
    char buffer[8192];
    ssize_t n = 0;
    while (text.size() <= static_cast<std::size_t>(k_most_env_file_bytes) &&
           (n = ::read(fd, buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  for (const auto& [key, value] : parse_env_file(text).values) {
    if (key == name && !trim(value).empty()) {
      return true;
    }
  }
  return false;
}

}  // namespace lorvane::ops
