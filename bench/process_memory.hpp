// The benchmarks' reading of their own memory: a "kB" field of
// /proc/self/status ("VmRSS", the resident size now; "VmHWM", its peak), in
// KiB, or -1 when the field is not there.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace lorvane::bench {

inline long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) {
      return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
  }
  return -1;
}

}  // namespace lorvane::bench
