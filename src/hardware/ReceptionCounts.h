#pragma once

#include <cstdint>

namespace vantoro::hardware {

// What a device receiving over a network counted since it was opened: RTP
// packets that never came, and those that came out of order and were put
// back in place.
struct TReceptionCounts {
  uint64_t lost = 0;
  uint64_t reordered = 0;
  bool operator==(const TReceptionCounts&) const = default;
};

}  // namespace vantoro::hardware
