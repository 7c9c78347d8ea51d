/*
 * Reads an SDT section held in the TSDTSection assembler's buffer: the transport stream and
 * network ids, the service loop between byte 11 and the CRC, and a service's service descriptor.
 * Every span handed out points into that buffer. TSDTServiceLoop::Next peels one entry off the
 * front of its span per call.
 */
#include "ts/SDTSection.h"

#include "ts/DescriptorLoop.h"

namespace vantoro::ts {

namespace {
constexpr size_t kFirstService = 11;  // behind original_network_id and a reserved byte
constexpr size_t kCRCSize = 4;
constexpr size_t kServiceHeaderSize = 5;
}  // namespace

bool TSDTServiceLoop::Next(TSDTService& out) {
  if (rest_.empty() || !ok_) return false;
  if (rest_.size() < kServiceHeaderSize) {
    ok_ = false;
    return false;
  }
  // descriptors_loop_length is the low 12 bits of bytes 3–4. For example, with 20 bytes left and a
  // length of 15 the entry fits exactly; the next call then finds nothing left and returns false
  // with ok() still true.
  const size_t loopLength = ReadU16BE(&rest_[3]) & 0x0FFF;
  if (loopLength > rest_.size() - kServiceHeaderSize) {
    ok_ = false;
    return false;
  }
  out.service_id = ReadU16BE(&rest_[0]);
  out.EIT_schedule_flag = ByteBits(rest_[2], 6, 1);
  out.EIT_present_following_flag = ByteBits(rest_[2], 7, 1);
  out.running_status = ByteBits(rest_[3], 0, 3);
  out.free_CA_mode = ByteBits(rest_[3], 3, 1);
  out.descriptors = rest_.subspan(kServiceHeaderSize, loopLength);
  rest_ = rest_.subspan(kServiceHeaderSize + loopLength);
  return true;
}

TSDTSection::TSDTSection(bool includeOtherTS, size_t capacity)
    : TSISection(capacity, kSDTPID, kSDTActualTableId,
                 includeOtherTS ? kSDTOtherTableId : kSDTActualTableId) {}

uint16_t TSDTSection::OriginalNetworkID() const {
  const auto s = Section();
  return s.size() >= kMinSectionLength ? ReadU16BE(&s[8]) : 0;
}

TSDTServiceLoop TSDTSection::Services() const {
  const auto s = Section();
  // A section too short for a loop and a CRC gives an empty loop: Next returns false at once and
  // ok() stays true.
  if (s.size() < kFirstService + kCRCSize) return TSDTServiceLoop({});
  return TSDTServiceLoop(s.subspan(kFirstService, s.size() - kFirstService - kCRCSize));
}

std::optional<TServiceDescriptor> TSDTSection::ServiceDescriptorOf(std::span<const uint8_t> descriptors) {
  const auto d = TDescriptorLoop::Find(descriptors, kServiceDescriptorTag);
  if (!d) return std::nullopt;
  const auto data = d->data;
  // service_type, provider name length and bytes, service name length and bytes.
  if (data.size() < 2) return std::nullopt;
  const size_t providerLength = data[1];
  // Each length is checked before the byte behind it is read. For example, 2 bytes with a provider
  // length of 0 fail, because the name length byte is missing.
  if (2 + providerLength + 1 > data.size()) return std::nullopt;
  const size_t nameLength = data[2 + providerLength];
  if (3 + providerLength + nameLength > data.size()) return std::nullopt;
  TServiceDescriptor sd;
  sd.service_type = data[0];
  sd.service_provider_name = data.subspan(2, providerLength);
  sd.service_name = data.subspan(3 + providerLength, nameLength);
  return sd;
}

}  // namespace vantoro::ts
