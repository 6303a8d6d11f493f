// Text made safe for an HTML page: escaping and URL paths.
//
// `escape_html(text)` replaces &, <, >, " and ' by character references, so
// the result may stand in element content and in quoted attribute values.
// `url_path(path)` percent-encodes every byte of a relative file path but
// the unreserved ones (A-Z a-z 0-9 - . _ ~) and "/", so that a file name
// cannot end the attribute or become a scheme ("javascript:" turns into
// "javascript%3A"). Pure; never fail.
#pragma once

#include <string>
#include <string_view>

namespace lorvane::ops {

[[nodiscard]] std::string escape_html(std::string_view text);

[[nodiscard]] std::string url_path(std::string_view path);

}  // namespace lorvane::ops
