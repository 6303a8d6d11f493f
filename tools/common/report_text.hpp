// The small texts every operator tool prints the same way: an asset named by
// its id and name, a stored text made safe for a terminal, a wait in words.
// Pure functions; never fail.
#pragma once

#include <optional>
#include <string>

namespace lorvane::ops {

// A nullable text read from the database.
using Text = std::optional<std::string>;

// "45s", "3m 12s", "2h 05m", "3d 04h"; negative times as "0s".
[[nodiscard]] std::string format_wait(double seconds);

// "a-9 (IMG_0009.jpg)", or the id alone when there is no name; printable.
[[nodiscard]] std::string asset_label(const std::string& id, const Text& name);

// `text` with every control character (U+0000 to U+001F, U+007F, U+0080 to
// U+009F) and U+2028, U+2029 escaped as the worker's log escapes them
// (escape_control_characters).
[[nodiscard]] std::string printable(const std::string& text);

}  // namespace lorvane::ops
