/*
 * Turns the raw bytes of one SI section into the base object. The constructor copies the bytes,
 * cut to section_length + 3, reads the short and the long header, and decides validity from the
 * length, the syntax indicator, the fixed size and the CRC. Body then gives derived classes a
 * reader over the bytes between their offset and the CRC.
 */
#include "ts/BaseSection.h"

#include <algorithm>

#include "ts/BigEndian.h"
#include "ts/Crc32.h"

namespace vantoro::ts {

namespace {
constexpr size_t kShortHeaderSize = 3;  // table_id and section_length
}  // namespace

TBaseSection::TBaseSection(uint16_t pid, std::span<const uint8_t> bytes, size_t fixedSize) : pid_(pid) {
  if (bytes.size() < kShortHeaderSize) {
    bytes_.assign(bytes.begin(), bytes.end());
    if (!bytes.empty()) table_id_ = bytes[0];
    return;
  }
  table_id_ = bytes[0];
  section_syntax_indicator_ = (bytes[1] & 0x80) != 0;
  section_length_ = ReadU16BE(&bytes[1]) & 0x0FFF;
  const size_t total = kShortHeaderSize + section_length_;
  // Bytes past section_length + 3 are dropped, so section_length 0x00D keeps 16 bytes. A shorter
  // buffer is kept whole and later fails the size check in valid_.
  bytes_.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(total, bytes.size())));
  if (bytes_.size() >= kCRCSize) CRC_32_ = ReadU32BE(&bytes_[bytes_.size() - kCRCSize]);
  if (bytes_.size() >= kLongHeaderSize && section_syntax_indicator_) {
    table_id_extension_ = ReadU16BE(&bytes_[3]);
    version_number_ = (bytes_[5] >> 1) & 0x1F;
    current_next_indicator_ = (bytes_[5] & 0x01) != 0;
    section_number_ = bytes_[6];
    last_section_number_ = bytes_[7];
  }
  // When fixedSize is below 8, the long header plus the CRC still sets the floor, so a valid
  // section has at least 12 bytes.
  valid_ = bytes_.size() == total && section_syntax_indicator_ &&
           total >= std::max(fixedSize, kLongHeaderSize) + kCRCSize && SectionCRCOk(bytes_);
}

core::ByteReader TBaseSection::Body(size_t offset) const {
  if (!valid_ || offset + kCRCSize > bytes_.size()) return {};
  return core::ByteReader(bytes_.data() + offset, bytes_.size() - kCRCSize - offset);
}

}  // namespace vantoro::ts
