/*
 * Implements the JsonValue accessors and builders. Each typed accessor checks m_kind and throws
 * std::logic_error through wrong_kind on a mismatch, so asking for the wrong kind fails instead of
 * reading an unused field. Objects are vectors of key and value pairs searched linearly, and
 * object() sends every member through set(), so members stay in the order they first appeared. A
 * big integer is an integer whose m_string holds its digits. That non-empty text is what
 * is_big_integer tests, and equality and emptiness both follow from it.
 */
#include "worker/common/json_value.hpp"

#include <stdexcept>

namespace lorvane {

namespace {

[[noreturn]] void wrong_kind(const char* wanted) {
  throw std::logic_error(std::string("JSON value is not ") + wanted);
}

}  // namespace

JsonValue JsonValue::array(Array items) {
  JsonValue v;
  v.m_kind = Kind::array;
  v.m_array = std::move(items);
  return v;
}

JsonValue JsonValue::object(Object members) {
  JsonValue v;
  v.m_kind = Kind::object;
  // Duplicate keys collapse here: members a=1, b=2, a=3 become a=3 then b=2, which keeps the first
  // position and takes the last value.
  for (auto& member : members) {
    v.set(std::move(member.first), std::move(member.second));
  }
  return v;
}

JsonValue JsonValue::big_integer(std::string digits) {
  JsonValue v;
  v.m_kind = Kind::integer;
  v.m_string = std::move(digits);
  return v;
}

bool JsonValue::as_bool() const {
  if (!is_bool()) {
    wrong_kind("a boolean");
  }
  return m_bool;
}

std::int64_t JsonValue::as_int() const {
  if (!is_integer()) {
    wrong_kind("an integer");
  }
  // A big integer has kind integer, so it passes the kind check above and is refused only here,
  // with out_of_range rather than logic_error.
  if (is_big_integer()) {
    throw std::out_of_range("integer beyond 64 bits: " + m_string);
  }
  return m_int;
}

const std::string& JsonValue::big_integer_text() const {
  if (!is_big_integer()) {
    wrong_kind("a big integer");
  }
  return m_string;
}

double JsonValue::as_double() const {
  if (!is_floating()) {
    wrong_kind("a floating number");
  }
  return m_double;
}

const std::string& JsonValue::as_string() const {
  if (!is_string()) {
    wrong_kind("a text");
  }
  return m_string;
}

const JsonValue::Array& JsonValue::as_array() const {
  if (!is_array()) {
    wrong_kind("an array");
  }
  return m_array;
}

JsonValue::Array& JsonValue::as_array() {
  if (!is_array()) {
    wrong_kind("an array");
  }
  return m_array;
}

const JsonValue::Object& JsonValue::as_object() const {
  if (!is_object()) {
    wrong_kind("an object");
  }
  return m_object;
}

JsonValue::Object& JsonValue::as_object() {
  if (!is_object()) {
    wrong_kind("an object");
  }
  return m_object;
}

const JsonValue* JsonValue::find(std::string_view key) const {
  if (!is_object()) {
    return nullptr;
  }
  for (const auto& member : m_object) {
    if (member.first == key) {
      return &member.second;
    }
  }
  return nullptr;
}

void JsonValue::set(std::string key, JsonValue value) {
  if (!is_object()) {
    wrong_kind("an object");
  }
  // The scan is linear, so each set is O(n) in the member count and building an object of n
  // members costs O(n²) comparisons; replacing a value leaves the member where it was.
  for (auto& member : m_object) {
    if (member.first == key) {
      member.second = std::move(value);
      return;
    }
  }
  m_object.emplace_back(std::move(key), std::move(value));
}

void JsonValue::push_back(JsonValue value) { as_array().push_back(std::move(value)); }

bool JsonValue::is_empty_value() const {
  switch (m_kind) {
    case Kind::null:
      return true;
    case Kind::boolean:
      return !m_bool;
    case Kind::integer:
      // A big integer never counts as empty, even though its m_int stays 0.
      return !is_big_integer() && m_int == 0;
    case Kind::floating:
      // -0.0 compares equal to 0.0 and so is empty; NaN compares unequal to everything and so is
      // not.
      return m_double == 0.0;
    case Kind::string:
      return m_string.empty();
    case Kind::array:
      return m_array.empty();
    case Kind::object:
      return m_object.empty();
  }
  return false;
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  if (a.m_kind != b.m_kind) {
    return false;
  }
  switch (a.m_kind) {
    case JsonValue::Kind::null:
      return true;
    case JsonValue::Kind::boolean:
      return a.m_bool == b.m_bool;
    case JsonValue::Kind::integer:
      // Comparing both fields covers both forms: a 64-bit integer has an empty m_string and a big
      // integer has m_int 0. So two big integers match only when their digit texts match exactly,
      // and a big integer never equals a small one.
      return a.m_int == b.m_int && a.m_string == b.m_string;
    case JsonValue::Kind::floating:
      // This is plain double comparison: a NaN is never equal to itself, and 0.0 equals -0.0.
      return a.m_double == b.m_double;
    case JsonValue::Kind::string:
      return a.m_string == b.m_string;
    case JsonValue::Kind::array:
      return a.m_array == b.m_array;
    case JsonValue::Kind::object:
      // Vector comparison is order-sensitive: objects with the same members in a different order
      // are unequal.
      return a.m_object == b.m_object;
  }
  return false;
}

}  // namespace lorvane
