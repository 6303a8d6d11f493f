// What every program answers to --version and --help, as GNU and Debian
// programs do: the text on standard output and exit status 0.
//
// `project_version()` is the project's version ("0.1.0") and `build_commit()`
// the commit the build was configured from (12 hexadecimal digits, or
// "unknown" for a source tree without git); both are fixed at configure time.
// `version_text(program)` is the --version answer:
//   "{program} {version} (commit {commit})\n"
//
// `answer_version_or_help(program, usage, args, out)` looks at `args` (argv
// without the program name) up to a "--": at the first "--version" it writes
// `version_text(program)` on `out`, at the first "-h" or "--help" it writes
// `usage`, and then gives 0, the exit status; with neither it writes nothing
// and gives nothing. Never fails.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

[[nodiscard]] std::string_view project_version();
[[nodiscard]] std::string_view build_commit();
[[nodiscard]] std::string version_text(std::string_view program);

[[nodiscard]] std::optional<int> answer_version_or_help(std::string_view program,
                                                        std::string_view usage,
                                                        const std::vector<std::string>& args,
                                                        std::ostream& out);

}  // namespace lorvane
