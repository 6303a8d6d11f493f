// An ordered JSON value: the form in which station responses travel between
// the modules and in which the worker builds the JSON texts it writes.
//
// Objects keep their members in the order received or inserted; integers and
// floating numbers stay apart (1 and 1.0 differ); an integer beyond the 64-bit
// range keeps its decimal text exactly as received, so it writes back
// unchanged. Values are plain data: copyable, movable, not thread-safe.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lorvane {

class JsonValue {
 public:
  enum class Kind { null, boolean, integer, floating, string, array, object };
  using Array = std::vector<JsonValue>;
  using Member = std::pair<std::string, JsonValue>;
  using Object = std::vector<Member>;

  JsonValue() = default;  // null
  JsonValue(std::nullptr_t) {}
  JsonValue(bool b) : m_kind(Kind::boolean), m_bool(b) {}
  JsonValue(int i) : m_kind(Kind::integer), m_int(i) {}
  JsonValue(std::int64_t i) : m_kind(Kind::integer), m_int(i) {}
  JsonValue(double d) : m_kind(Kind::floating), m_double(d) {}
  JsonValue(const char* s) : m_kind(Kind::string), m_string(s) {}
  JsonValue(std::string s) : m_kind(Kind::string), m_string(std::move(s)) {}
  JsonValue(std::string_view s) : m_kind(Kind::string), m_string(s) {}

  static JsonValue array(Array items = {});
  static JsonValue object(Object members = {});
  // An integer too large for 64 bits, kept as its decimal text ("-" allowed).
  static JsonValue big_integer(std::string digits);

  Kind kind() const { return m_kind; }
  bool is_null() const { return m_kind == Kind::null; }
  bool is_bool() const { return m_kind == Kind::boolean; }
  bool is_integer() const { return m_kind == Kind::integer; }
  bool is_floating() const { return m_kind == Kind::floating; }
  bool is_number() const { return is_integer() || is_floating(); }
  bool is_string() const { return m_kind == Kind::string; }
  bool is_array() const { return m_kind == Kind::array; }
  bool is_object() const { return m_kind == Kind::object; }

  // Accessors: the caller checks the kind first; a wrong kind is a logic
  // error (std::logic_error).
  bool as_bool() const;
  // An integer within 64 bits. For a big integer, `is_big_integer()` is true
  // and `as_int()` throws std::out_of_range.
  std::int64_t as_int() const;
  bool is_big_integer() const { return is_integer() && !m_string.empty(); }
  const std::string& big_integer_text() const;
  double as_double() const;  // floating only
  const std::string& as_string() const;
  const Array& as_array() const;
  Array& as_array();
  const Object& as_object() const;
  Object& as_object();

  // Object member lookup by key (first match); nullptr when this is not an
  // object or the key is absent.
  const JsonValue* find(std::string_view key) const;
  // Appends a member, or replaces the value of an existing key in place.
  void set(std::string key, JsonValue value);
  void push_back(JsonValue value);  // arrays only

  // "Empty" in the providers' sense: null, false, a number equal to zero, an
  // empty text, an empty array or an empty object. A text of white space is
  // not empty.
  bool is_empty_value() const;

  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  Kind m_kind = Kind::null;
  bool m_bool = false;
  std::int64_t m_int = 0;
  double m_double = 0.0;
  std::string m_string;  // text, or a big integer's digits
  Array m_array;
  Object m_object;
};

}  // namespace lorvane
