// The worker's log: one line per event on standard output, each beginning
// "[worker] " and flushed at once, so a host tailing the log sees it.
// `log_stderr_line` writes the same form to standard error, for remarks that
// stay out of the event log (a model download's progress, an alias not
// made). Never fail.
//
// Every control character of the text (U+0000 to U+001F, U+007F and U+0080
// to U+009F) is written as a visible escape: "\n", "\r", "\t", and "\xHH"
// (C0 and DEL) or "\u00HH" (C1) for the others, so that no printed value
// (a file name, an asset id, a failure's text) can end the line early or
// steer a terminal. A text without such characters is written unchanged;
// other bytes, invalid UTF-8 included, go out as they are. Thread-safe as
// the standard streams are.
#pragma once

#include <string>
#include <string_view>

namespace lorvane {

void log_line(std::string_view text);
void log_stderr_line(std::string_view text);

// `text` with its control characters escaped as above.
[[nodiscard]] std::string escape_control_characters(std::string_view text);

}  // namespace lorvane
