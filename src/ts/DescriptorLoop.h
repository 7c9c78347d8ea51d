#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace vantoro::ts {

struct TDescriptor {
  uint8_t descriptor_tag = 0;
  std::span<const uint8_t> data;  // the descriptor_length bytes after the header
};

// Walks a descriptor loop. A descriptor whose length runs past the loop ends
// the walk and clears ok().
class TDescriptorLoop {
 public:
  explicit TDescriptorLoop(std::span<const uint8_t> loop) : rest_(loop) {}

  bool Next(TDescriptor& out) {
    if (rest_.empty() || !ok_) return false;
    if (rest_.size() < 2 || rest_[1] > rest_.size() - 2) {
      ok_ = false;
      return false;
    }
    out.descriptor_tag = rest_[0];
    out.data = rest_.subspan(2, rest_[1]);
    rest_ = rest_.subspan(2 + rest_[1]);
    return true;
  }
  bool ok() const { return ok_; }

  // The first descriptor with the tag.
  static std::optional<TDescriptor> Find(std::span<const uint8_t> loop, uint8_t tag) {
    TDescriptorLoop l(loop);
    for (TDescriptor d; l.Next(d);)
      if (d.descriptor_tag == tag) return d;
    return std::nullopt;
  }

 private:
  std::span<const uint8_t> rest_;
  bool ok_ = true;
};

}  // namespace vantoro::ts
