/*
 * Pulls the drawable parts out of stored SVG text with a small hand scanner rather than an XML
 * parser. read_outline finds the first <svg> start tag, reads its attributes for the viewBox, then
 * reads each later <path> start tag's attributes for "d". find_start_tag and read_attributes share
 * one moving position, so every search resumes past the tag just read. path_from_numbers tokenises
 * path data into command letters and numbers and rebuilds it from parsed doubles.
 */
#include "tools/gallery/svg_outline.hpp"

#include <charconv>
#include <cmath>
#include <map>

#include "worker/common/text.hpp"

namespace lorvane::ops {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool is_name_end(char c) { return is_space(c) || c == '=' || c == '>' || c == '/'; }

// Only the five named entities are decoded. Any other "&", including numeric references, is copied
// unchanged, so "a&amp;b" gives "a&b" and "&#60;" stays as written.
std::string decode_entities(std::string_view value) {
  static const std::map<std::string_view, char> entities = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    bool decoded = false;
    if (value[i] == '&') {
      for (const auto& [entity, c] : entities) {
        if (value.substr(i, entity.size()) == entity) {
          out += c;
          i += entity.size() - 1;
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) {
      out += value[i];
    }
  }
  return out;
}

// The attributes of the start tag whose name ends at `pos`; `pos` is left
// after the tag's ">" (or at the end of the text).
std::map<std::string, std::string> read_attributes(std::string_view text, std::size_t& pos) {
  std::map<std::string, std::string> attributes;
  while (pos < text.size()) {
    // Skipping "/" lets a self-closing "/>" end the tag normally.
    while (pos < text.size() && (is_space(text[pos]) || text[pos] == '/')) {
      ++pos;
    }
    if (pos >= text.size() || text[pos] == '>') {
      ++pos;
      break;
    }
    const std::size_t name_start = pos;
    while (pos < text.size() && !is_name_end(text[pos])) {
      ++pos;
    }
    std::string name(text.substr(name_start, pos - name_start));
    while (pos < text.size() && is_space(text[pos])) {
      ++pos;
    }
    std::string value;
    if (pos < text.size() && text[pos] == '=') {
      ++pos;
      while (pos < text.size() && is_space(text[pos])) {
        ++pos;
      }
      if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) {
        const char quote = text[pos++];
        // A value with no closing quote runs to the end of the text.
        const std::size_t end = text.find(quote, pos);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        value = decode_entities(text.substr(pos, stop - pos));
        pos = stop == text.size() ? stop : stop + 1;
      } else {
        const std::size_t value_start = pos;
        while (pos < text.size() && !is_space(text[pos]) && text[pos] != '>') {
          ++pos;
        }
        value = decode_entities(text.substr(value_start, pos - value_start));
      }
    }
    if (name.empty()) {
      ++pos;  // a stray character; step over it
      continue;
    }
    // emplace keeps the first value when a name repeats, so a later duplicate "d" or "viewBox" is
    // ignored.
    attributes.emplace(std::move(name), std::move(value));
  }
  return attributes;
}

// The position just after "<{name}" when a start tag of that name begins at
// or after `from`; npos when there is none.
std::size_t find_start_tag(std::string_view text, std::string_view name, std::size_t from) {
  const std::string open = "<" + std::string(name);
  for (std::size_t at = text.find(open, from); at != std::string_view::npos;
       at = text.find(open, at + 1)) {
    const std::size_t after = at + open.size();
    // Requiring a space, ">" or "/" after the name stops "<pathx" from counting as a <path> tag.
    if (after >= text.size() || is_space(text[after]) || text[after] == '>' || text[after] == '/') {
      return after;
    }
  }
  return std::string_view::npos;
}

std::optional<std::array<double, 4>> parse_view_box(const std::string& value) {
  std::array<double, 4> numbers{};
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < value.size()) {
    if (is_space(value[pos]) || value[pos] == ',') {
      ++pos;
      continue;
    }
    // A fifth number rejects the whole viewBox.
    if (count == 4) {
      return std::nullopt;
    }
    double n = 0;
    const char* start = value.data() + pos;
    auto [end, ec] = std::from_chars(start, value.data() + value.size(), n);
    if (ec != std::errc() || !std::isfinite(n)) {
      return std::nullopt;
    }
    numbers[count++] = n;
    pos += static_cast<std::size_t>(end - start);
  }
  // Worked examples: "0,0,640,480" gives {0, 0, 640, 480}, while "0 0 0 1" and "0 0 1" give
  // nothing.
  if (count != 4 || !(numbers[2] > 0) || !(numbers[3] > 0)) {
    return std::nullopt;
  }
  return numbers;
}

}  // namespace

