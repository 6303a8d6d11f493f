// A provider that counts the requests of the provider it wraps: for each
// operation (caption, detect, segment, query) one more request and the
// seconds the call took, whether it succeeded or failed, in `counts`
// (the live-worker record's, presence_record.hpp). Everything else passes
// through unchanged: the answers, the failures, the model label.
//
// Owns the wrapped provider; borrows `counts` and `clock`, which must outlive
// it. One thread, as every provider.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "worker/main/presence_record.hpp"
#include "worker/providers/provider.hpp"

namespace lorvane {

// Seconds from some fixed point; a steady clock in the program.
using SecondsClock = std::function<double()>;

[[nodiscard]] double steady_seconds_now();

class CountingProvider final : public LorvaneProvider {
 public:
  CountingProvider(std::unique_ptr<LorvaneProvider> inner, WorkerCounts& counts,
                   SecondsClock clock = steady_seconds_now);

  std::string caption(const std::string& image_path, const std::string& length,
                      PayloadReuse& payloads) override;
  JsonValue detect(const std::string& image_path, const std::string& obj,
                   PayloadReuse& payloads) override;
  JsonValue segment(const std::string& image_path, const std::string& obj,
                    PayloadReuse& payloads) override;
  std::string query(const std::string& image_path, const std::string& question,
                    PayloadReuse& payloads) override;
  std::string model_version() const override;

 private:
  template <typename Call>
  auto counted(std::string_view operation, Call&& call) -> decltype(call());

  std::unique_ptr<LorvaneProvider> m_inner;
  WorkerCounts& m_counts;
  SecondsClock m_clock;
};

}  // namespace lorvane
