/*
 * Wraps a provider so each call is tallied per operation in the worker counts. A request is
 * counted before the call, and the clock seconds it took are added after it, whether it succeeded
 * or failed. The answer or exception then passes through unchanged.
 */
#include "worker/main/counting_provider.hpp"

#include <string>
#include <utility>

namespace lorvane {

// Seconds since the steady clock's epoch; only the difference between two readings means anything.
double steady_seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

CountingProvider::CountingProvider(std::unique_ptr<LorvaneProvider> inner, WorkerCounts& counts,
                                   SecondsClock clock)
    : m_inner(std::move(inner)), m_counts(counts), m_clock(std::move(clock)) {}

template <typename Call>
auto CountingProvider::counted(std::string_view operation, Call&& call) -> decltype(call()) {
  const double start = m_clock();
  // An operation seen for the first time gets an empty tally under its name.
  auto tally_it = m_counts.requests.find(operation);
  if (tally_it == m_counts.requests.end()) {
    tally_it = m_counts.requests.emplace(std::string(operation), RequestTally{}).first;
  }
  RequestTally& tally = tally_it->second;
  // Counted before the call, so a request that throws still counts once.
  ++tally.count;
  try {
    auto answer = call();
    tally.seconds += m_clock() - start;
    return answer;
  } catch (...) {
    tally.seconds += m_clock() - start;
    throw;
  }
}

std::string CountingProvider::caption(const std::string& image_path, const std::string& length,
                                      PayloadReuse& payloads) {
  return counted("caption", [&] { return m_inner->caption(image_path, length, payloads); });
}

JsonValue CountingProvider::detect(const std::string& image_path, const std::string& obj,
                                   PayloadReuse& payloads) {
  return counted("detect", [&] { return m_inner->detect(image_path, obj, payloads); });
}

JsonValue CountingProvider::segment(const std::string& image_path, const std::string& obj,
                                    PayloadReuse& payloads) {
  return counted("segment", [&] { return m_inner->segment(image_path, obj, payloads); });
}

std::string CountingProvider::query(const std::string& image_path, const std::string& question,
                                    PayloadReuse& payloads) {
  return counted("query", [&] { return m_inner->query(image_path, question, payloads); });
}

std::string CountingProvider::model_version() const { return m_inner->model_version(); }

}  // namespace lorvane
