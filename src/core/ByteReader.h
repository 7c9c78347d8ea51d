#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vantoro::core {

// Bounded cursor over bytes that come from outside the program. Every read is
// checked against what is left; a read past the end yields zero, moves the
// cursor to the end and sets the overrun flag, so a parser can read a whole
// structure and test ok() once at the end.
class ByteReader {
 public:
  ByteReader() = default;
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit ByteReader(std::span<const uint8_t> bytes) : data_(bytes.data()), size_(bytes.size()) {}

  size_t size() const { return size_; }
  size_t position() const { return pos_; }
  size_t remaining() const { return size_ - pos_; }
  bool atEnd() const { return pos_ >= size_; }
  bool ok() const { return !overrun_; }
  bool overrun() const { return overrun_; }
  // True when n more bytes can be read; does not set the overrun flag.
  bool has(size_t n) const { return n <= remaining(); }

  uint8_t u8();
  uint16_t u16be();
  uint32_t u24be();
  uint32_t u32be();
  uint64_t u64be();
  uint16_t u16le();
  uint32_t u32le();
  uint64_t u64le();
  int32_t i32le() { return static_cast<int32_t>(u32le()); }

  // Reads n bits, most significant first (n ≤ 64). Byte reads after bit reads
  // start at the next whole byte.
  uint64_t bits(unsigned n);
  bool bit() { return bits(1) != 0; }
  void alignToByte();

  void skip(size_t n);
  void seek(size_t position);
  // The next n bytes; empty (and overrun) when fewer are left.
  std::span<const uint8_t> bytes(size_t n);
  std::string_view chars(size_t n);
  // A reader over the next n bytes; the parent moves past them. A length field
  // that claims more than is left gives a reader over what is left and marks
  // both readers overrun.
  ByteReader sub(size_t n);
  std::span<const uint8_t> rest() const { return {data_ + pos_, size_ - pos_}; }

 private:
  bool take(size_t n);

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  unsigned bitOffset_ = 0;  // bits already used of data_[pos_]
  bool overrun_ = false;
};

// Bounded writer into a fixed buffer; the mirror of ByteReader for file and
// shared-memory layouts that are written field by field.
class ByteWriter {
 public:
  explicit ByteWriter(std::span<uint8_t> out) : out_(out) {}

  size_t position() const { return pos_; }
  bool ok() const { return !overrun_; }

  void u8(uint8_t v);
  void u16le(uint16_t v);
  void u32le(uint32_t v);
  void u16be(uint16_t v);
  void u32be(uint32_t v);
  void bytes(std::span<const uint8_t> b);
  void chars(std::string_view s);
  void zeros(size_t n);
  void seek(size_t position);

 private:
  uint8_t* take(size_t n);

  std::span<uint8_t> out_;
  size_t pos_ = 0;
  bool overrun_ = false;
};

}  // namespace vantoro::core
