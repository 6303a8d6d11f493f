// A provider inside the test process that records every call in order and
// answers from scripts the test sets: functions of the operation's argument
// (the caption length, the question, the object) that return an answer or
// throw (ProviderError, std::runtime_error, ...). Unscripted operations
// answer the caption "a photo", no objects, no boxes and an empty segment
// response; the model label is "scripted_model". `before_call`, when set,
// sees each call as recorded before it is answered (a test checks there
// what must hold during every provider call).
#pragma once

#include <functional>
#include <string>
#include <utility>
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
  std::function<std::string(const std::string& length)> on_caption = [](const std::string&) {
    return std::string("a photo");
  };
  std::function<std::string(const std::string& question)> on_query = [](const std::string&) {
    return std::string("[]");
  };
  std::function<JsonValue(const std::string& obj)> on_detect = [](const std::string&) {
    return parse_json(R"({"objects": []})");
  };
  std::function<JsonValue(const std::string& obj)> on_segment = [](const std::string&) {
    return JsonValue::object();
  };
  std::function<void(const ProviderCall& call)> before_call;
  std::string model_label = "scripted_model";
  std::vector<ProviderCall> calls;

  std::string caption(const std::string& image_path, const std::string& length,
                      PayloadReuse&) override {
    record({"caption", image_path, length});
    return on_caption(length);
  }
  std::string query(const std::string& image_path, const std::string& question,
                    PayloadReuse&) override {
    record({"query", image_path, question});
    return on_query(question);
  }
  JsonValue detect(const std::string& image_path, const std::string& obj, PayloadReuse&) override {
    record({"detect", image_path, obj});
    return on_detect(obj);
  }
  JsonValue segment(const std::string& image_path, const std::string& obj, PayloadReuse&) override {
    record({"segment", image_path, obj});
    return on_segment(obj);
  }
  std::string model_version() const override { return model_label; }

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

  // The operations called, in order.
  [[nodiscard]] std::vector<std::string> operations() const {
    std::vector<std::string> out;
    for (const ProviderCall& call : calls) {
      out.push_back(call.op);
    }
    return out;
  }

 private:
  void record(ProviderCall call) {
    calls.push_back(std::move(call));
    if (before_call) {
      before_call(calls.back());
    }
  }
};

}  // namespace lorvane::test
