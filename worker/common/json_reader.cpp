#include "worker/common/json_reader.hpp"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

namespace lorvane {

namespace {

constexpr std::size_t k_max_depth = 1000;

constexpr unsigned k_parse_flags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag |
    rapidjson::kParseNanAndInfFlag | rapidjson::kParseValidateEncodingFlag |
    rapidjson::kParseFullPrecisionFlag;

bool is_plain_integer_text(std::string_view text) {
  for (char c : text) {
    if (c == '.' || c == 'e' || c == 'E') {
      return false;
    }
  }
  return true;
}

// A number as the reader saw it: integers stay exact, the rest become the
// correctly rounded double.
JsonValue number_from_text(std::string_view text) {
  if (text == "NaN" || text == "Infinity" || text == "-Infinity") {
    return JsonValue(std::strtod(std::string(text).c_str(), nullptr));
  }
  std::string owned(text);
  if (is_plain_integer_text(text)) {
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(owned.c_str(), &end, 10);
    if (errno == ERANGE) {
      return JsonValue::big_integer(owned);
    }
    return JsonValue(static_cast<std::int64_t>(value));
  }
  return JsonValue(std::strtod(owned.c_str(), nullptr));
}

// Builds the value with an explicit stack: no recursion, whatever the depth.
// Each open object keeps an index of its keys, so a response with many
// members costs linear time.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  bool Null() { return add(JsonValue()); }
  bool Bool(bool b) { return add(JsonValue(b)); }
  explicit Builder(const std::vector<std::pair<std::size_t, std::string>>& oversized)
      : m_oversized(oversized) {}

  bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
    std::string_view text(str, length);
    std::size_t index = m_numbers_seen++;
    for (const auto& [at, original] : m_oversized) {
      if (at == index) {
        text = original;
      }
    }
    if (text.empty() || text == "-" || text == "Inf" || text == "-Inf" || text == "-NaN") {
      m_error = "Invalid number";
      return false;
    }
    return add(number_from_text(text));
  }
  bool String(const char* str, rapidjson::SizeType length, bool) {
    return add(JsonValue(std::string(str, length)));
  }
  bool StartObject() { return open(JsonValue::object()); }
  bool Key(const char* str, rapidjson::SizeType length, bool) {
    m_stack.back().pending_key.assign(str, length);
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return open(JsonValue::array()); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  JsonValue take_result() { return std::move(m_result); }
  const std::string& error() const { return m_error; }
  std::size_t numbers_seen() const { return m_numbers_seen; }

 private:
  struct Frame {
    JsonValue container;
    std::unordered_map<std::string, std::size_t> key_index;
    std::string pending_key;
  };

  bool open(JsonValue container) {
    if (m_stack.size() >= k_max_depth) {
      m_error = "Nesting too deep";
      return false;
    }
    m_stack.push_back(Frame{std::move(container), {}, {}});
    return true;
  }

  bool close() {
    JsonValue done = std::move(m_stack.back().container);
    m_stack.pop_back();
    return add(std::move(done));
  }

  bool add(JsonValue value) {
    if (m_stack.empty()) {
      m_result = std::move(value);
      return true;
    }
    Frame& parent = m_stack.back();
    if (parent.container.is_array()) {
      parent.container.as_array().push_back(std::move(value));
      return true;
    }
    // A repeated key keeps its first position and takes the last value.
    auto& members = parent.container.as_object();
    auto [it, inserted] = parent.key_index.try_emplace(parent.pending_key, members.size());
    if (inserted) {
      members.emplace_back(std::move(parent.pending_key), std::move(value));
    } else {
      members[it->second].second = std::move(value);
    }
    return true;
  }

  const std::vector<std::pair<std::size_t, std::string>>& m_oversized;
  std::size_t m_numbers_seen = 0;
  std::vector<Frame> m_stack;
  JsonValue m_result;
  std::string m_error;
};

}  // namespace

namespace {

constexpr int k_max_oversized_numbers = 64;

// The extent of the JSON number token that starts at `offset`.
std::size_t number_token_end(std::string_view text, std::size_t offset) {
  std::size_t end = offset;
  while (end < text.size() &&
         (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '-' ||
          text[end] == '+' || text[end] == '.' || text[end] == 'e' || text[end] == 'E')) {
    ++end;
  }
  return end;
}

}  // namespace

// RapidJSON refuses numbers beyond the double range ("1e400", integers of
// hundreds of digits). Those are read as JSON allows: such a token is
// replaced by a placeholder, the text read again, and the placeholder's
// value set from the original digits.
JsonValue parse_json(std::string_view text) {
  std::string patched;
  std::string_view current = text;
  std::vector<std::pair<std::size_t, std::string>> oversized;  // number index -> original token
  for (int attempt = 0;; ++attempt) {
    Builder builder(oversized);
    rapidjson::Reader reader;
    rapidjson::MemoryStream stream(current.data(), current.size());
    rapidjson::ParseResult result = reader.Parse<k_parse_flags>(stream, builder);
    if (!result.IsError()) {
      return builder.take_result();
    }
    if (result.Code() == rapidjson::kParseErrorNumberTooBig && attempt < k_max_oversized_numbers) {
      std::size_t end = number_token_end(current, result.Offset());
      oversized.emplace_back(builder.numbers_seen(),
                             std::string(current.substr(result.Offset(), end - result.Offset())));
      patched =
          std::string(current.substr(0, result.Offset())) + "0" + std::string(current.substr(end));
      current = patched;
      continue;
    }
    std::string what =
        builder.error().empty() ? rapidjson::GetParseError_En(result.Code()) : builder.error();
    throw JsonParseError(what + ": offset " + std::to_string(result.Offset()));
  }
}

}  // namespace lorvane
