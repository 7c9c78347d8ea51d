#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vantoro::test {

// The 188-byte packets of a transport stream whose PID is one of pids, in
// their order: what a recording of those PIDs must hold.
inline std::string PacketsOfPIDs(const std::string& ts, const std::vector<int>& pids) {
  std::string out;
  for (size_t i = 0; i + 188 <= ts.size(); i += 188) {
    const int pid = (static_cast<uint8_t>(ts[i + 1]) & 0x1F) << 8 | static_cast<uint8_t>(ts[i + 2]);
    if (std::find(pids.begin(), pids.end(), pid) != pids.end()) out += ts.substr(i, 188);
  }
  return out;
}

}  // namespace vantoro::test
