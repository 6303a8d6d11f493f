// Stable names for the cases of parameterised tests, so that `ctest -N`,
// `ctest -R` and `--rerun-failed` see the same names in every build.
//
// `case_name(parts...)` joins its parts with '_' and keeps only letters and
// digits of each: a run of other characters between them becomes one '_',
// one at the end a trailing '_', one at the start nothing. A part that is
// unset reads "unset", an empty one "empty", one of symbols only "symbols". Two cases of one table
// must still differ: Google Test refuses a table with a repeated name.
//
// Header only; pure functions of their arguments.
#pragma once

#include <cctype>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane::test {

namespace case_name_detail {

inline void append_part(std::string& name, std::string_view text) {
  if (!name.empty()) {
    name += '_';
  }
  if (text.empty()) {
    name += "empty";
    return;
  }
  const std::size_t start = name.size();
  bool gap = false;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      if (gap && name.size() > start) {
        name += '_';
      }
      name += c;
      gap = false;
    } else {
      gap = true;
    }
  }
  if (name.size() == start) {
    name += "symbols";
  } else if (gap) {
    name += '_';  // "image/" and "image" stay apart
  }
}

inline void append_part(std::string& name, const char* text) {
  append_part(name, std::string_view(text));
}

inline void append_part(std::string& name, const std::string& text) {
  append_part(name, std::string_view(text));
}

inline void append_part(std::string& name, const std::optional<std::string>& text) {
  if (text) {
    append_part(name, std::string_view(*text));
  } else {
    append_part(name, std::string_view("unset"));
  }
}

}  // namespace case_name_detail

template <typename... Parts>
std::string case_name(const Parts&... parts) {
  std::string name;
  (case_name_detail::append_part(name, parts), ...);
  return name;
}

}  // namespace lorvane::test
