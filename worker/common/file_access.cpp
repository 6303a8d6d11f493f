/*
 * Answers questions about a path without changing anything: whether its file system is read-only
 * and at which mount point, whether a folder takes new entries, what kind of special file sits
 * there, and which part of it exists. read_only_mount_of first climbs to the nearest existing
 * ancestor, resolves links, asks access(2) and statvfs, and only then scans /proc/self/mountinfo
 * for the longest mount point that contains the path. may_create_in trusts an O_TMPFILE open when
 * the file system supports one and otherwise falls back to statvfs and access(2).
 */
#include "worker/common/file_access.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace lorvane {

bool on_read_only_file_system(const std::filesystem::path& path) {
  struct statvfs info {};
  // A failing statvfs, as for a path that does not exist, counts as not read-only.
  return ::statvfs(path.c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

namespace {

// A mount point as /proc/self/mountinfo writes it: space, tab, newline and
// backslash as octal escapes.
std::string unescape_mount_point(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash not followed by three octal digits is copied as it is; "/mnt/my\040disk" becomes
    // "/mnt/my disk".
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string digits = text.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Whether `inner` is `outer` or lies below it, component by component.
bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto o = outer.begin();
  auto i = inner.begin();
  // Comparing whole components keeps "/data" from matching "/database/x", which a plain string
  // prefix test would accept.
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) {
      // std::filesystem iterates "/mnt/" as "/", "mnt" and an empty last element.
      continue;  // a trailing separator
    }
    if (i == inner.end() || *i != *o) {
      return false;
    }
  }
  return true;
}

std::filesystem::path mount_point_of(const std::filesystem::path& path) {
  std::ifstream mountinfo("/proc/self/mountinfo");
  std::filesystem::path best;
  std::string line;
  while (std::getline(mountinfo, line)) {
    // id parent major:minor root mount-point options ...
    std::istringstream fields(line);
    std::string id, parent, device, root, mount_point;
    if (!(fields >> id >> parent >> device >> root >> mount_point)) {
      continue;
    }
    const std::filesystem::path candidate = unescape_mount_point(mount_point);
    // The longest containing mount point is the innermost one: for "/var/lib/x", "/var" beats "/";
    // with ">=", a later line for the same mount point replaces an earlier one.
    if (lies_within(path, candidate) && candidate.native().size() >= best.native().size()) {
      best = candidate;
    }
  }
  // When mountinfo cannot be read or nothing matches, the path stands in as its own mount point.
  return best.empty() ? path : best;
}

}  // namespace

std::optional<std::filesystem::path> read_only_mount_of(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path at = nearest_existing(path);
  // Mount points in mountinfo are resolved absolute paths, so the path is matched in canonical
  // form; if canonical fails, the unresolved path is used.
  const std::filesystem::path canonical = std::filesystem::canonical(at, ec);
  if (!ec) {
    at = canonical;
  }
  errno = 0;
  // Only EROFS counts as a refusal; a refusal for permissions (EACCES) does not make the file
  // system read-only.
  const bool refused = ::access(at.c_str(), W_OK) != 0 && errno == EROFS;
  if (!refused && !on_read_only_file_system(at)) {
    return std::nullopt;
  }
  return mount_point_of(at);
}

bool may_create_in(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    return false;
  }
  // The file system's own answer: an unnamed file, gone again at its close,
  // leaves nothing behind.
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  // These errors settle the question; any other, as when the file system has no unnamed files,
  // falls through to the check below.
  if (errno == EROFS || errno == EACCES || errno == EPERM) {
    return false;
  }
  // No unnamed files on this file system: ask access(2) and the mount.
  return !on_read_only_file_system(folder) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::filesystem::path nearest_existing(std::filesystem::path path) {
  std::error_code ec;
  // Existence errors count as absent. "/srv/new/a" with only "/srv" present yields "/srv"; at "/"
  // the parent equals the path, so the loop stops.
  while (!path.empty() && !std::filesystem::exists(path, ec)) {
    std::filesystem::path parent = path.parent_path();
    if (parent == path) {
      break;
    }
    path = std::move(parent);
  }
  // A relative "x/y" with neither part present climbs to an empty path, which becomes ".".
  return path.empty() ? std::filesystem::path(".") : path;
}

const char* special_file_kind(std::filesystem::file_type type) {
  switch (type) {
    case std::filesystem::file_type::fifo:
      return "a named pipe";
    case std::filesystem::file_type::character:
      return "a character device";
    case std::filesystem::file_type::block:
      return "a block device";
    case std::filesystem::file_type::socket:
      return "a socket";
    default:
      return nullptr;
  }
}

const char* special_file_at(const std::filesystem::path& path) {
  std::error_code ec;
  // The status follows links, and on error its type names no special kind, so the result is
  // nullptr.
  return special_file_kind(std::filesystem::status(path, ec).type());
}

}  // namespace lorvane
