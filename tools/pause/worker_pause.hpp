// Pausing and resuming every worker on a database (lorvane-pause and the
// console's button), through the worker's own pause (worker/store/
// pause_state.hpp): a worker finishes the asset in hand and claims nothing
// from its next pass on, until the pause is lifted.
//
// `change_pause(con, action, now, by)` sets (`pause`) or lifts (`resume`)
// the pause on a connection from `open_for_writing`, or only reads it
// (`show`), and returns the pause as it stands afterwards with whether this
// call changed it. Pausing twice keeps the first pause's time and setter.
// Fails with the database's message. `pause_text(outcome)` is the tool's
// report, a few lines ending in a line break. `pause_setter()` is "{user}
// with lorvane-pause", the setter the tool records.
#pragma once

#include <optional>
#include <string>

#include "worker/store/connection.hpp"
#include "worker/store/pause_state.hpp"

namespace lorvane::ops {

enum class PauseAction { pause, resume, show };

struct PauseOutcome {
  PauseAction action = PauseAction::show;
  std::optional<store::PauseState> pause;  // as it stands afterwards
  bool changed = false;
};

[[nodiscard]] PauseOutcome change_pause(store::Connection& con, PauseAction action,
                                        store::Microseconds now, const std::string& by);

[[nodiscard]] std::string pause_text(const PauseOutcome& outcome);

[[nodiscard]] std::string pause_setter();

}  // namespace lorvane::ops
