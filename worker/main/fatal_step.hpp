// The step a fatal failure ended, so that the worker's last words say what
// it was doing and with which path or setting.
//
// `at_step(step, fn)` runs `fn` and returns what it returns. An ordinary
// failure (std::exception) leaving it is thrown on as a StepFailure that
// carries `step` and the failure's own message unchanged. A StepFailure of
// an inner step, Interrupted, and any failure while an interrupt is pending
// (a statement or sleep cut short by it) pass through untouched, so the
// interrupt is still what ends the process.
//
// Only the steps whose failure ends the process are wrapped: the per-asset
// handler's failures keep their own texts in the log.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "worker/common/interrupt.hpp"

namespace lorvane {

struct Step {
  std::string name;     // what the worker was doing: "opening the database"
  std::string subject;  // the path or setting involved
  // The database file, when the step used it (for the hints).
  std::optional<std::string> db_path;
  // Whether this pass's opening created the database file.
  bool created_database = false;
};

// A step about a setting: `subject` is its name, or "NAME=value".
[[nodiscard]] Step setting_step(std::string name, std::string subject);
// A step on the database file at `db_path`, which is also its subject.
[[nodiscard]] Step database_step(std::string name, const std::string& db_path,
                                 bool created_database = false);

// what(): "{name} ({subject}): {message}".
class StepFailure : public std::runtime_error {
 public:
  StepFailure(Step step, std::string message);

  [[nodiscard]] const Step& step() const { return m_step; }
  // The failure's own message, verbatim.
  [[nodiscard]] const std::string& message() const { return m_message; }

 private:
  Step m_step;
  std::string m_message;
};

template <typename Fn>
decltype(auto) at_step(const Step& step, Fn&& fn) {
  try {
    return std::forward<Fn>(fn)();
  } catch (const StepFailure&) {
    throw;
  } catch (const std::exception& e) {
    if (interrupt_requested()) {
      throw;
    }
    throw StepFailure(step, e.what());
  }
}

}  // namespace lorvane
