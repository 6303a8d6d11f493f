// The fields of a form POST (application/x-www-form-urlencoded): "a=1&b=x+y"
// with "+" as a space and %XX decoded. A field may come several times (the
// asset ids of a selection), so `values` keeps them all in order. A
// malformed escape is kept as it stands. Pure; never fails.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lorvane::console {

class FormBody {
 public:
  explicit FormBody(std::string_view body);

  // The first value of `name`, or "" when absent.
  [[nodiscard]] std::string value(std::string_view name) const;
  [[nodiscard]] std::vector<std::string> values(std::string_view name) const;
  [[nodiscard]] bool has(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> m_fields;
};

[[nodiscard]] std::string form_decode(std::string_view text);

}  // namespace lorvane::console
