#include <algorithm>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "channels/BaseChannel.h"
#include "channels/ChannelList.h"
#include "core/MessagePort.h"
#include "fuzz/FuzzTarget.h"
#include "ts/Crc32.h"
#include "controller/ChannelUpdate.h"
#include "ts/PMTParser.h"

// Drives the PMT parser as a device and its owner would: fuzzer-made PAT,
// PMT and SDT sections get a correct CRC and are cut into packets (so they
// pass the CRC check and reach the parsing), raw packets go in as they are,
// and every message is answered on the spot, applying new PMTs to a channel
// with audio entries. The CA PMT is built after every record, and from the
// raw input too.
//
// Input: a config byte (delivery type, CA PMT capacity, exclude flag), then
// records of a kind byte, a length byte and that many bytes: kind 0 a PAT
// body, 1 a PMT body, 2 an SDT body (each from table_id_extension on), 3 a
// raw packet after the sync byte.

namespace {

using namespace vantoro::ts;
using vantoro::channels::TBaseChannel;

constexpr uint16_t kServiceID = 0x0101;
constexpr uint16_t kStartPMTPID = 0x0100;

struct Feeder {
  std::map<uint16_t, uint8_t> cc;

  void Section(TPMTParser& parser, uint16_t pid, uint8_t tableId, std::span<const uint8_t> body) {
    std::vector<uint8_t> s = {tableId, 0, 0};
    s.insert(s.end(), body.begin(), body.end());
    const size_t sectionLength = s.size() + 4 - 3;
    s[1] = static_cast<uint8_t>(0xB0 | (sectionLength >> 8 & 0x0F));
    s[2] = static_cast<uint8_t>(sectionLength);
    const uint32_t crc = CRC32(s);
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<uint8_t>(crc >> shift));

    size_t pos = 0;
    bool first = true;
    while (pos < s.size()) {
      uint8_t p[kTSPacketSize];
      std::fill(p, p + kTSPacketSize, 0xFF);
      p[0] = kSyncByte;
      p[1] = static_cast<uint8_t>((first ? 0x40 : 0) | (pid >> 8 & 0x1F));
      p[2] = static_cast<uint8_t>(pid);
      p[3] = static_cast<uint8_t>(0x10 | (cc[pid]++ & 0x0F));
      size_t at = 4;
      if (first) p[at++] = 0;  // pointer_field
      const size_t n = std::min(kTSPacketSize - at, s.size() - pos);
      std::copy(s.begin() + static_cast<std::ptrdiff_t>(pos), s.begin() + static_cast<std::ptrdiff_t>(pos + n),
                p + at);
      parser.PushPacket(std::span<const uint8_t>(p, kTSPacketSize));
      pos += n;
      first = false;
    }
  }
};

void CheckEntries(const TBaseChannel& main, const TBaseChannel* playing) {
  bool found = false;
  for (size_t i = 0; i < main.SubchannelCount(); ++i) {
    const auto* e = main.Subchannel(i);
    if (e == playing) found = true;
    for (size_t j = i + 1; j < main.SubchannelCount(); ++j)
      if (main.Subchannel(j)->Rec.APID == e->Rec.APID) __builtin_trap();
  }
  if (!found) __builtin_trap();
}

}  // namespace

VANTORO_FUZZ_TARGET(pmt_parser)(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t config = data[0];
  const size_t capacity = static_cast<size_t>(config & 0x3F) * 8;
  const bool exclude = (config & 0x40) != 0;

  std::vector<uint8_t> out(capacity);
  const std::span<const uint8_t> raw(data + 1, size - 1);
  if (BuildCAPMT(raw, out, exclude) > capacity) __builtin_trap();

  vantoro::core::QueueMessagePort port;
  TPMTParser parser(&port);
  vantoro::channels::TTuningRecord r;
  r.TunerType = (config & 0x80) ? 3 : 1;
  r.SID = kServiceID;
  r.PMTPID = kStartPMTPID;
  r.APID = 0x200;
  r.VPID = 0x1FF;
  parser.Start(r, "Fuzz (test)");

  vantoro::channels::TChannelList list;
  TBaseChannel main(r, "Root", "Fuzz (test)", "Cat");
  for (uint16_t apid : {0x201, 0x202}) {
    auto v = std::make_unique<TBaseChannel>(r, "Root", "Fuzz", "Cat", &main);
    v->Rec.APID = apid;
    v->Rec.AC3 = static_cast<uint8_t>(apid & 1);
    main.AddSubchannel(std::move(v));
  }
  TBaseChannel* playing = main.Subchannel(1);

  Feeder feeder;
  size_t pos = 1;
  while (pos + 2 <= size) {
    const uint8_t kind = data[pos] % 4;
    const size_t length = std::min<size_t>(data[pos + 1], size - pos - 2);
    const std::span<const uint8_t> bytes(data + pos + 2, length);
    pos += 2 + length;
    switch (kind) {
      case 0:
        feeder.Section(parser, kPATPID, kPATTableId, bytes);
        break;
      case 1:
        feeder.Section(parser, parser.PMTPID(), kPMTTableId, bytes);
        break;
      case 2:
        feeder.Section(parser, kSDTPID, kSDTActualTableId, bytes);
        break;
      default: {
        uint8_t p[kTSPacketSize];
        std::fill(p, p + kTSPacketSize, 0xFF);
        p[0] = kSyncByte;
        std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(length, kTSPacketSize - 1)),
                  p + 1);
        parser.PushPacket(std::span<const uint8_t>(p, kTSPacketSize));
        break;
      }
    }
    port.drain([&](const vantoro::core::Message& m) {
      if (m.wParam == kNewPMTParsed) {
        const auto& info = parser.Info();
        if (info.AudioCount < 0 || info.AudioCount > 24 || info.SubtitleCount > 24 || info.DataPIDCount > 24)
          __builtin_trap();
        vantoro::controller::ApplyPMTToChannel(parser, playing, &list);
        CheckEntries(main, playing);
      }
      parser.EndWaiting();
    });
    if (parser.BuildCAPMT(out, exclude) > capacity) __builtin_trap();
  }
  return 0;
}
