/*
 * Builds the --version text and answers --version or --help by scanning the arguments in order and
 * returning at whichever of the two comes first, so "--help --version" prints the usage.
 */
#include "worker/common/program_version.hpp"

#include <ostream>

namespace lorvane {

std::string version_text(std::string_view program) {
  std::string text(program);
  text += ' ';
  text += project_version();
  text += " (commit ";
  text += build_commit();
  text += ")\n";
  return text;
}

std::optional<int> answer_version_or_help(std::string_view program, std::string_view usage,
                                          const std::vector<std::string>& args, std::ostream& out) {
  for (const std::string& arg : args) {
    // Anything after "--" is an operand, so "-- --version" gets no answer and the function returns
    // nothing.
    if (arg == "--") {
      break;
    }
    if (arg == "--version") {
      out << version_text(program) << std::flush;
      return 0;
    }
    if (arg == "-h" || arg == "--help") {
      out << usage << std::flush;
      return 0;
    }
  }
  return std::nullopt;
}

}  // namespace lorvane
