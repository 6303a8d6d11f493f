#include "tools/ops/tool_main.hpp"

#include <exception>
#include <iostream>

#include "tools/ops/command_line.hpp"
#include "tools/ops/ops_error.hpp"

namespace lorvane::ops {

int run_tool(const std::string& program, const std::string& usage, int argc, char** argv,
             const ToolBody& body) {
  const std::vector<std::string> args = arguments(argc, argv);
  for (const std::string& arg : args) {
    if (arg == "--") {
      break;
    }
    if (arg == "-h" || arg == "--help") {
      std::cout << usage;
      return 0;
    }
  }
  try {
    return body(args);
  } catch (const UsageError& e) {
    std::cerr << program << ": " << e.what() << "\n" << usage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << program << ": " << e.what() << "\n";
    return 1;
  }
}

}  // namespace lorvane::ops