Outline read_outline(std::string_view svg) {
  Outline outline;
  // The path search starts after the root tag, so paths written before the first <svg> tag are
  // never read.
  std::size_t pos = find_start_tag(svg, "svg", 0);
  if (pos == std::string_view::npos) {
    return outline;
  }
  const auto root = read_attributes(svg, pos);
  if (auto it = root.find("viewBox"); it != root.end()) {
    outline.view_box = parse_view_box(it->second);
  }
  for (pos = find_start_tag(svg, "path", pos); pos != std::string_view::npos;
       pos = find_start_tag(svg, "path", pos)) {
    const auto attributes = read_attributes(svg, pos);
    // Blank "d" values are skipped. Values are kept decoded but otherwise as stored.
    if (auto it = attributes.find("d"); it != attributes.end() && !trim(it->second).empty()) {
      outline.paths.push_back(it->second);
    }
  }
  return outline;
}

namespace {

bool is_path_command(char c) {
  static constexpr std::string_view k_commands = "MmLlHhVvCcSsQqTtAaZz";
  return k_commands.find(c) != std::string_view::npos;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the number at the start of `text` in the path grammar
// (sign, digits, point, digits, exponent), or 0 when none starts there.
std::size_t number_length(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    ++i;
  }
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) {
    ++i;
    ++digits;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) {
      ++i;
      ++digits;
    }
  }
  if (digits == 0) {
    return 0;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
      ++j;
    }
    if (j < text.size() && is_digit(text[j])) {
      while (j < text.size() && is_digit(text[j])) {
        ++j;
      }
      i = j;
    }
  }
  return i;
}

}  // namespace

std::optional<std::string> path_from_numbers(std::string_view d) {
  std::string out;
  std::size_t i = 0;
  while (i < d.size()) {
    const char c = d[i];
    if (is_space(c) || c == ',') {
      ++i;
      continue;
    }
    if (is_path_command(c)) {
      // Every token after the first is preceded by one space, so "M0.5 0L1 1Z" becomes "M 0.5 0 L
      // 1 1 Z".
      if (!out.empty()) {
        out += ' ';
      }
      out += c;
      ++i;
      continue;
    }
    const std::size_t length = number_length(d.substr(i));
    // Any character that is neither a separator, a command letter nor a number start rejects all
    // the data.
    if (length == 0) {
      return std::nullopt;
    }
    std::string digits(d.substr(i, length));
    // The plus sign is dropped because std::from_chars does not accept a leading "+".
    if (digits.front() == '+') {
      digits.erase(0, 1);
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // An exponent too large for a double fails here rather than being written out.
    if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) {
      return std::nullopt;
    }
    char buf[32];
    // std::to_chars writes the shortest form that reads back to the same double, so "0.50" becomes
    // "0.5" and "1e-5" becomes "1e-05".
    const auto written = std::to_chars(buf, buf + sizeof buf, value);
    if (!out.empty()) {
      out += ' ';
    }
    out.append(buf, written.ptr);
    i += length;
  }
  // Data that is only spaces and commas gives nothing.
  if (out.empty()) {
    return std::nullopt;
  }
  return out;
}

}  // namespace lorvane::ops
