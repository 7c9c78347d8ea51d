/*
 * Reads big- and little-endian integers, bit fields and byte runs from a bounded buffer, and
 * writes the same fixed layouts into one. Every ByteReader read goes through take, which first
 * drops any partial byte left by bit reads and then either confirms that n bytes remain or jumps
 * to the end and sets the overrun flag; on success the caller advances pos_ itself.
 * ByteWriter::take instead hands back a pointer to n free bytes and advances, or returns null and
 * leaves the position where it was.
 */
#include "core/ByteReader.h"

#include <cstring>

namespace vantoro::core {

// Only checks; the position moves in the caller, after it has read the bytes at pos_.
bool ByteReader::take(size_t n) {
  // A byte read after bit reads starts at the next whole byte.
  alignToByte();
  if (n > remaining()) {
    // Jumping to the end makes every later read fail as well, so one ok() test at the end covers
    // the whole structure.
    pos_ = size_;
    overrun_ = true;
    return false;
  }
  return true;
}

uint8_t ByteReader::u8() {
  if (!take(1)) return 0;
  return data_[pos_++];
}

uint16_t ByteReader::u16be() {
  if (!take(2)) return 0;
  // Bytes 0x12 0x34 give 0x1234 here and 0x3412 in u16le.
  uint16_t v = static_cast<uint16_t>(data_[pos_] << 8 | data_[pos_ + 1]);
  pos_ += 2;
  return v;
}

uint32_t ByteReader::u24be() {
  if (!take(3)) return 0;
  uint32_t v = uint32_t{data_[pos_]} << 16 | uint32_t{data_[pos_ + 1]} << 8 | data_[pos_ + 2];
  pos_ += 3;
  return v;
}

uint32_t ByteReader::u32be() {
  if (!take(4)) return 0;
  uint32_t v = uint32_t{data_[pos_]} << 24 | uint32_t{data_[pos_ + 1]} << 16 |
               uint32_t{data_[pos_ + 2]} << 8 | data_[pos_ + 3];
  pos_ += 4;
  return v;
}

uint64_t ByteReader::u64be() {
  if (!take(8)) return 0;
  uint64_t v = 0;
  // Each step shifts the value so far up one byte; 01 02 03 04 05 06 07 08 gives
  // 0x0102030405060708.
  for (int i = 0; i < 8; ++i) v = v << 8 | data_[pos_ + i];
  pos_ += 8;
  return v;
}

uint16_t ByteReader::u16le() {
  if (!take(2)) return 0;
  uint16_t v = static_cast<uint16_t>(data_[pos_] | data_[pos_ + 1] << 8);
  pos_ += 2;
  return v;
}

uint32_t ByteReader::u32le() {
  if (!take(4)) return 0;
  uint32_t v = uint32_t{data_[pos_]} | uint32_t{data_[pos_ + 1]} << 8 |
               uint32_t{data_[pos_ + 2]} << 16 | uint32_t{data_[pos_ + 3]} << 24;
  pos_ += 4;
  return v;
}

uint64_t ByteReader::u64le() {
  if (!take(8)) return 0;
  uint64_t v = 0;
  // Walking from the last byte to the first leaves data_[pos_] in the lowest byte, so 01 00 00 00
  // 00 00 00 00 gives 1.
  for (int i = 7; i >= 0; --i) v = v << 8 | data_[pos_ + i];
  pos_ += 8;
  return v;
}

uint64_t ByteReader::bits(unsigned n) {
  if (n > 64) {
    overrun_ = true;
    return 0;
  }
  // Check the whole request first so a short read does not consume half a field.
  const uint64_t available = uint64_t{remaining()} * 8 - bitOffset_;
  if (n > available) {
    pos_ = size_;
    bitOffset_ = 0;
    overrun_ = true;
    return 0;
  }
  uint64_t v = 0;
  while (n > 0) {
    // With bitOffset_ 3 and n 7, the first pass takes the low 5 bits of this byte (shift 0), and
    // the second takes the top 2 bits of the next byte (shift 6).
    const unsigned left = 8 - bitOffset_;
    const unsigned takeBits = n < left ? n : left;
    const unsigned shift = left - takeBits;
    const uint8_t chunk = static_cast<uint8_t>((data_[pos_] >> shift) & ((1u << takeBits) - 1));
    v = v << takeBits | chunk;
    n -= takeBits;
    bitOffset_ += takeBits;
    // A fully used byte moves the cursor on, so bitOffset_ stays below 8.
    if (bitOffset_ == 8) {
      bitOffset_ = 0;
      ++pos_;
    }
  }
  return v;
}

void ByteReader::alignToByte() {
  if (bitOffset_ != 0) {
    bitOffset_ = 0;
    ++pos_;
  }
}

void ByteReader::skip(size_t n) {
  if (take(n)) pos_ += n;
}

void ByteReader::seek(size_t position) {
  // A seek always lands on a byte boundary and drops any partial byte.
  bitOffset_ = 0;
  if (position > size_) {
    pos_ = size_;
    overrun_ = true;
  } else {
    pos_ = position;
  }
}

std::span<const uint8_t> ByteReader::bytes(size_t n) {
  if (!take(n)) return {};
  std::span<const uint8_t> s(data_ + pos_, n);
  pos_ += n;
  return s;
}

std::string_view ByteReader::chars(size_t n) {
  auto b = bytes(n);
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

ByteReader ByteReader::sub(size_t n) {
  alignToByte();
  if (n > remaining()) {
    // The child covers what is left so a parser can still read it, but both report overrun.
    ByteReader r(data_ + pos_, remaining());
    r.overrun_ = true;
    pos_ = size_;
    overrun_ = true;
    return r;
  }
  ByteReader r(data_ + pos_, n);
  pos_ += n;
  return r;
}

uint8_t* ByteWriter::take(size_t n) {
  // Written as a subtraction so pos_ + n cannot wrap for a huge n.
  if (n > out_.size() - pos_) {
    overrun_ = true;
    return nullptr;
  }
  uint8_t* p = out_.data() + pos_;
  pos_ += n;
  return p;
}

void ByteWriter::u8(uint8_t v) {
  if (auto* p = take(1)) p[0] = v;
}

void ByteWriter::u16le(uint16_t v) {
  if (auto* p = take(2)) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  }
}

void ByteWriter::u32le(uint32_t v) {
  if (auto* p = take(4))
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void ByteWriter::u16be(uint16_t v) {
  if (auto* p = take(2)) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
  }
}

void ByteWriter::u32be(uint32_t v) {
  if (auto* p = take(4))
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void ByteWriter::bytes(std::span<const uint8_t> b) {
  if (b.empty()) return;
  if (auto* p = take(b.size())) std::memcpy(p, b.data(), b.size());
}

void ByteWriter::chars(std::string_view s) {
  bytes({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
}

void ByteWriter::zeros(size_t n) {
  if (auto* p = take(n)) std::memset(p, 0, n);
}

void ByteWriter::seek(size_t position) {
  // A seek past the buffer clamps to the end and marks overrun, so any later write fails.
  if (position > out_.size()) {
    overrun_ = true;
    pos_ = out_.size();
  } else {
    pos_ = position;
  }
}

}  // namespace vantoro::core
