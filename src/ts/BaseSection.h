#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/ByteReader.h"

namespace vantoro::ts {

// The header every long-form SI section carries, 8 bytes, and the CRC_32
// behind it.
inline constexpr size_t kLongHeaderSize = 8;
inline constexpr size_t kCRCSize = 4;

// One complete SI section as an object: a copy of its bytes and the header
// fields, named as EN 300 468 and A/65 name them. The derived classes read
// their own fields behind the header.
//
// A section is valid when its CRC_32 is correct, it has the long form
// (section_syntax_indicator 1), its section_length matches the bytes given
// and it holds the fixed fields of its table. An invalid object keeps the
// fields it could read; its entries are empty.
//
// Entries refer into the object's own copy of the bytes, so the object is
// neither copied nor moved. Not locked; lazily parsed parts are filled on
// first access, so one thread at a time.
class TBaseSection {
 public:
  virtual ~TBaseSection() = default;
  TBaseSection(const TBaseSection&) = delete;
  TBaseSection& operator=(const TBaseSection&) = delete;

  bool Valid() const { return valid_; }
  // The PID the section came on (0 when it was not given).
  uint16_t PID() const { return pid_; }
  // The section as it was given, cut to section_length + 3.
  std::span<const uint8_t> Bytes() const { return bytes_; }

  uint8_t table_id() const { return table_id_; }
  bool section_syntax_indicator() const { return section_syntax_indicator_; }
  uint16_t section_length() const { return section_length_; }
  uint16_t table_id_extension() const { return table_id_extension_; }
  // kNoSectionVersion until a long-form header was read.
  uint8_t version_number() const { return version_number_; }
  bool current_next_indicator() const { return current_next_indicator_; }
  uint8_t section_number() const { return section_number_; }
  uint8_t last_section_number() const { return last_section_number_; }
  // The last four bytes as they stand; 0xFFFFFFFF when there are none.
  uint32_t CRC_32() const { return CRC_32_; }

  static constexpr uint8_t kNoSectionVersion = 255;

 protected:
  // Checks the CRC and reads the header. fixedSize: the bytes from the start
  // of the section up to its first variable part, not counting the CRC; a
  // shorter section is invalid.
  TBaseSection(uint16_t pid, std::span<const uint8_t> bytes, size_t fixedSize);

  // A reader over the section from offset to the CRC (empty when invalid).
  core::ByteReader Body(size_t offset) const;
  void Invalidate() { valid_ = false; }

 private:
  std::vector<uint8_t> bytes_;
  uint16_t pid_ = 0;
  bool valid_ = false;
  uint8_t table_id_ = 0;
  bool section_syntax_indicator_ = false;
  uint16_t section_length_ = 0;
  uint16_t table_id_extension_ = 0;
  uint8_t version_number_ = kNoSectionVersion;
  bool current_next_indicator_ = false;
  uint8_t section_number_ = 0;
  uint8_t last_section_number_ = 0;
  uint32_t CRC_32_ = 0xFFFFFFFF;
};

// A section's entry list that is read on first access: most sections are
// skipped by the programme guide's version check before their entries are
// wanted. read(out) fills the list and answers false when it stopped at a
// damaged entry.
template <class Entry>
class TLazyEntries {
 public:
  template <class Read>
  const std::vector<Entry>& Get(Read&& read) const {
    if (!parsed_) {
      parsed_ = true;
      complete_ = read(entries_);
    }
    return entries_;
  }
  template <class Read>
  bool Complete(Read&& read) const {
    Get(read);
    return complete_;
  }

 private:
  mutable std::vector<Entry> entries_;
  mutable bool parsed_ = false;
  mutable bool complete_ = true;
};

}  // namespace vantoro::ts
