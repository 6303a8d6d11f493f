// Passing conditions of the database: failures that say nothing about the
// statement or the data, only that the database could not take the write at
// that moment.
//
// `is_passing_database_condition(failure)` is true for a failure of the
// database whose result code (the primary code, read from the failure
// itself, never from its text) is busy ("database is locked" after the lock
// wait ran out), locked (a table locked by another connection of the same
// process) or full ("database or disk is full"). Any other failure, of the
// database or not, gives false. Pure; thread-safe.
#pragma once

#include <exception>

namespace lorvane::store {

[[nodiscard]] bool is_passing_database_condition(const std::exception& failure);

}  // namespace lorvane::store
