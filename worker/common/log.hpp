// The worker's log: one line per event on standard output, each beginning
// "[worker] " and flushed at once, so a host tailing the log sees it.
// `log_stderr_line` writes the same form to standard error, for remarks that
// stay out of the event log (a model download's progress, an alias not
// made). Never fail.
//
// Every control character of the text (U+0000 to U+001F, U+007F and U+0080
// to U+009F) and the line and paragraph separators (U+2028, U+2029) are
// written as visible escapes: "\n", "\r", "\t", and "\xHH" (C0 and DEL),
// "\u00HH" (C1) or "\u2028" and "\u2029" for the others, so that no printed value
// (a file name, an asset id, a failure's text) can end the line early or
// steer a terminal. A text without such characters is written unchanged;
// other bytes, invalid UTF-8 included, go out as they are. Thread-safe as
// the standard streams are.
//
// Under systemd a stream may be the journal, which reads a leading "<N>" as
// the line's priority. `use_journal_priorities(journal_stream)`, called once
// at start with the value of JOURNAL_STREAM ("{device}:{inode}" of the
// journal's stream, in decimal; nothing when unset), notes for standard
// output and standard error whether each is that stream. A line then begins
// with its priority's prefix on a stream that is the journal, and on any
// other (a terminal, a file, a pipe) it is written exactly as without it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// What begins every line of the worker's log (after a journal priority).
inline constexpr std::string_view k_log_prefix = "[worker] ";

// The kernel's levels, as journald reads them.
enum class LogPriority { error = 3, warning = 4, notice = 5, info = 6 };

void log_line(std::string_view text, LogPriority priority = LogPriority::info);
void log_stderr_line(std::string_view text, LogPriority priority = LogPriority::info);

void use_journal_priorities(const std::optional<std::string>& journal_stream);

// Whether `journal_stream` names the open file `fd` (its device and inode).
[[nodiscard]] bool journal_stream_names(std::string_view journal_stream, int fd);

// `text` (whole lines, each ending in a line break) as written to standard
// error: each line prefixed with `priority` when standard error is the
// journal, else unchanged. For last words written in one piece.
[[nodiscard]] std::string stderr_lines(std::string_view text, LogPriority priority);

// `text` with its control characters escaped as above.
[[nodiscard]] std::string escape_control_characters(std::string_view text);

}  // namespace lorvane
