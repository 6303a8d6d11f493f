#include "worker/enrich/display_name_alias.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "worker/common/log.hpp"
#include "worker/common/text.hpp"

namespace lorvane::enrich {

namespace {

// One step up, as POSIX dirname of text: "a/b/c" -> "a/b", "c" -> "",
// "/c" -> "/".
std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    return "";
  }
  std::string head = path.substr(0, slash + 1);
  const auto last_kept = head.find_last_not_of('/');
  if (last_kept != std::string::npos) {
    head.erase(last_kept + 1);
  }
  return head;
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) {
    return name;
  }
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// A name that stays inside the directory it is joined to.
bool is_plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// An open directory; closed when it goes.
class DirectoryFd {
 public:
  explicit DirectoryFd(int fd) : m_fd(fd) {}
  DirectoryFd(DirectoryFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  DirectoryFd& operator=(DirectoryFd&&) = delete;
  DirectoryFd(const DirectoryFd&) = delete;
  DirectoryFd& operator=(const DirectoryFd&) = delete;
  ~DirectoryFd() {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }

  [[nodiscard]] int get() const { return m_fd; }

 private:
  int m_fd;
};

bool is_symbolic_link(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// "named" under the project root, made when missing (with its parents) and
// opened without following a link at "named" itself; nothing when that
// fails.
std::optional<DirectoryFd> open_named_directory(const std::string& root) {
  const std::string named_dir = join(root, "named");
  std::error_code ec;
  if (!root.empty()) {
    std::filesystem::create_directories(root, ec);
    if (ec) {
      return std::nullopt;
    }
  }
  // An existing entry, a link included, is not replaced or followed here.
  if (::mkdir(named_dir.c_str(), 0777) != 0 && errno != EEXIST) {
    return std::nullopt;
  }
  const int fd = ::open(named_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (is_symbolic_link(named_dir)) {
      log_stderr_line("no named alias: " + named_dir + " is a symbolic link; it is left as it is");
    }
    return std::nullopt;
  }
  return DirectoryFd(fd);
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The directory's entry names, in its own order; nothing when it cannot be
// listed.
std::optional<std::vector<std::string>> entry_names(const DirectoryFd& dir) {
  const int listing_fd = ::dup(dir.get());
  if (listing_fd < 0) {
    return std::nullopt;
  }
  const std::unique_ptr<DIR, DirCloser> listing(::fdopendir(listing_fd));
  if (!listing) {
    ::close(listing_fd);
    return std::nullopt;
  }
  ::rewinddir(listing.get());
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  if (errno != 0) {
    return std::nullopt;
  }
  return names;
}

// The target text of the link `name`, or nothing when it is no link.
std::optional<std::string> link_target(const DirectoryFd& dir, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlinkat(dir.get(), name.c_str(), target.data(), target.size());
    if (length < 0) {
      return std::nullopt;
    }
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// A link that points at nothing: following it finds no entry.
bool is_dangling(const DirectoryFd& dir, const std::string& name) {
  struct stat info {};
  return ::fstatat(dir.get(), name.c_str(), &info, 0) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// A link to this stored file (by the target text this worker writes now, or
// the stored path itself, which earlier workers wrote), or to nothing any
// more.
bool is_own_older_alias(const DirectoryFd& dir, const std::string& name,
                        const std::string& storage_path, const std::string& target_now) {
  const std::optional<std::string> target = link_target(dir, name);
  return target && (*target == target_now || *target == storage_path || is_dangling(dir, name));
}

void remove_older_aliases(const DirectoryFd& dir, const std::string& storage_path,
                          const std::string& target_now, const std::string& display_name,
                          const std::string& older_suffix, const OthersNames& is_others_name) {
  const auto names = entry_names(dir);
  if (!names) {
    return;
  }
  for (const auto& name : *names) {
    if (name != display_name && ends_with(name, older_suffix) &&
        is_own_older_alias(dir, name, storage_path, target_now) &&
        !(is_others_name && is_others_name(name))) {
      (void)::unlinkat(dir.get(), name.c_str(), 0);
    }
  }
}

// The link at `display_name`, replacing a link there; any other entry stays.
void place_link(const DirectoryFd& dir, const std::string& target,
                const std::string& display_name) {
  struct stat info {};
  if (::fstatat(dir.get(), display_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISLNK(info.st_mode)) {
      return;
    }
    (void)::unlinkat(dir.get(), display_name.c_str(), 0);
  }
  (void)::symlinkat(target.c_str(), dir.get(), display_name.c_str());
}

}  // namespace

std::string project_root(const std::string& storage_path) {
  return parent_of(parent_of(storage_path));
}

std::string alias_target(const std::string& storage_path) {
  if (storage_path.empty() || storage_path.front() == '/') {
    return storage_path;
  }
  // "{root}/named/.." is "{root}" itself, since "named" is a directory that
  // is not a link (open_named_directory makes sure): the last two
  // components of the path follow.
  const std::string root = project_root(storage_path);
  const std::size_t rest = storage_path.find_first_not_of('/', root.size());
  return "../" + storage_path.substr(rest == std::string::npos ? storage_path.size() : rest);
}

bool alias_leads_elsewhere(const std::string& storage_path, const std::string& display_name) {
  if (!is_plain_file_name(display_name)) {
    return false;
  }
  const std::string named_dir = join(project_root(storage_path), "named");
  const DirectoryFd named(
      ::open(named_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat entry {};
  struct stat led_to {};
  if (named.get() < 0 ||
      ::fstatat(named.get(), display_name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISLNK(entry.st_mode) || ::fstatat(named.get(), display_name.c_str(), &led_to, 0) != 0) {
    return false;
  }
  struct stat stored {};
  if (::stat(storage_path.c_str(), &stored) == 0) {
    return stored.st_dev != led_to.st_dev || stored.st_ino != led_to.st_ino;
  }
  const std::optional<std::string> target = link_target(named, display_name);
  return target && *target != alias_target(storage_path) && *target != storage_path;
}

void make_named_alias(const std::string& storage_path, const std::string& display_name,
                      const std::string& older_suffix, const OthersNames& is_others_name) {
  if (!is_plain_file_name(display_name)) {
    return;
  }
  const std::optional<DirectoryFd> named = open_named_directory(project_root(storage_path));
  if (!named) {
    return;
  }
  const std::string target = alias_target(storage_path);
  if (!older_suffix.empty()) {
    remove_older_aliases(*named, storage_path, target, display_name, older_suffix, is_others_name);
  }
  place_link(*named, target, display_name);
}

}  // namespace lorvane::enrich
