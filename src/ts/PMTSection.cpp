/*
 * Splits a PMT section into its fixed header, program_info descriptors, elementary-stream loop and
 * CRC, and walks the loop entry by entry with bounds checks, reporting overruns rather than
 * reading past them.
 */
#include "ts/PMTSection.h"

namespace vantoro::ts {

namespace {
constexpr size_t kProgramInfoOffset = 12;  // behind PCR_PID and program_info_length
constexpr size_t kCRCSize = 4;
constexpr size_t kStreamHeaderSize = 5;

// The bytes between the fixed header and the CRC, if the section has them.
std::span<const uint8_t> Body(std::span<const uint8_t> section) {
  // A section shorter than the header plus CRC has no body, so program info and the stream loop
  // come out empty.
  if (section.size() < kProgramInfoOffset + kCRCSize) return {};
  return section.subspan(kProgramInfoOffset, section.size() - kProgramInfoOffset - kCRCSize);
}
}  // namespace

bool TPMTStreamLoop::Next(TPMTStream& out) {
  // Once ok_ is cleared, every later call also answers false.
  if (rest_.empty() || !ok_) return false;
  if (rest_.size() < kStreamHeaderSize) {
    ok_ = false;
    return false;
  }
  const size_t infoLength = ReadU16BE(&rest_[3]) & 0x0FFF;
  if (infoLength > rest_.size() - kStreamHeaderSize) {
    ok_ = false;
    return false;
  }
  out.stream_type = rest_[0];
  out.elementary_PID = ReadU16BE(&rest_[1]) & 0x1FFF;
  out.ES_info = rest_.subspan(kStreamHeaderSize, infoLength);
  rest_ = rest_.subspan(kStreamHeaderSize + infoLength);
  return true;
}

TPMTSection::TPMTSection(uint16_t pmtPid, uint16_t serviceId, size_t capacity)
    : TSISection(capacity, pmtPid, kPMTTableId, kPMTTableId), serviceId_(serviceId) {}

bool TPMTSection::Accepts(std::span<const uint8_t> section) const {
  // Bytes 3-4 hold program_number.
  return serviceId_ == kAnyService || ReadU16BE(&section[3]) == serviceId_;
}

uint16_t TPMTSection::PCRPID() const {
  const auto s = Section();
  // PCR_PID is the low 13 bits of bytes 8-9.
  return s.size() >= kMinSectionLength ? ReadU16BE(&s[8]) & 0x1FFF : 0;
}

std::span<const uint8_t> TPMTSection::ProgramInfo() const {
  const auto s = Section();
  const auto body = Body(s);
  if (s.size() < kMinSectionLength) return {};
  const size_t length = ReadU16BE(&s[10]) & 0x0FFF;
  if (length > body.size()) return {};
  return body.first(length);
}

TPMTStreamLoop TPMTSection::Streams() const {
  const auto s = Section();
  const auto body = Body(s);
  // A too-short section yields an empty loop that still reports ok; an overlong
  // program_info_length reports not ok.
  if (s.size() < kMinSectionLength) return TPMTStreamLoop({}, true);
  const size_t length = ReadU16BE(&s[10]) & 0x0FFF;
  if (length > body.size()) return TPMTStreamLoop({}, false);
  // Example: a 30-byte section has a 14-byte body; with program_info_length 6, the loop covers its
  // last 8 bytes.
  return TPMTStreamLoop(body.subspan(length));
}

}  // namespace vantoro::ts
