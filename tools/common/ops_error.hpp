// The two ways an operator tool ends early.
//
// `UsageError`: the command line is wrong; the program prints the message
// and its usage on standard error and exits with status 2. `OpsError`: the
// command line was fine but the work cannot be done (a missing database, a
// file that is not a database, the worker's tables absent where needed, a
// page that cannot be written); the program prints the message on standard
// error and exits with status 1. Both carry the whole text the operator sees.
#pragma once

#include <stdexcept>

namespace lorvane::ops {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class OpsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace lorvane::ops
