/*
 * Finds the account the worker's systemd unit runs as, the account running this process, and a
 * shell-safe form of a word, so that messages can name the account and a command to paste.
 * service_user takes the first listed unit file that is a regular file and reads its [Service]
 * User=. That unit's .conf drop-ins, sorted by path, can then override it, the last one that sets
 * a value winning. When no file sets a user, the packaged default is returned. Failures to read
 * are treated as "not set", never thrown.
 */
#include "tools/check/service_user.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

namespace lorvane::ops {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t k_max_unit_bytes = 64 * 1024;

// Strips spaces, tabs and carriage returns from both ends, so a line ending "\r" from a CRLF file
// still matches: "  User=a \r" becomes "User=a". A line of only those characters becomes "".
std::string trimmed(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) {
    return "";
  }
  return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// The last User= of the [Service] section of `path`; nothing when it sets
// none or cannot be read.
std::optional<std::string> user_in(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    return std::nullopt;
  }
  std::ifstream file(path);
  std::optional<std::string> user;
  std::string line;
  std::size_t read = 0;
  bool in_service = false;
  // Stops once about 64 KiB of lines (each counted with its newline) have been read, so a huge
  // file is not read whole.
  while (read < k_max_unit_bytes && std::getline(file, line)) {
    read += line.size() + 1;
    const std::string text = trimmed(line);
    // Any section header switches the state; only an exact "[Service]" turns it on, so User= in
    // [Unit] or [Install] is ignored.
    if (!text.empty() && text.front() == '[') {
      in_service = text == "[Service]";
    } else if (in_service && text.rfind("User=", 0) == 0) {
      const std::string value = trimmed(text.substr(5));
      // A later "User=" with nothing after it clears an earlier value in the same file.
      user = value.empty() ? std::nullopt : std::optional<std::string>(value);
    }
  }
  return user;
}

}  // namespace

const std::vector<std::string>& installed_unit_files() {
  static const std::vector<std::string> k_files = {
      "/etc/systemd/system/lorvane-worker.service",
      "/usr/local/lib/systemd/system/lorvane-worker.service",
      "/usr/lib/systemd/system/lorvane-worker.service",
      "/lib/systemd/system/lorvane-worker.service",
  };
  return k_files;
}

std::string service_user(const std::vector<std::string>& unit_files) {
  std::error_code ec;
  for (const std::string& unit : unit_files) {
    if (!fs::is_regular_file(unit, ec)) {
      continue;
    }
    std::optional<std::string> user = user_in(unit);
    std::vector<fs::path> drop_ins;
    // A missing unit.d folder sets ec and the loop never runs; a read error part way stops the
    // listing with what was found.
    for (fs::directory_iterator it(unit + ".d", ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() == ".conf") {
        drop_ins.push_back(it->path());
      }
    }
    std::sort(drop_ins.begin(), drop_ins.end());
    for (const fs::path& drop_in : drop_ins) {
      // A drop-in that sets no user, or whose last User= is empty, leaves the value from earlier
      // files in place.
      if (auto set = user_in(drop_in)) {
        user = set;
      }
    }
    return user.value_or(k_default_service_user);
  }
  return k_default_service_user;
}

std::string current_user() {
  const uid_t uid = ::geteuid();
  // getpwuid returns null for a uid with no passwd entry; then the number itself, such as "1001",
  // is returned.
  if (const passwd* entry = ::getpwuid(uid); entry != nullptr && entry->pw_name != nullptr) {
    return entry->pw_name;
  }
  return std::to_string(uid);
}

std::string shell_word(const std::string& text) {
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("/._-+:@").find(c) != std::string_view::npos;
  });
  if (plain) {
    return text;
  }
  // Each single quote becomes '\'' (close, escaped quote, reopen): it's becomes 'it'\''s'. An
  // empty text becomes ''.
  std::string out = "'";
  for (char c : text) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

}  // namespace lorvane::ops
