#include "worker/enrich/display_name_alias.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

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

// The directory's entry names, in its own order; nothing when it cannot be
// listed.
std::optional<std::vector<std::string>> entry_names(const std::string& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec);
  if (ec) {
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      return std::nullopt;
    }
    names.push_back(it->path().filename().string());
  }
  if (ec) {
    return std::nullopt;
  }
  return names;
}

bool names_anything(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::string project_root(const std::string& storage_path) {
  return parent_of(parent_of(storage_path));
}

void make_named_alias(const std::string& storage_path, const std::string& display_name,
                      const std::string& older_suffix) {
  if (!is_plain_file_name(display_name)) {
    return;
  }
  const std::string named_dir = join(project_root(storage_path), "named");
  std::error_code ec;
  std::filesystem::create_directories(named_dir, ec);
  if (ec) {
    return;
  }
  if (!older_suffix.empty()) {
    const auto names = entry_names(named_dir);
    if (!names) {
      return;
    }
    for (const auto& name : *names) {
      if (name != display_name && ends_with(name, older_suffix)) {
        (void)::unlink(join(named_dir, name).c_str());
      }
    }
  }
  const std::string link_path = join(named_dir, display_name);
  if (names_anything(link_path)) {
    (void)::unlink(link_path.c_str());
  }
  (void)::symlink(storage_path.c_str(), link_path.c_str());
}

}  // namespace lorvane::enrich
