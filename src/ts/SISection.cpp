#include "ts/SISection.h"

#include <algorithm>
#include <cstring>

namespace vantoro::ts {

namespace {

constexpr uint8_t kStuffingByte = 0xFF;

}  // namespace

TSISection::TSISection(size_t capacity, uint16_t pid, uint8_t tableIdLow, uint8_t tableIdHigh)
    : buffer_(capacity, 0),
      capacity_(capacity),
      pid_(pid),
      tableIdLow_(tableIdLow),
      tableIdHigh_(tableIdHigh),
      crcCheck_(capacity > 0),
      done_(capacity == 0) {}

void TSISection::Reset() {
  assembling_ = false;
  continuity_.Reset();
  done_ = buffer_.empty();
  handledVersion_ = kNoVersion;
}

void TSISection::Clear() {
  Reset();
  fill_ = 0;
  sectionLength_ = 0;
}

void TSISection::SetPID(uint16_t pid) {
  pid_ = pid;
  Reset();
}

void TSISection::CopyFrom(const TSISection& other) {
  if (&other == this) return;
  crcCheck_ = other.crcCheck_;
  pid_ = other.pid_;
  tableIdLow_ = other.tableIdLow_;
  tableIdHigh_ = other.tableIdHigh_;
  const size_t n = std::min(other.sectionLength_, capacity_);
  if (n > 0) std::memcpy(buffer_.data(), other.buffer_.data(), n);
  sectionLength_ = n;
  fill_ = n;
  assembling_ = false;
}

size_t TSISection::CurrentSectionLength() const {
  if (fill_ < 3) return capacity_;
  return std::min(capacity_, static_cast<size_t>(ReadU16BE(&buffer_[1]) & 0x0FFF) + 3);
}

bool TSISection::Accepts(std::span<const uint8_t>) const { return true; }

void TSISection::PushPacket(std::span<const uint8_t> packet) {
  if (done_ || inHandler_ || buffer_.empty()) return;
  if (packet.size() != kTSPacketSize || packet[0] != kSyncByte) return;
  const uint8_t* p = packet.data();
  const TTSPacket ts(p);
  if (ts.transport_error_indicator() || ts.Scrambled() || !ts.HasPayload()) return;
  size_t offset = ts.PayloadOffset();
  if (offset >= kTSPacketSize) return;

  // Counters are followed over every payload packet, so a packet sent twice
  // is ignored whether or not it starts a section; a discontinuity_indicator
  // announces a counter that may repeat legitimately.
  const bool known = continuity_.Started() && !ts.discontinuity_indicator();
  bool duplicate = false;
  const bool follows = continuity_.Follows(ts, &duplicate);
  if (duplicate) return;
  const bool continuous = known && follows;

  if (ts.payload_unit_start_indicator()) {
    const uint8_t pointerField = p[offset];
    // Checked before the bytes it covers are used.
    if (offset + 1 + pointerField > kTSPacketSize) {
      assembling_ = false;
      return;
    }
    // The bytes before the pointer finish the section in progress, if the
    // packet follows the one before without a gap.
    if (assembling_ && fill_ > 0 && pointerField > 0 && continuous)
      done_ = PushBytes(p + offset + 1, pointerField);
    offset += 1 + pointerField;
    if (offset >= kTSPacketSize) {
      assembling_ = false;
      return;
    }
    fill_ = 0;
    assembling_ = true;
  } else {
    if (!assembling_) return;
    if (!continuous) {  // a packet went missing: the section is lost
      assembling_ = false;
      return;
    }
  }
  if (!done_) done_ = PushBytes(p + offset, kTSPacketSize - offset);
}

bool TSISection::PushBytes(const uint8_t* bytes, size_t count) {
  if (buffer_.empty() || inHandler_ || bytes == nullptr) return false;
  bool result = false;
  // Take in what fits; once the sections before have been delivered there is
  // room for the rest.
  while (true) {
    const size_t n = std::min(count, capacity_ - fill_);
    if (n > 0) std::memcpy(buffer_.data() + fill_, bytes, n);
    fill_ += n;
    bytes += n;
    count -= n;
    DeliverSections(result);
    if (count == 0 || !assembling_ || fill_ >= capacity_) break;
  }
  if (result && completionHandler_) result = CallHandler(completionHandler_);
  return result;
}

void TSISection::DeliverSections(bool& result) {
  while (assembling_ && fill_ > 2) {
    uint8_t* buf = buffer_.data();
    const size_t total = static_cast<size_t>(ReadU16BE(buf + 1) & 0x0FFF) + 3;
    sectionLength_ = std::min(capacity_, total);
    // Too short to be a long-form section, or longer than the buffer: the
    // latter is dropped rather than delivered truncated.
    if (total < kMinSectionLength || total > capacity_) {
      assembling_ = false;
      return;
    }
    if (fill_ < total) return;  // wait for more

    const std::span<const uint8_t> section(buf, total);
    if (sectionHandler_ && InRange(buf[0]) && (!crcCheck_ || SectionCRCOk(section)) && Accepts(section)) {
      currentNext_ = buf[5] & 0x01;
      version_ = (buf[5] >> 1) & 0x1F;
      if (!result) result = CallHandler(sectionHandler_);
    }
    // A handler may have reset or refilled the object.
    if (!assembling_ || fill_ < total) return;

    const size_t rest = fill_ - total;
    if (rest == 0) {
      fill_ = 0;
      return;
    }
    // Stuffing (0xFF) ends the packet's sections. A section of another
    // table (an SDT other between two SDT actual) is skipped by its length
    // like any other section that is not delivered.
    if (buf[total] == kStuffingByte) {
      assembling_ = false;
      return;
    }
    std::memmove(buf, buf + total, rest);
    fill_ = rest;
  }
}

bool TSISection::CallHandler(const std::function<bool(TSISection&)>& handler) {
  inHandler_ = true;
  bool r = false;
  try {
    r = handler(*this);
  } catch (...) {
    r = false;  // a failing handler counts as "not complete"
  }
  inHandler_ = false;
  return r;
}

}  // namespace vantoro::ts
