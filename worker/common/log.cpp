#include "worker/common/log.hpp"

#include <iostream>

namespace lorvane {

void log_line(std::string_view text) { std::cout << "[worker] " << text << std::endl; }

}  // namespace lorvane
