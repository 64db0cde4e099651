// Shared by the benchmarks that read their own process's memory: a field of /proc/self/status
// and a reset of its peak (VmHWM), so one case's peak is not the one before it.
#pragma once

#include <fstream>
#include <string>

namespace zor_bench {

// A field of /proc/self/status in KiB, or -1 when it is not there.
inline long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

inline void reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

}  // namespace zor_bench
