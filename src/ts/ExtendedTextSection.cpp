/*
 * Reads an ATSC ETT section: protocol_version and ETM_id after the long header at construction.
 * The text is decoded from byte 13 on the first ExtendedText call and cached.
 */
#include "ts/ExtendedTextSection.h"

namespace vantoro::ts {

namespace {
constexpr size_t kFirstText = 13;  // behind protocol_version and ETM_id
}  // namespace

TExtendedTextSection::TExtendedTextSection(uint16_t pid, std::span<const uint8_t> bytes)
    : TBaseSection(pid, bytes, kFirstText) {
  if (table_id() != kETTTableId) Invalidate();
  if (!Valid()) return;
  core::ByteReader r = Body(kLongHeaderSize);
  protocol_version_ = r.u8();
  ETM_id_ = r.u32be();
}

const si::TMultipleString& TExtendedTextSection::ExtendedText() const {
  if (!textParsed_) {
    // The flag is set before the read, so an invalid section is not tried again and keeps an empty
    // text_.
    textParsed_ = true;
    if (Valid()) {
      core::ByteReader r = Body(kFirstText);
      text_ = si::TMultipleString::Read(r);
    }
  }
  return text_;
}

}  // namespace vantoro::ts
