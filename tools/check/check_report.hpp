// The findings of lorvane-check, and how they are printed.
//
// A finding belongs to an area ("setting", "database", "station", "model",
// "folders"), names what it is about (a setting's name, a table, a path),
// shows the value it looked at and says whether it is fine, worth knowing
// (a note: the worker runs cleanly all the same) or a problem (the worker
// would stop, fail assets, or silently do something else than asked).
//
// `check_text` gives one block per area, a line per finding:
//   setting   LORVANE_TAGS_MODE = bogus
//     PROBLEM  not query, caption or hybrid: every asset would end done with no tags
// and a last line counting the problems. Before a start it gives the
// problems alone, then that line (the journal keeps what stopped the start,
// not every setting that is fine). `check_json` gives one JSON object
//   {"clean": bool, "problems": n, "notes": n,
//    "findings": [{"area", "name", "value", "verdict", "detail"}]}
// with verdict "ok", "note" or "problem". Pure functions; never fail.
#pragma once

#include <string>
#include <vector>

namespace lorvane::ops {

enum class Verdict { ok, note, problem };

// What a problem would do to the running worker. Before a start
// (CheckMode::before_start) only what stops the worker or fails assets stays
// a problem; an outage the worker waits out, a feature turned off, or a
// value the worker reads otherwise than meant become notes, saying so.
// `passing` is a problem that stops the start but may pass by itself (the
// database's folder or file not there yet, as on a mount not yet made): a
// start refused for it is tried again.
enum class Effect { stops_or_fails, outage, feature_off, misread, passing };

// The exit statuses of lorvane-check: clean; a problem (a plain check, or
// before a start a problem that may pass by itself, so the unit tries the
// start again); before a start, a refusal for the configuration, which the
// units name in RestartPreventExitStatus= so that they stop retrying
// (EX_CONFIG of sysexits.h).
inline constexpr int k_exit_clean = 0;
inline constexpr int k_exit_problem = 1;
inline constexpr int k_exit_configuration = 78;

// full: every look, every problem counts. before_start: the look a unit
// takes before starting the worker (ExecStartPre=).
enum class CheckMode { full, before_start };

struct Finding {
  std::string area;
  std::string name;
  std::string value;
  Verdict verdict = Verdict::ok;
  std::string detail;
  bool may_pass = false;  // a problem of Effect::passing
};

class CheckReport {
 public:
  explicit CheckReport(CheckMode mode = CheckMode::full) : m_mode(mode) {}

  void add(std::string area, std::string name, std::string value, Verdict verdict,
           std::string detail, Effect effect = Effect::stops_or_fails);
  [[nodiscard]] CheckMode mode() const { return m_mode; }

  [[nodiscard]] const std::vector<Finding>& findings() const { return m_findings; }
  [[nodiscard]] std::size_t count(Verdict verdict) const;
  // No problem: the worker would run cleanly.
  [[nodiscard]] bool clean() const { return count(Verdict::problem) == 0; }
  // k_exit_clean when clean; else k_exit_problem, except before a start
  // where only problems that may pass give it and the others
  // k_exit_configuration.
  [[nodiscard]] int exit_status() const;

 private:
  CheckMode m_mode;
  std::vector<Finding> m_findings;
};

[[nodiscard]] std::string check_text(const CheckReport& report);
[[nodiscard]] std::string check_json(const CheckReport& report);

}  // namespace lorvane::ops
