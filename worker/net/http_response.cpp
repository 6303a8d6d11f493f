/*
 * Decodes response bytes as UTF-8 with replacement and builds the text that names a redirect the
 * worker does not follow. decode_utf8_lossy walks the input one sequence at a time. At each step
 * it asks utf8_sequence how many bytes form a valid character, and how many to replace as one unit
 * when none does. body_text and describe_redirect both go through it.
 */
#include "worker/net/http_response.hpp"

#include "worker/common/text.hpp"

namespace lorvane::net {
namespace {

// Appends U+FFFD.
void append_replacement(std::string& out) { out += "\xEF\xBF\xBD"; }

// The number of bytes of the well-formed UTF-8 sequence at `pos`, or 0 when
// none starts there; `prefix` receives the length of the longest valid start
// (at least 1), which is replaced as one unit.
std::size_t utf8_sequence(std::string_view bytes, std::size_t pos, std::size_t& prefix) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(pos);
  prefix = 1;
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // The lead byte fixes the length. 0xC0 and 0xC1 could only start overlong forms, and 0xF5 and
  // above lie past U+10FFFF, so they fall to the else branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // Only the first continuation byte gets a narrowed range: after 0xE0 it must be 0xA0 or more
    // (no overlong form), and after 0xED it may be at most 0x9F (no surrogates).
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    // A sequence cut off by the end counts as invalid. For E2 82 at the end, prefix is 2 and both
    // bytes become one U+FFFD.
    if (pos + i >= bytes.size()) {
      return 0;
    }
    const unsigned char next = byte(pos + i);
    const unsigned char min = i == 1 ? low : 0x80;
    const unsigned char max = i == 1 ? high : 0xBF;
    if (next < min || next > max) {
      return 0;
    }
    prefix = i + 1;
  }
  return length;
}

}  // namespace

std::string HttpResponse::body_text() const { return decode_utf8_lossy(body); }

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t prefix = 1;
    const std::size_t length = utf8_sequence(bytes, pos, prefix);
    if (length == 0) {
      append_replacement(out);
      pos += prefix;
      continue;
    }
    out.append(bytes.substr(pos, length));
    pos += length;
  }
  return out;
}

std::optional<std::string> describe_redirect(const HttpResponse& response) {
  // Only statuses 300 to 399 count as redirects; any other status, success or error, gives
  // nullopt.
  if (response.status < 300 || response.status >= 400) {
    return std::nullopt;
  }
  const std::string status = std::to_string(response.status);
  if (response.location.empty()) {
    return "a redirect (" + status + ") with no Location, which the worker does not follow";
  }
  return "a redirect (" + status + ") to " + clip_text(decode_utf8_lossy(response.location), 512) +
         ", which the worker does not follow";
}

}  // namespace lorvane::net
