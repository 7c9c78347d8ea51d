#pragma once

#include <cstdint>
#include <span>

#include "si/MultipleStrings.h"
#include "ts/BaseSection.h"

namespace vantoro::ts {

inline constexpr uint8_t kETTTableId = 0xCC;

// An ATSC extended text table section (A/65, 6.6): the long description of
// one event, or of one virtual channel, named by ETM_id. The text is read on
// first access.
class TExtendedTextSection : public TBaseSection {
 public:
  TExtendedTextSection(uint16_t pid, std::span<const uint8_t> bytes);

  uint8_t protocol_version() const { return protocol_version_; }
  uint32_t ETM_id() const { return ETM_id_; }
  // The top 16 bits of ETM_id.
  uint16_t source_id() const { return static_cast<uint16_t>(ETM_id_ >> 16); }
  // The 14 bits between; 0 in a channel text.
  uint16_t event_id() const { return (ETM_id_ >> 2) & 0x3FFF; }
  // ETM_id's low bits 10: the text of an event; 00: of the channel.
  bool IsEventText() const { return (ETM_id_ & 0x03) == kEventTextBits; }

  // extended_text_message, decoded.
  const si::TMultipleString& ExtendedText() const;

 private:
  static constexpr uint32_t kEventTextBits = 0x02;

  uint8_t protocol_version_ = 0;
  uint32_t ETM_id_ = 0;
  mutable si::TMultipleString text_;
  mutable bool textParsed_ = false;
};

}  // namespace vantoro::ts
