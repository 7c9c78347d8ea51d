#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

// Helpers for the elementary-stream header tests: buffers of frames built
// from real header bytes, and a bit writer for synthetic H.264/HEVC headers.
namespace vantoro::ts::test {

using EsBytes = std::vector<uint8_t>;

// The header bytes, then filler up to `size` bytes (the rest of the frame).
inline EsBytes Frame(std::initializer_list<uint8_t> header, size_t size, uint8_t filler = 0x00) {
  EsBytes b(header);
  if (b.size() < size) b.resize(size, filler);
  return b;
}

inline EsBytes Frame(const EsBytes& header, size_t size, uint8_t filler = 0x00) {
  EsBytes b(header);
  if (b.size() < size) b.resize(size, filler);
  return b;
}

inline EsBytes Join(std::initializer_list<EsBytes> parts) {
  EsBytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// MSB-first bit writer with Exp-Golomb codes; Nal() turns the bits into an
// Annex B NAL unit: start code, header bytes, the payload with emulation
// prevention inserted, and the stop bit.
class BitWriter {
 public:
  void u(unsigned n, uint64_t v) {
    for (unsigned i = n; i-- > 0;) bits_.push_back((v >> i) & 1);
  }
  void flag(bool v) { u(1, v ? 1 : 0); }
  void ue(uint32_t v) {
    const uint64_t x = uint64_t{v} + 1;
    unsigned len = 0;
    while ((x >> len) > 1) ++len;
    u(len, 0);
    u(len + 1, x);
  }
  void se(int32_t v) { ue(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * int64_t{v})); }

  // The bits as bytes, the last one filled with zeros.
  EsBytes Bytes() const {
    EsBytes out;
    for (size_t i = 0; i < bits_.size(); i += 8) {
      uint8_t b = 0;
      for (size_t k = 0; k < 8; ++k) b = static_cast<uint8_t>(b << 1 | (i + k < bits_.size() && bits_[i + k]));
      out.push_back(b);
    }
    return out;
  }

  EsBytes Nal(std::initializer_list<uint8_t> header, bool stopBit = true) const {
    std::vector<bool> bits = bits_;
    if (stopBit) {
      bits.push_back(true);
      while (bits.size() % 8) bits.push_back(false);
    } else {
      while (bits.size() % 8) bits.push_back(false);
    }
    EsBytes out = {0x00, 0x00, 0x00, 0x01};
    for (uint8_t h : header) out.push_back(h);
    unsigned zeros = 0;
    for (size_t i = 0; i < bits.size(); i += 8) {
      uint8_t b = 0;
      for (size_t k = 0; k < 8; ++k) b = static_cast<uint8_t>(b << 1 | bits[i + k]);
      if (zeros >= 2 && b <= 3) {
        out.push_back(0x03);
        zeros = 0;
      }
      out.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
  }

 private:
  std::vector<bool> bits_;
};

}  // namespace vantoro::ts::test
