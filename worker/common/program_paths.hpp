// Where a program of this repository finds the repository, and in it the
// default database: the worker and the operator tools share this.
//
// The repository root is the parent of the directory that holds the
// executable, taken from the path the program was invoked by: absolute,
// lexically normalised, symbolic links not resolved. So "bin/lorvane-worker"
// run through a link named bin/ still means this repository, whatever bin/
// links to. `argv0` is the program path as invoked; a bare name is looked up
// in the PATH that `environment` holds, and when it is not found there the
// kernel's record of the executable is used. Reads the file system (PATH
// entries, the current directory) and nothing else; never fails for a path
// that exists; thread-safe.
#pragma once

#include <string>

#include "worker/common/settings_source.hpp"

namespace lorvane {

[[nodiscard]] std::string repo_root_from_here(const std::string& argv0,
                                              const SettingsSource& environment);
// {repo root}/data/lorvane.sqlite3
[[nodiscard]] std::string default_db_path(const std::string& argv0,
                                          const SettingsSource& environment);

}  // namespace lorvane
