/*
 * Builds PMT sections from stream lists and descriptors and feeds them to a PMT parser as real
 * packets. PMTBody lays out the PCR PID, the program info and the stream loop, and MakePMT wraps
 * that in a section of table_id 0x02 keyed by the service ID. Rig starts the parser on a tuning
 * record, packs each PAT or PMT through a Packetizer kept per PID, and Messages drains what the
 * parser posted.
 */
#pragma once

// PMT sections, descriptors and a parser fed through packets, for the tests
// of the PMT parser and of what its results change in the channel list.

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "PsiTestSupport.h"
#include "core/MessagePort.h"
#include "ts/PMTParser.h"

namespace vantoro::ts::test {

inline constexpr uint16_t kSID = 28106;
inline constexpr uint16_t kTSID = 1101;
inline constexpr uint16_t kPMTPID = 100;

// Tag, one length byte, then the data; the data must be at most 255 bytes to fit that length byte.
inline Bytes Desc(uint8_t tag, const Bytes& data) {
  Bytes d(2 + data.size());
  d[0] = tag;
  d[1] = static_cast<uint8_t>(data.size());
  std::copy(data.begin(), data.end(), d.begin() + 2);
  return d;
}
inline Bytes Desc(uint8_t tag, const std::string& data) { return Desc(tag, Bytes(data.begin(), data.end())); }
// Lang("deu") gives 0A 04 'd' 'e' 'u' 00: the language code followed by one zero byte.
inline Bytes Lang(const std::string& l) { return Desc(0x0A, l + std::string(1, '\0')); }
inline const Bytes kAC3 = Desc(0x6A, Bytes{0x00});

struct ES {
  uint8_t type;
  uint16_t pid;
  Bytes info;
};

inline Bytes PMTBody(uint16_t pcr, const Bytes& programInfo, const std::vector<ES>& streams) {
  // Reserved bits are set above the PCR PID and above the length: pcr 201 with no program info
  // gives E0 C9 F0 00.
  Bytes b = {static_cast<uint8_t>(0xE0 | pcr >> 8), static_cast<uint8_t>(pcr),
             static_cast<uint8_t>(0xF0 | programInfo.size() >> 8), static_cast<uint8_t>(programInfo.size())};
  b.insert(b.end(), programInfo.begin(), programInfo.end());
  for (const auto& es : streams) {
    b.insert(b.end(), {es.type, static_cast<uint8_t>(0xE0 | es.pid >> 8), static_cast<uint8_t>(es.pid),
                       static_cast<uint8_t>(0xF0 | es.info.size() >> 8), static_cast<uint8_t>(es.info.size())});
    b.insert(b.end(), es.info.begin(), es.info.end());
  }
  return b;
}

inline Bytes MakePMT(uint8_t version, const std::vector<ES>& streams, const Bytes& programInfo = {},
              uint16_t sid = kSID, uint16_t pcr = 201) {
  return MakeSection({0x02, sid, version}, PMTBody(pcr, programInfo, streams));
}

inline std::string LangText(const TLanguage& l) { return std::string(l.data(), strnlen(l.data(), 3)); }

// The test service's channel record before any PMT.
inline channels::TTuningRecord ChannelRecord() {
  channels::TTuningRecord r;
  r.TunerType = 1;
  r.SID = kSID;
  r.PMTPID = kPMTPID;
  r.StreamID = kTSID;
  r.APID = 101;
  r.VPID = 201;
  r.PCRPID = 201;
  return r;
}

// A parser started on the test service, fed through packets.
struct Rig {
  core::QueueMessagePort port;
  TPMTParser parser{&port};
  Packetizer pat{0};
  std::map<uint16_t, Packetizer> pmt;
  Packetizer sdt{0x11};

  explicit Rig(uint16_t pmtPid = kPMTPID, uint8_t tunerType = 1) {
    channels::TTuningRecord r;
    r.TunerType = tunerType;
    r.SID = kSID;
    r.PMTPID = pmtPid;
    r.StreamID = kTSID;
    parser.Start(r, "Das Erste HD (ARD)");
  }
  bool Push(const std::vector<Packet>& packets) {
    bool parsed = false;
    for (const auto& p : packets) parsed |= parser.PushPacket(p);
    return parsed;
  }
  bool PushPAT(uint8_t version, uint16_t pmtPid) {
    return Push(pat.Pack({MakePAT(kTSID, version, {{0, 16}, {kSID, pmtPid}, {28107, 0x200}})}));
  }
  bool PushPMT(const Bytes& section, uint16_t pid = kPMTPID) {
    // try_emplace builds a PID's Packetizer only once, so later pushes on that PID continue its
    // continuity counter.
    return Push(pmt.try_emplace(pid, pid).first->second.Pack({section}));
  }
  std::vector<uintptr_t> Messages() {
    std::vector<uintptr_t> out;
    // Drains the port in posting order, checking each message's id and parser address, and keeps
    // only the wParam values.
    while (auto m = port.tryTake()) {
      EXPECT_EQ(m->msg, kPMTParserMessage);
      EXPECT_EQ(m->lParam, reinterpret_cast<intptr_t>(&parser));
      out.push_back(m->wParam);
    }
    return out;
  }
};

// Video on the PCR PID 201, audio on 101 tagged deu, and a private stream on 102 with the AC-3
// descriptor and deu.
inline const std::vector<ES> kTwoAudios = {{0x02, 201, {}}, {0x03, 101, Lang("deu")}, {0x06, 102, Concat({kAC3, Lang("deu")})}};

}  // namespace vantoro::ts::test
