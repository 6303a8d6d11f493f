/*
 * Sets, lifts or reads the workers' shared pause in the database, and words the result for
 * lorvane-pause. change_pause makes the change and the read in one transaction and returns a
 * PauseOutcome. pause_text turns that outcome into lines, and pause_setter names who records the
 * pause.
 */
#include "tools/pause/worker_pause.hpp"

#include <pwd.h>
#include <unistd.h>

#include "worker/store/transaction.hpp"

namespace lorvane::ops {

PauseOutcome change_pause(store::Connection& con, PauseAction action, store::Microseconds now,
                          const std::string& by) {
  PauseOutcome outcome;
  outcome.action = action;
  // Pause and resume begin immediate, taking the write lock at once, so no other writer can slip
  // between the change and the read that follows; show only reads.
  store::Transaction transaction(con, action == PauseAction::show
                                          ? store::TransactionStart::deferred
                                          : store::TransactionStart::immediate);
  if (action == PauseAction::pause) {
    outcome.changed = store::set_pause(con, now, by);
  } else if (action == PauseAction::resume) {
    outcome.changed = store::clear_pause(con);
  }
  outcome.pause = store::read_pause(con.db());
  transaction.commit();
  return outcome;
}

std::string pause_text(const PauseOutcome& outcome) {
  // Dereferences the pause, so it is only called where a stored pause is expected.
  const auto since = [&] {
    return "since " + outcome.pause->paused_at +
           (outcome.pause->paused_by.empty() ? "" : " (set by " + outcome.pause->paused_by + ")");
  };
  switch (outcome.action) {
    case PauseAction::pause:
      return std::string(outcome.changed ? "paused " : "already paused ") + since() +
             "\nEvery worker on this database finishes the asset in hand and then claims nothing\n"
             "until `lorvane-pause resume`. lorvane-status shows which workers hold back.\n";
    case PauseAction::resume:
      return outcome.changed ? "resumed: the workers take assets again from their next pass\n"
                             : "not paused: nothing changed\n";
    case PauseAction::show:
      break;
  }
  return outcome.pause ? "paused " + since() + "\n" : std::string("not paused\n");
}

std::string pause_setter() {
  std::string user;
  // Falls back to the numeric effective uid when there is no password entry or no name.
  if (const passwd* entry = ::getpwuid(::geteuid());
      entry != nullptr && entry->pw_name != nullptr) {
    user = entry->pw_name;
  } else {
    user = "uid " + std::to_string(::geteuid());
  }
  return user + " with lorvane-pause";
}

}  // namespace lorvane::ops
