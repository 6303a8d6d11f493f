#include "tools/status/failure_log.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>

#include "tools/common/ops_error.hpp"
#include "worker/common/file_access.hpp"
#include "worker/common/log.hpp"
#include "worker/common/text.hpp"
#include "worker/main/failure_line.hpp"

namespace lorvane::ops {

namespace {

constexpr std::string_view k_worker = k_log_prefix;

// "{time} {host} {program}[{pid}]" in journalctl's short output forms.
const std::regex& journal_prefix() {
  static const std::regex pattern(
      "^(?:"
      "[A-Z][a-z]{2} +[0-9]{1,2} [0-9]{2}:[0-9]{2}:[0-9]{2}(?:\\.[0-9]+)?"  // short, short-precise
      "|(?:[A-Z][a-z]{2} )?[0-9]{4}-[0-9]{2}-[0-9]{2}[T ][0-9]{2}:[0-9]{2}:[0-9]{2}(?:[.,][0-9]+)?"
      "(?:Z|[+-][0-9]{2}:?[0-9]{2}| [A-Z]{2,5})?"  // short-iso, -full
      "|\\[ *[0-9]+\\.[0-9]+\\]"                   // short-monotonic
      "|[0-9]+\\.[0-9]+"                           // short-unix
      ") [^ ]+ [^ \\[]+(?:\\[[0-9]+\\])?$");
  return pattern;
}

// A journal prefix is far shorter; a longer text is none, and never reaches
// the pattern.
constexpr std::size_t k_prefix_limit = 256;

// The next line of `in` without its line break, into `line`; false at the
// end. A line longer than k_log_line_limit is read through and comes back
// empty, so no line, however long, is held whole.
bool next_line(std::istream& in, std::string& line) {
  line.clear();
  std::streambuf* buffer = in.rdbuf();
  bool any = false;
  bool too_long = false;
  for (int c = buffer->sbumpc(); c != std::char_traits<char>::eof(); c = buffer->sbumpc()) {
    any = true;
    if (c == '\n') {
      return true;
    }
    if (!too_long && line.size() < k_log_line_limit) {
      line += static_cast<char>(c);
    } else if (!too_long) {
      too_long = true;
      line.clear();
      line.shrink_to_fit();
    }
  }
  if (too_long) {
    line.clear();
  }
  return any;
}

}  // namespace

std::optional<std::string_view> worker_message(std::string_view line) {
  if (starts_with(line, k_worker)) {
    return line;
  }
  // The journal's prefix holds no ": [worker] " of its own, so the first one
  // ends it.
  const std::size_t at = line.find(std::string(": ") + std::string(k_worker));
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view prefix = line.substr(0, at);
  if (prefix.size() > k_prefix_limit ||
      !std::regex_match(prefix.begin(), prefix.end(), journal_prefix())) {
    return std::nullopt;
  }
  return line.substr(at + 2);
}

FailureReasons read_failure_reasons(std::istream& log, const std::vector<std::string>& ids) {
  std::map<std::string, std::string> prefixes;  // line prefix -> asset id
  for (const std::string& id : ids) {
    prefixes[failure_line_prefix(id)] = id;
  }
  FailureReasons reasons;
  std::string line;
  while (next_line(log, line)) {
    if (line.find(k_failure_line_start) == std::string::npos) {
      continue;
    }
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    const std::optional<std::string_view> message = worker_message(line);
    if (!message || !starts_with(*message, k_failure_line_start)) {
      continue;
    }
    std::size_t best = 0;
    const std::string* best_id = nullptr;
    for (const auto& [prefix, id] : prefixes) {
      if (prefix.size() > best && starts_with(*message, prefix)) {
        best = prefix.size();
        best_id = &id;
      }
    }
    if (best_id != nullptr) {
      reasons[*best_id] = std::string(message->substr(best));
    }
  }
  return reasons;
}

FailureReasons read_failure_reasons(const std::string& source,
                                    const std::vector<std::string>& ids) {
  if (source == "-") {
    return read_failure_reasons(std::cin, ids);
  }
  // A named pipe is read as standard input is ("--log <(journalctl ...)");
  // a device or a socket is no log, and /dev/zero would never end.
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(source, ec);
  if (std::filesystem::is_directory(status)) {
    throw OpsError("cannot read worker log " + source + ": it is a directory");
  }
  if (const char* kind = special_file_kind(status.type());
      kind != nullptr && !std::filesystem::is_fifo(status)) {
    throw OpsError("cannot read worker log " + source + ": it is " + kind + ", not a log file");
  }
  std::ifstream log(source, std::ios::binary);
  if (!log) {
    throw OpsError("cannot read worker log " + source + ": " + std::strerror(errno));
  }
  return read_failure_reasons(log, ids);
}

void attach_failure_reasons(const std::string& source, std::vector<FailedAsset>& failures) {
  std::vector<std::string> ids;
  for (const FailedAsset& failed : failures) {
    if (!failed.reason) {
      ids.push_back(failed.asset_id);
    }
  }
  const FailureReasons reasons = read_failure_reasons(source, ids);
  for (FailedAsset& failed : failures) {
    auto it = reasons.find(failed.asset_id);
    if (!failed.reason && it != reasons.end()) {
      failed.reason = it->second;
    }
  }
}

}  // namespace lorvane::ops
