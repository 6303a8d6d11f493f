// A provider that records every call in order and answers from scripts the
// test sets: functions of the operation's argument that return an answer or
// throw (ProviderError, std::runtime_error, ...). Unscripted operations
// answer with no objects, no boxes and an empty segment response.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "worker/common/json_reader.hpp"
#include "worker/providers/image_payload_reuse.hpp"
#include "worker/providers/provider.hpp"

namespace lorvane::test {

struct ProviderCall {
  std::string op;
  std::string image_path;
  std::string argument;
  friend bool operator==(const ProviderCall&, const ProviderCall&) = default;
};

class ScriptedProvider : public LorvaneProvider {
 public:
  std::function<std::string(const std::string& question)> on_query = [](const std::string&) {
    return std::string("[]");
  };
  std::function<JsonValue(const std::string& obj)> on_detect = [](const std::string&) {
    return parse_json(R"({"objects": []})");
  };
  std::function<JsonValue(const std::string& obj)> on_segment = [](const std::string&) {
    return JsonValue::object();
  };
  std::vector<ProviderCall> calls;

  std::string query(const std::string& image_path, const std::string& question, PayloadReuse&) override {
    calls.push_back({"query", image_path, question});
    return on_query(question);
  }
  JsonValue detect(const std::string& image_path, const std::string& obj, PayloadReuse&) override {
    calls.push_back({"detect", image_path, obj});
    return on_detect(obj);
  }
  JsonValue segment(const std::string& image_path, const std::string& obj, PayloadReuse&) override {
    calls.push_back({"segment", image_path, obj});
    return on_segment(obj);
  }

  // The arguments of the calls of one operation, in order.
  [[nodiscard]] std::vector<std::string> arguments_of(const std::string& op) const {
    std::vector<std::string> out;
    for (const ProviderCall& call : calls) {
      if (call.op == op) {
        out.push_back(call.argument);
      }
    }
    return out;
  }
};

}  // namespace lorvane::test
