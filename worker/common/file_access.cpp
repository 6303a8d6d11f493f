#include "worker/common/file_access.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <system_error>

namespace lorvane {

bool on_read_only_file_system(const std::filesystem::path& path) {
  struct statvfs info {};
  return ::statvfs(path.c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

bool may_create_in(const std::filesystem::path& folder) {
  std::error_code ec;
  return std::filesystem::is_directory(folder, ec) && !on_read_only_file_system(folder) &&
         ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::filesystem::path nearest_existing(std::filesystem::path path) {
  std::error_code ec;
  while (!path.empty() && !std::filesystem::exists(path, ec)) {
    std::filesystem::path parent = path.parent_path();
    if (parent == path) {
      break;
    }
    path = std::move(parent);
  }
  return path.empty() ? std::filesystem::path(".") : path;
}

}  // namespace lorvane
