#include <memory>
#include <span>

#include "fuzz/FuzzTarget.h"
#include "ts/DescriptorLoop.h"
#include "ts/PATSection.h"
#include "ts/PMTSection.h"
#include "ts/SDTSection.h"

// Feeds fuzzer-made transport packets into a section assembler and reads
// every delivered section through the PAT, PMT and SDT views. A delivered
// section must fit the buffer, carry its own section_length, have a table_id
// in range and (with the check on) a good CRC.
//
// Input: a config byte, a service ID (2 bytes), then records of an op byte,
// a length byte and that many bytes: op 0 a packet starting with the sync
// byte, op 1 a packet as given, op 2 PushBytes, op 3 Reset.

namespace {

using namespace vantoro::ts;

volatile uint32_t g_sink;

void Touch(std::span<const uint8_t> bytes) {
  uint32_t sum = 0;
  for (uint8_t b : bytes) sum += b;
  g_sink = g_sink + sum;
}

void ReadDescriptors(std::span<const uint8_t> loop) {
  TDescriptorLoop l(loop);
  for (TDescriptor d; l.Next(d);) Touch(d.data);
}

std::unique_ptr<TSISection> MakeSection(uint8_t config, uint16_t serviceId) {
  switch (config & 0x07) {
    case 0:
      return std::make_unique<TPATSection>();
    case 1:
      return std::make_unique<TPMTSection>(0x100);
    case 2:
      return std::make_unique<TPMTSection>(0x100, serviceId);
    case 3:
      return std::make_unique<TSDTSection>(false);
    case 4:
      return std::make_unique<TSDTSection>(true);
    case 5:
      return std::make_unique<TSISection>(188, 0x12, 0x4E, 0x6F);  // small buffer
    case 6:
      return std::make_unique<TSISection>(4096, 0x12, 0x00, 0xFE);
    default:
      return std::make_unique<TSISection>(serviceId % 40, 0x12, 0x00, 0xFF);
  }
}

}  // namespace

VANTORO_FUZZ_TARGET(psi_section)(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t config = data[0];
  const uint16_t serviceId = static_cast<uint16_t>(data[1] << 8 | data[2]);
  auto section = MakeSection(config, serviceId);
  section->SetCRCCheck(!(config & 0x08));
  TPMTSection spare(0x100, kAnyService, 600);
  uint32_t calls = 0;

  section->SetSectionHandler([&](TSISection& s) {
    const auto bytes = s.Section();
    if (bytes.size() < kMinSectionLength || bytes.size() > s.Capacity()) __builtin_trap();
    if (bytes.size() != (static_cast<size_t>(ReadU16BE(&bytes[1]) & 0x0FFF) + 3)) __builtin_trap();
    if (bytes[0] < s.TableIdLow() || bytes[0] > s.TableIdHigh()) __builtin_trap();
    if (s.CRCCheck() && !SectionCRCOk(bytes)) __builtin_trap();
    Touch(bytes);

    TPATSection::PMTPIDOf(bytes, serviceId);
    for (size_t i = 0; i < TPATSection::ProgramCount(bytes); ++i)
      g_sink = g_sink + TPATSection::Program(bytes, i).PID;

    spare.CopyFrom(s);
    Touch(spare.ProgramInfo());
    ReadDescriptors(spare.ProgramInfo());
    auto streams = spare.Streams();
    for (TPMTStream es; streams.Next(es);) ReadDescriptors(es.ES_info);

    if (auto* sdt = dynamic_cast<TSDTSection*>(&s)) {
      auto services = sdt->Services();
      for (TSDTService sv; services.Next(sv);) {
        ReadDescriptors(sv.descriptors);
        if (const auto d = TSDTSection::ServiceDescriptorOf(sv.descriptors)) {
          Touch(d->service_provider_name);
          Touch(d->service_name);
        }
      }
    }
    // Now and then "the table is complete".
    return (config & 0x10) && (++calls % 3 == 0);
  });
  if (config & 0x20) section->SetCompletionHandler([](TSISection&) { return true; });

  uint8_t packet[kTSPacketSize];
  size_t pos = 3;
  while (pos + 2 <= size) {
    const uint8_t op = data[pos] % 4;
    const size_t length = std::min<size_t>(data[pos + 1], size - pos - 2);
    const uint8_t* bytes = data + pos + 2;
    pos += 2 + length;
    switch (op) {
      case 0:
      case 1: {
        size_t at = 0;
        if (op == 0) packet[at++] = kSyncByte;
        const size_t n = std::min(length, kTSPacketSize - at);
        std::copy(bytes, bytes + n, packet + at);
        std::fill(packet + at + n, packet + kTSPacketSize, 0xFF);
        section->PushPacket(packet);
        break;
      }
      case 2:
        section->PushBytes(bytes, length);
        break;
      case 3:
        if (section->Done() || length % 2) section->Reset();
        break;
    }
    if (section->Fill() > section->Capacity()) __builtin_trap();
  }
  return 0;
}
