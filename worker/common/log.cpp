#include "worker/common/log.hpp"

#include <iostream>

namespace lorvane {

void log_line(std::string_view text) { std::cout << "[worker] " << text << std::endl; }

void log_stderr_line(std::string_view text) { std::cerr << "[worker] " << text << std::endl; }

}  // namespace lorvane
