/*
 * Judges a secret file by its permission bits from stat, and an environment file by reading it
 * with the shared small-file reader and parsing it with parse_env_file, the parser
 * apply_service_environment uses, so a setting counts here only if that parser would take it.
 */
#include "tools/common/secret_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "tools/common/service_environment.hpp"
#include "tools/common/small_file.hpp"
#include "worker/common/text.hpp"

namespace lorvane::ops {

namespace {

std::string mode_text(mode_t mode) {
  char text[8];
  // Only the permission bits, set-id and sticky bits included, as four octal digits: a mode of
  // 0100644 prints "0644".
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

std::optional<std::string> exposed_secret_file(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link is judged by its target; a path that cannot be examined
  // gives no warning.
  if (::stat(path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  const bool others = (st.st_mode & S_IROTH) != 0;
  // Group read access counts only when the file's group differs from the process's effective
  // group; supplementary groups are not compared.
  const bool group = (st.st_mode & S_IRGRP) != 0 && st.st_gid != ::getegid();
  if (!others && !group) {
    return std::nullopt;
  }
  return path + " can be read by others (mode " + mode_text(st.st_mode) +
         "); make it readable by its owner only (chmod 600 " + path + ")";
}

bool env_file_sets(const std::string& path, const std::string& name) {
  std::string why;
  const std::optional<std::string> text = read_small_file(path, why);
  if (!text) {
    return false;
  }
  for (const auto& [key, value] : parse_env_file(*text).values) {
    // A value of only white space counts as unset, but any matching line with a value returns
    // true, so a later empty assignment of the same name does not cancel an earlier one.
    if (key == name && !trim(value).empty()) {
      return true;
    }
  }
  return false;
}

}  // namespace lorvane::ops
