/*
 * Writes the worker's log lines and prepares their text. escape_control_characters rewrites every
 * C0, DEL and C1 character and each line or paragraph separator as a visible escape. log_line and
 * log_stderr_line put the optional journal priority and k_log_prefix before the escaped text and
 * end with std::endl, which flushes. use_journal_priorities sets two file-wide flags, one per
 * stream, by comparing JOURNAL_STREAM's device and inode with fstat of each descriptor. prefix,
 * stderr_lines and both line writers read those flags, so that call has to come before the first
 * line is written.
 */
#include "worker/common/log.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <iostream>
#include <system_error>

namespace lorvane {

namespace {

void append_escape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02x", byte);
  out += hex;
}

bool is_c0_or_del(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

// U+0080 to U+009F are encoded as C2 80 to C2 9F.
bool is_c1_at(std::string_view text, std::size_t pos) {
  // The bounds test guards the second byte; a lone C2 at the end of the text is not C1 and is
  // copied as it is.
  return static_cast<unsigned char>(text[pos]) == 0xc2 && pos + 1 < text.size() &&
         static_cast<unsigned char>(text[pos + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[pos + 1]) <= 0x9f;
}

// U+2028 (line separator) and U+2029 (paragraph separator), E2 80 A8 and
// E2 80 A9: line breaks to many a reader.
bool is_separator_at(std::string_view text, std::size_t pos) {
  return static_cast<unsigned char>(text[pos]) == 0xe2 && pos + 2 < text.size() &&
         static_cast<unsigned char>(text[pos + 1]) == 0x80 &&
         (static_cast<unsigned char>(text[pos + 2]) == 0xa8 ||
          static_cast<unsigned char>(text[pos + 2]) == 0xa9);
}

}  // namespace

std::string escape_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (is_c0_or_del(byte)) {
      append_escape(out, byte);
    } else if (is_c1_at(text, pos)) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned char>(text[pos + 1]));
      out += hex;
      // This skips the second byte; the loop's own increment passes the first.
      ++pos;
    } else if (is_separator_at(text, pos)) {
      out += static_cast<unsigned char>(text[pos + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
      // Together with the loop's increment this passes all three bytes of the separator.
      pos += 2;
    } else {
      out += text[pos];
    }
  }
  return out;
}

namespace {

// Set once at start, before any line is written.
bool g_stdout_journal = false;
bool g_stderr_journal = false;

std::string prefix(bool journal, LogPriority priority) {
  if (!journal) {
    return {};
  }
  // The priority's number goes in angle brackets, so warning gives "<4>".
  return "<" + std::to_string(static_cast<int>(priority)) + ">";
}

std::optional<unsigned long long> whole_number(std::string_view text) {
  unsigned long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole part must be digits: "12x" stops early and fails the end check, and an empty part,
  // as in ":5", is refused.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

bool journal_stream_names(std::string_view journal_stream, int fd) {
  const std::size_t colon = journal_stream.find(':');
  if (colon == std::string_view::npos) {
    return false;
  }
  const auto device = whole_number(journal_stream.substr(0, colon));
  const auto inode = whole_number(journal_stream.substr(colon + 1));
  struct stat status {};
  // JOURNAL_STREAM "8:1234" matches only when fstat reports st_dev 8 and st_ino 1234; a missing
  // colon, a bad number or a failing fstat all mean the stream is not the journal.
  if (!device || !inode || ::fstat(fd, &status) != 0) {
    return false;
  }
  return static_cast<unsigned long long>(status.st_dev) == *device &&
         static_cast<unsigned long long>(status.st_ino) == *inode;
}

void use_journal_priorities(const std::optional<std::string>& journal_stream) {
  // An unset JOURNAL_STREAM leaves both flags false, so lines carry no priority.
  g_stdout_journal = journal_stream && journal_stream_names(*journal_stream, STDOUT_FILENO);
  g_stderr_journal = journal_stream && journal_stream_names(*journal_stream, STDERR_FILENO);
}

std::string stderr_lines(std::string_view text, LogPriority priority) {
  // When standard error is not the journal, the text comes back unchanged.
  if (!g_stderr_journal) {
    return std::string(text);
  }
  const std::string mark = prefix(true, priority);
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // Each piece keeps its own line break, and a last line without one still gets the mark: at
    // error priority, "a\nb" becomes "<3>a\n<3>b".
    end = end == std::string_view::npos ? text.size() : end + 1;
    out += mark;
    out += text.substr(pos, end - pos);
    pos = end;
  }
  return out;
}

void log_line(std::string_view text, LogPriority priority) {
  std::cout << prefix(g_stdout_journal, priority) << k_log_prefix << escape_control_characters(text)
            << std::endl;
}

void log_stderr_line(std::string_view text, LogPriority priority) {
  std::cerr << prefix(g_stderr_journal, priority) << k_log_prefix << escape_control_characters(text)
            << std::endl;
}

}  // namespace lorvane
