/*
 * Collects lorvane-check's findings, turns them into an exit status and renders them as text or
 * JSON. CheckReport::add is where the mode and a problem's Effect meet: before a start it
 * downgrades problems the worker can live with to notes and records whether a problem may pass.
 * exit_status, check_text and check_json then read only the stored verdicts and may_pass flags.
 */
#include "tools/check/check_report.hpp"

#include <algorithm>

#include "tools/common/report_text.hpp"
#include "worker/common/json_value.hpp"
#include "worker/common/json_writer.hpp"

namespace lorvane::ops {

namespace {

// The machine names used in JSON output. The trailing return only satisfies the compiler for
// values outside the enum.
const char* verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::ok:
      return "ok";
    case Verdict::note:
      return "note";
    case Verdict::problem:
      return "problem";
  }
  return "";
}

// Every label is padded to eight characters so the detail texts line up in the text output.
const char* verdict_label(Verdict verdict) {
  switch (verdict) {
    case Verdict::ok:
      return "ok      ";
    case Verdict::note:
      return "note    ";
    case Verdict::problem:
      return "PROBLEM ";
  }
  return "";
}

}  // namespace

void CheckReport::add(std::string area, std::string name, std::string value, Verdict verdict,
                      std::string detail, Effect effect) {
  // Downgrades only problems before a start whose effect is not stops_or_fails or passing. An
  // outage problem becomes a note with the outage sentence appended to its detail.
  if (verdict == Verdict::problem && m_mode == CheckMode::before_start &&
      effect != Effect::stops_or_fails && effect != Effect::passing) {
    verdict = Verdict::note;
    switch (effect) {
      case Effect::outage:
        detail +=
            " (a note before a start: the worker runs and waits the outage out, re-queueing and "
            "backing off)";
        break;
      case Effect::feature_off:
        detail += " (a note before a start: the worker runs without this)";
        break;
      case Effect::misread:
      // Listed only so that the switch covers every enumerator; the condition above already
      // excludes these two.
      case Effect::stops_or_fails:
      case Effect::passing:
        detail +=
            " (a note before a start: no asset fails for it; lorvane-check tells it as a problem)";
        break;
    }
  }
  // Set only for problems that kept their verdict with Effect::passing. In full mode it is
  // recorded too, but exit_status ignores it there.
  const bool may_pass = verdict == Verdict::problem && effect == Effect::passing;
  m_findings.push_back(
      {std::move(area), std::move(name), std::move(value), verdict, std::move(detail), may_pass});
}

int CheckReport::exit_status() const {
  if (clean()) {
    return k_exit_clean;
  }
  if (m_mode == CheckMode::full) {
    return k_exit_problem;
  }
  // One passing problem is enough for status 1, even alongside configuration problems. For
  // example, a missing database folder plus a bad setting gives 1, and the unit retries.
  const bool may_pass = std::any_of(m_findings.begin(), m_findings.end(),
                                    [](const Finding& f) { return f.may_pass; });
  return may_pass ? k_exit_problem : k_exit_configuration;
}

std::size_t CheckReport::count(Verdict verdict) const {
  return static_cast<std::size_t>(
      std::count_if(m_findings.begin(), m_findings.end(),
                    [&](const Finding& f) { return f.verdict == verdict; }));
}

std::string check_text(const CheckReport& report) {
  std::string out;
  std::string area;
  // Before a start only problems are printed, but the counts below still cover every finding.
  const bool problems_only = report.mode() == CheckMode::before_start;
  for (const Finding& f : report.findings()) {
    if (problems_only && f.verdict != Verdict::problem) {
      continue;
    }
    // A header is printed whenever the area differs from the previous printed finding's, so an
    // area that reappears later gets a second header.
    if (f.area != area) {
      area = f.area;
      out += (out.empty() ? "" : "\n") + area + "\n";
    }
    // The " = value" part is left out when the value is empty. Names, values and details pass
    // through printable before output.
    out += "  " + printable(f.name) + (f.value.empty() ? "" : " = " + printable(f.value)) + "\n";
    out += "    " + std::string(verdict_label(f.verdict)) + printable(f.detail) + "\n";
  }
  const std::size_t problems = report.count(Verdict::problem);
  const std::size_t notes = report.count(Verdict::note);
  out += out.empty() ? "" : "\n";
  if (report.mode() == CheckMode::before_start) {
    const int status = report.exit_status();
    // The summary wording follows the exit status, so the journal line says whether the unit will
    // retry.
    out += problems == 0 ? "no problem that would fail assets: the worker may start"
                         : std::to_string(problems) + (problems == 1 ? " problem" : " problems") +
                               " that would stop the worker or fail assets: not starting it" +
                               (status == k_exit_configuration
                                    ? " (exit status " + std::to_string(status) +
                                          ": the unit does not try again until started by hand)"
                                    : " (the unit tries again)");
  } else {
    out += problems == 0 ? "no problems: the worker would run cleanly"
                         : std::to_string(problems) + (problems == 1 ? " problem" : " problems");
  }
  // Before a start, notes are counted but not printed, so the suffix points to the plain check
  // that shows them.
  out += notes == 0
             ? ""
             : " (" + std::to_string(notes) + (notes == 1 ? " note" : " notes") +
                   (problems_only ? ": lorvane-check without --before-start tells them)" : ")");
  return out + "\n";
}

std::string check_json(const CheckReport& report) {
  // JSON always lists every finding, whatever the mode.
  JsonValue findings = JsonValue::array();
  for (const Finding& f : report.findings()) {
    JsonValue item = JsonValue::object();
    item.set("area", JsonValue(f.area));
    item.set("name", JsonValue(f.name));
    item.set("value", JsonValue(f.value));
    item.set("verdict", JsonValue(verdict_name(f.verdict)));
    item.set("detail", JsonValue(f.detail));
    findings.push_back(std::move(item));
  }
  JsonValue out = JsonValue::object();
  out.set("clean", JsonValue(report.clean()));
  out.set("problems", JsonValue(static_cast<std::int64_t>(report.count(Verdict::problem))));
  out.set("notes", JsonValue(static_cast<std::int64_t>(report.count(Verdict::note))));
  out.set("findings", std::move(findings));
  return to_json_text(out) + "\n";
}

}  // namespace lorvane::ops
