/*
 * Works out the services of a transport stream from two bounded passes over its packets.
 * SettlePacketSize fixes the packet stride, then PacketLoop hands each synced packet to
 * FirstPassPacket, which keeps one TScanState per PID through StateFor. Classify gives a PID
 * either a section assembler for PAT, PMT or SDT, whose handlers fill slots_, programs_ and
 * sdtNames_, or a PES class whose payload goes to GatherPES. If that pass found elements,
 * TailPassPacket takes the PTS of unit starts in the last window. BuildServices then joins PAT
 * slots, first PMTs and SDT names with the scanned elements, and groups elements no PMT claimed
 * into "Unknown" services.
 */
#include "ts/TSReader.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/ByteReader.h"
#include "si/CharUtils.h"
#include "ts/DescriptorLoop.h"
#include "ts/MpgInfo.h"
#include "ts/PacketFields.h"
#include "ts/PATSection.h"
#include "ts/PMTSection.h"
#include "ts/SDTSection.h"
#include "ts/StreamTypes.h"

namespace vantoro::ts {

namespace {

constexpr uint8_t kContentUnknown = 255;
constexpr uint8_t kContentPAT = 0x00;
constexpr uint8_t kContentPMT = 0x02;
constexpr uint8_t kContentSDT = 0x42;
// A tail PES header needs 14 bytes in the 188-byte packet. With 192-byte
// packets the bytes behind 188 are the next packet's prefix, so the limit is
// the same for both sizes.
constexpr size_t kTailHeaderLimit = kTSPacketSize - 14;
// "Unknown" streams whose first PTS lie within 2 seconds belong together.
constexpr int64_t kUnknownGroupTicks = 180000;

// Distance of two PTS on the wrapping clock: the difference is brought into 0..kPTSWrap-1 and the
// shorter way round wins. For a = 5 and b = kPTSWrap - 5, a - b is 10 - kPTSWrap, which % leaves
// negative; adding kPTSWrap gives 10, and min(10, kPTSWrap - 10) is 10, so values on both sides of
// the wrap count as close.
int64_t PTSDistance(int64_t a, int64_t b) {
  int64_t d = (a - b) % kPTSWrap;
  if (d < 0) d += kPTSWrap;
  return std::min(d, kPTSWrap - d);
}

// Private data (PES packets of stream_type 0x06) whose descriptors name no
// content: the payload may still show a kind.
constexpr uint8_t kPrivateDataStreamType = 0x06;

// Data shorter than three bytes is ignored, and once any of the three characters is set later
// descriptors leave it alone, so the first code the PMT gives an element wins.
void SetLanguageOnce(std::array<char, 3>& language, std::span<const uint8_t> code) {
  if (code.size() < 3 || language[0] || language[1] || language[2]) return;
  for (size_t i = 0; i < 3; ++i) language[i] = static_cast<char>(code[i]);
}

// Provider and first service name of a multilingual service name
// descriptor (0x5D).
struct TNames {
  std::span<const uint8_t> provider;
  std::span<const uint8_t> name;
};
// Skips the first entry's three-byte language code, then reads the length-prefixed provider name
// and service name, so only the first language entry is used. If a length runs past the data,
// r.ok() fails and both spans come back empty.
TNames MultilingualServiceNames(std::span<const uint8_t> data) {
  core::ByteReader r(data);
  r.skip(3);
  const auto provider = r.bytes(r.u8());
  const auto name = r.bytes(r.u8());
  return r.ok() ? TNames{provider, name} : TNames{};
}

}  // namespace

// The content kind of a PID is 255 until known, the table id for sections,
// the PES class otherwise.
struct TTSReader::TScanState : TPESScan {
  // Starts unknown so that the first unit start of the PID goes through Classify.
  TScanState() { content = kContentUnknown; }
  TContinuity continuity{false};  // a jump counts as a gap
  // Set once the PID needs no more packets: its section handler finished, GatherPES answered true,
  // or Classify met a stream_id it ignores; FirstPassPacket then returns at once.
  bool done = false;
  // Set when a unit start failed the section header test, so later unit starts of the PID are
  // tried only as PES starts.
  bool notSection = false;
  // The PAT, PMT or SDT assembler chosen by Classify; while set, every packet of the PID goes to
  // it instead of the PES path.
  std::unique_ptr<TSISection> section;
};

// One program listed in the PAT: its program_number and the PID of its PMT.
struct TTSReader::TSlot {
  uint16_t serviceId = 0;
  uint16_t pmtPid = 0;
};

// What the first PMT of a program gave: its PCR PID and the elementary streams with the kind and
// language read from stream_type and descriptors.
struct TTSReader::TProgram {
  uint16_t pcrPid = kUnknownServicePID;
  std::vector<TElement> elements;
};

namespace {

// PMTs are kept by program number and PID, so one met before the PAT still
// counts.
uint32_t ProgramKey(uint16_t serviceId, uint16_t pmtPid) { return uint32_t{serviceId} << 16 | pmtPid; }
// Caps programs_ at twice the PAT slot limit; PMTs are kept even without a matching slot, so this
// bounds what a stream full of PMTs can store.
constexpr size_t kMaxPrograms = 2 * kMaxReaderServices;

}  // namespace

// Only the extension decides here; SettlePacketSize may still overrule it from the data.
size_t PacketSizeForFile(const std::filesystem::path& fileName) {
  const std::string ext = LowerCaseExtension(fileName);
  return (ext == ".m2ts" || ext == ".mts") ? 192 : 188;
}

// The analysis runs only if Open succeeds.
TTSReader::TTSReader(const std::filesystem::path& fileName)
    : TMPEG2Reader(kModeTS), packetSize_(PacketSizeForFile(fileName)) {
  if (Open(fileName)) Analyse();
}

// Any packetSize other than 192 is taken as 188.
TTSReader::TTSReader(ReadFn read, uint64_t size, size_t packetSize)
    : TMPEG2Reader(kModeTS), packetSize_(packetSize == 192 ? 192 : 188) {
  UseSource(std::move(read), size);
  Analyse();
}

TTSReader::~TTSReader() = default;

// The extension names the packet size, but files get renamed: when the data
// shows a run of sync bytes only at the other size, the data decides.
size_t TTSReader::SettlePacketSize() const {
  // Reads six 192-byte slots, enough for five sync bytes at either stride from any start below the
  // stride. The size named first wins when it shows a run, the other only when it alone shows one,
  // and a file too short for five packets keeps the extension's size. Example: 192-byte packets
  // with a four-byte prefix fail at stride 188, but at 192 show 0x47 at offsets 4, 196, 388, 580
  // and 772.
  constexpr size_t kRun = 5;
  std::vector<uint8_t> head(192 * (kRun + 1));
  const size_t got = Read(0, head.data(), head.size());
  const auto syncRun = [&](size_t stride) {
    for (size_t start = 0; start < stride; ++start) {
      size_t k = 0;
      while (k < kRun && start + k * stride < got && head[start + k * stride] == kSyncByte) ++k;
      if (k == kRun) return true;
    }
    return false;
  };
  if (syncRun(packetSize_)) return packetSize_;
  const size_t other = packetSize_ == 192 ? kTSPacketSize : 192;
  return syncRun(other) ? other : packetSize_;
}

void TTSReader::Analyse() {
  // The size must be settled before any pass, since the PacketLoop stride and the tail start both
  // depend on it.
  packetSize_ = SettlePacketSize();
  // One flag per possible section_number, set by ParsePAT.
  patSectionsSeen_.assign(256, 0);
  PacketLoop(0, [this](const uint8_t* p) { FirstPassPacket(p); });
  // Without an element from the first pass there is nothing to take a last PTS or a frame rate
  // for.
  if (!Elements().empty()) {
    const uint64_t packets = fileSize_ / packetSize_;
    // The tail pass starts a whole window of packets before the end, at a multiple of the packet
    // size, and PacketLoop resyncs if that offset misses a sync byte. A file with no more packets
    // than a window is read again from 0.
    const uint64_t start = packets > kReaderWindowPackets ? (packets - kReaderWindowPackets) * packetSize_ : 0;
    PacketLoop(start, [this](const uint8_t* p) { TailPassPacket(p); });
    MeasureFrameRates();
  }
  BuildServices();
  // FailureCode is asked only when no service came out.
  if (services_.empty()) error_ = FailureCode();
}

// The checks run from the last stage back: elements found, then any PAT slot, then any slot whose
// PMT was kept. So kReaderNoPAT means no slot at all, and kReaderNoPMT means slots but none with
// its PMT.
uint8_t TTSReader::FailureCode() const {
  // Stream payload without a PAT still gives "Unknown" services, so an
  // empty result with streams means none of them was recognised.
  if (!Elements().empty()) return kReaderNoStreams;
  if (slots_.empty()) return kReaderNoPAT;
  // A PMT counts only when it was kept under the same program number and PID the PAT gave.
  const bool anyPMT = std::any_of(slots_.begin(), slots_.end(), [this](const TSlot& s) {
    return programs_.count(ProgramKey(s.serviceId, s.pmtPid)) != 0;
  });
  return anyPMT ? kReaderNoStreams : kReaderNoPMT;
}

// Works through a buffer of 100 packet slots that is refilled each round, with unconsumed bytes
// moved to its front. handed counts handler calls across rounds, so at most kReaderWindowPackets
// packets are handed from any offset. The pointer given to the handler points into buf and is
// valid only during the call.
void TTSReader::PacketLoop(uint64_t offset, const std::function<void(const uint8_t*)>& handler) {
  const size_t ps = packetSize_;
  std::vector<uint8_t> buf(ps * 100);
  size_t have = 0;
  size_t handed = 0;
  bool end = false;
  while (!end && handed < kReaderWindowPackets) {
    const size_t got = Read(offset, buf.data() + have, buf.size() - have);
    offset += got;
    have += got;
    // A read that returns nothing also ends the loop, so a source shorter than fileSize_ cannot
    // make it spin.
    end = got == 0 || offset >= fileSize_;
    // At the end a last packet needs only its 188 bytes, not a whole
    // 192-byte slot.
    const size_t need = end ? kTSPacketSize : ps;
    size_t pos = 0;
    while (pos + need <= have && handed < kReaderWindowPackets) {
      // Lost sync: looks for a 0x47 that has another 0x47 one packet later, so a lone 0x47 inside
      // payload is not taken as a start. If none is found in the bytes held, the round stops and
      // the unscanned tail from pos on is kept for the next read.
      if (buf[pos] != kSyncByte) {
        bool found = false;
        for (; pos + ps < have; ++pos) {
          if (buf[pos] == kSyncByte && buf[pos + ps] == kSyncByte) {
            found = true;
            break;
          }
        }
        if (!found) break;
      }
      handler(&buf[pos]);
      ++handed;
      pos += ps;
    }
    // pos can run past have when the last packet was 188 bytes in a 192-byte stride; clamping
    // keeps the size_t length of the memmove from wrapping.
    pos = std::min(pos, have);
    std::memmove(buf.data(), buf.data() + pos, have - pos);
    have -= pos;
    if (got == 0) break;
  }
}

// stateIndex_ holds index + 1 so that 0 means no state yet, and a 13-bit PID always fits its 8192
// entries. States live behind unique_ptr, so references handed out earlier stay valid when states_
// grows.
TTSReader::TScanState& TTSReader::StateFor(uint16_t pid) {
  int16_t& index = stateIndex_[pid];
  if (index == 0) {
    states_.push_back(std::make_unique<TScanState>());
    states_.back()->key = pid;
    states_.back()->pid = pid;
    index = static_cast<int16_t>(states_.size());
  }
  return *states_[static_cast<size_t>(index - 1)];
}

void TTSReader::FirstPassPacket(const uint8_t* p) {
  const TTSPacket packet(p);
  // Errored, scrambled and payload-less packets carry nothing the scan can read.
  if (packet.transport_error_indicator() || packet.Scrambled() || !packet.HasPayload()) return;
  const size_t offset = packet.PayloadOffset();
  // An adaptation field that fills the packet leaves no payload.
  if (offset >= kTSPacketSize) return;
  const uint16_t pid = packet.PID();
  const bool unitStart = packet.payload_unit_start_indicator();
  TScanState& s = StateFor(pid);
  if (s.done) return;

  // A unit start of a still-unknown PID goes through Classify; when it is rejected the packet is
  // dropped, and the PID stays unknown for its next unit start unless Classify marked it done.
  if (unitStart && s.content == kContentUnknown && !Classify(s, p, offset)) return;
  if (s.section) {
    // The assembler keeps its own continuity and pointer_field checks.
    s.section->PushPacket(std::span<const uint8_t>(p, kTSPacketSize));
    s.done = s.section->Done();
    return;
  }

  bool duplicate = false;
  // Continuity is tracked for every packet on the PES path, even while the PID is still unknown,
  // so the counter is current by the time its content is known.
  const bool discontinuity = !s.continuity.Follows(packet, &duplicate);
  // A repeated packet would otherwise put its payload in twice.
  if (duplicate) return;
  if (s.content == kContentUnknown) return;
  // The PID is finished once GatherPES answers true.
  s.done = GatherPES(s, p + offset, kTSPacketSize - offset, unitStart, discontinuity);
}

// Decides what a PID carries from a unit start and prepares its state; false leaves this packet
// unused.
bool TTSReader::Classify(TScanState& s, const uint8_t* p, size_t offset) {
  const uint16_t pid = s.key;
  // A PES start code prefix is tried before the section test. stream_id 0xBD and 0xFD are private,
  // 0xC0–0xDF audio and 0xE0–0xEF video; padding leaves the PID unknown to be tried again, and any
  // other stream_id marks it done.
  if (offset + 4 <= kTSPacketSize && p[offset] == 0 && p[offset + 1] == 0 && p[offset + 2] == 1) {
    const uint8_t id = p[offset + 3];
    if (id == 0xBD || id == 0xFD) {
      s.content = kContentPrivate;
    } else if (id >= 0xC0 && id <= 0xDF) {
      s.content = kContentAudio;
    } else if (id >= 0xE0 && id <= 0xEF) {
      s.content = kContentVideo;
    } else if (id == 0xBE) {
      return false;  // padding
    } else {
      s.done = true;
      return false;
    }
    return true;
  }
  if (s.notSection || offset >= kTSPacketSize) return false;
  // The first payload byte is pointer_field, and the section begins that many bytes after it: with
  // the payload at 4 and pointer_field 0, table_id is byte 5 of the packet.
  const size_t start = offset + 1 + size_t{p[offset]};
  if (start + 2 > kTSPacketSize) return false;
  const uint8_t tableId = p[start];
  const uint8_t flags = p[start + 1];
  // The byte after table_id must have section_syntax_indicator set and the two top bits of
  // section_length clear; anything else marks the PID as carrying no sections.
  if ((flags & 0x8C) != 0x80) {
    s.notSection = true;
    return false;
  }
  // The PAT handler passes on ParsePAT's answer, true once every section was seen; the PMT and SDT
  // handlers always answer false.
  if (pid == kPATPID && tableId == kPATTableId) {
    auto pat = std::make_unique<TPATSection>();
    pat->SetSectionHandler([this](TSISection& sec) { return ParsePAT(static_cast<TPATSection&>(sec)); });
    s.section = std::move(pat);
    s.content = kContentPAT;
  } else if (pid != kSDTPID) {
    // A PMT is accepted only on PIDs 16–8190, with the PMT table_id and a second byte that has the
    // syntax indicator 1, the following bit 0, both reserved bits 1 and the top length bits 0.
    if (pid < 16 || pid > 8190 || tableId != kPMTTableId || (flags & 0xFC) != 0xB0) {
      s.notSection = true;
      return false;
    }
    auto pmt = std::make_unique<TPMTSection>(pid);
    pmt->SetSectionHandler([this](TSISection& sec) {
      ParsePMT(static_cast<TPMTSection&>(sec));
      return false;
    });
    s.section = std::move(pmt);
    s.content = kContentPMT;
  } else if (tableId == kSDTActualTableId) {
    auto sdt = std::make_unique<TSDTSection>(false);
    sdt->SetSectionHandler([this](TSISection& sec) {
      ParseSDT(static_cast<TSDTSection&>(sec));
      return false;
    });
    s.section = std::move(sdt);
    s.content = kContentSDT;
  } else {
    return false;
  }
  // A damaged section would put wrong PIDs or names into the result; the
  // tables repeat, so a good copy follows.
  s.section->SetCRCCheck(true);
  return true;
}

// Reads only unit starts of elements from the first pass whose kind is at least
// kKindVideoUnrecognised, and hands each PTS found to NotePTS.
void TTSReader::TailPassPacket(const uint8_t* p) {
  const TTSPacket packet(p);
  if (!packet.payload_unit_start_indicator() || packet.transport_error_indicator() || !packet.HasPayload()) return;
  const uint16_t pid = packet.PID();
  // PIDs 0 and 1 are never looked up as elements.
  TElement* e = pid < 2 ? nullptr : FindElement(pid);
  if (!e || e->Kind < kKindVideoUnrecognised) return;
  const size_t offset = packet.PayloadOffset();
  if (offset > kTailHeaderLimit) return;
  const uint8_t* h = p + offset;
  if (!IsStartCodePrefix(h)) return;
  const int64_t pts = PTSFromPESHeader(h);
  if (pts != kPTSUnset) NotePTS(*e, pts);
}

// Adds each program of the section as a slot and answers whether every section of the table has
// now been seen.
bool TTSReader::ParsePAT(const TPATSection& pat) {
  const auto section = pat.Section();
  if (section.size() < 16) return false;
  for (size_t i = 0; i < pat.ProgramCount(); ++i) {
    const TPATProgram prog = pat.Program(i);
    // Skips program_number 0 (the PAT's network PID entry), 0xFFFF, and PMT PIDs of 0 or 8191 and
    // above.
    if (prog.program_number == 0 || prog.program_number == 0xFFFF || prog.PID == 0 || prog.PID >= 8191) continue;
    // A repeated section must not list its services twice.
    const bool known = std::any_of(slots_.begin(), slots_.end(), [&](const TSlot& s) {
      return s.serviceId == prog.program_number && s.pmtPid == prog.PID;
    });
    // Programs beyond kMaxReaderServices are dropped.
    if (known || slots_.size() >= kMaxReaderServices) continue;
    TSlot slot;
    slot.serviceId = prog.program_number;
    slot.pmtPid = prog.PID;
    slots_.push_back(std::move(slot));
  }
  // With last_section_number 1 and only section 0 seen, the check below finds flag 1 clear and
  // answers false; section 1 arriving later completes it.
  patSectionsSeen_[pat.SectionNumber()] = 1;
  // Done once every section 0..last_section_number was seen.
  for (size_t n = 0; n <= pat.LastSectionNumber(); ++n)
    if (!patSectionsSeen_[n]) return false;
  return true;
}

// Records, under program number and PMT PID, the PCR PID and each elementary stream whose kind can
// be told.
void TTSReader::ParsePMT(const TPMTSection& pmt) {
  // The first PMT of a program stands.
  const uint32_t key = ProgramKey(pmt.ProgramNumber(), pmt.PID());
  if (programs_.count(key) || programs_.size() >= kMaxPrograms) return;
  TProgram& program = programs_[key];
  program.pcrPid = pmt.PCRPID();
  // The ATSC answer is passed to CodecOfStream with each stream's type and ES_info.
  const bool atsc = IsATSCProgram(pmt.ProgramInfo());
  auto streams = pmt.Streams();
  for (TPMTStream es; streams.Next(es);) {
    if (es.elementary_PID <= 1 || es.elementary_PID >= 8191) continue;
    const bool privateType = es.stream_type == kPrivateDataStreamType;
    const TCodec codec = CodecOfStream(es.stream_type, es.ES_info, atsc);
    uint8_t kind = CodecInfo(codec).kind;
    // stream_type 0x06 whose descriptors name no codec is still kept, as private data.
    if (kind == kKindUnknown && privateType) kind = kKindPrivate;
    if (kind == kKindUnknown) continue;
    TElement e;
    e.PID = es.elementary_PID;
    e.Kind = kind;
    TDescriptorLoop descriptors(es.ES_info);
    for (TDescriptor d; descriptors.Next(d);) {
      switch (d.descriptor_tag) {
        // Registration descriptor: a private stream whose format identifier is HEVC is taken as
        // HEVC video.
        case 0x05:
          if (privateType && d.data.size() >= 4 &&
              std::string_view(reinterpret_cast<const char*>(d.data.data()), 4) == "HEVC")
            e.Kind = kKindHEVCVideo;
          break;
        // ISO 639 language descriptor: its first three bytes are the code.
        case 0x0A:
          SetLanguageOnce(e.Language, d.data);
          break;
        // Teletext and subtitling descriptors also begin with a language code; they are read only
        // on private streams.
        case 0x46:
        case 0x56:
        case 0x59:
          if (privateType) SetLanguageOnce(e.Language, d.data);
          break;
        default:
          break;
      }
    }
    program.elements.push_back(std::move(e));
  }
}

void TTSReader::ParseSDT(const TSDTSection& sdt) {
  // Names are kept by service id, so an SDT met before the PAT still names
  // its services.
  auto services = sdt.Services();
  for (TSDTService sv; services.Next(sv);) {
    // The first names a service id gets stand, and at most kMaxReaderServices ids are kept.
    if (sdtNames_.size() >= kMaxReaderServices || sdtNames_.count(sv.service_id)) continue;
    TServiceNames names;
    // The service descriptor is preferred; the multilingual one (0x5D) is used only when it is
    // missing.
    if (const auto d = TSDTSection::ServiceDescriptorOf(sv.descriptors)) {
      names.name = si::DecodeDvbName(d->service_name);
      names.provider = si::DecodeDvbName(d->service_provider_name);
    } else if (const auto m = TDescriptorLoop::Find(sv.descriptors, 0x5D)) {
      const TNames raw = MultilingualServiceNames(m->data);
      names.name = si::DecodeDvbName(raw.name);
      names.provider = si::DecodeDvbName(raw.provider);
    }
    // Services that yield no name are not stored, so a later SDT can still name them.
    if (!names.name.empty()) sdtNames_.emplace(sv.service_id, std::move(names));
  }
}

void TTSReader::BuildServices() {
  const std::vector<TElement>& elements = Elements();
  std::vector<bool> used(elements.size(), false);
  // Services follow PAT order; a slot without a kept PMT gives no service.
  for (const TSlot& slot : slots_) {
    const auto program = programs_.find(ProgramKey(slot.serviceId, slot.pmtPid));
    if (program == programs_.end()) continue;
    TService service;
    for (const TElement& listed : program->second.elements) {
      if (!FindElement(listed.PID)) continue;  // no payload of it in the window
      const size_t i = ElementIndex(listed.PID);
      used[i] = true;
      TElement e = elements[i];
      // A private stream type without a telling descriptor says nothing:
      // what the payload showed (AC-3, teletext, …) stands.
      if (listed.Kind > kKindVideoUnrecognised && listed.Kind != e.Kind) {
        e.Kind = listed.Kind;
        SetDefaultProperties(e, e.Kind);
      }
      // An element that still has no usable kind is marked used but left out, so it does not come
      // back as Unknown either.
      if (e.Kind <= kKindVideoUnrecognised) continue;
      // The language comes only from the PMT.
      e.Language = listed.Language;
      service.Elements.push_back(std::move(e));
    }
    // A program none of whose streams showed payload in the window gives no service.
    if (service.Elements.empty()) continue;
    service.ServiceID = slot.serviceId;
    service.PMTPID = slot.pmtPid;
    service.PCRPID = program->second.pcrPid;
    if (const auto named = sdtNames_.find(slot.serviceId); named != sdtNames_.end()) {
      service.Name = named->second.name;
      service.Provider = named->second.provider;
    } else {
      // Without an SDT name, service id 5 becomes "Service 5".
      service.Name = "Service " + std::to_string(slot.serviceId);
    }
    ComputeDurationAndByteRate(service, fileSize_);
    services_.push_back(std::move(service));
  }

  // Elements no PMT listed whose kind is at least kKindSubtitles are grouped into Unknown
  // services.
  std::vector<size_t> pending;
  for (size_t i = 0; i < elements.size(); ++i)
    if (!used[i] && elements[i].Kind >= kKindSubtitles) pending.push_back(i);
  // Each round the first pending element opens a service; a later one joins when its first PTS
  // lies within kUnknownGroupTicks of the last joined element's, and the rest wait for the next
  // round, so every round removes at least one. With first PTS 0, 90000 and 900000 the first two
  // share a service and the third gets its own. An element without a first PTS never joins, and
  // one that opens a service takes no others.
  while (!pending.empty()) {
    TService service;
    service.PMTPID = kUnknownServicePID;
    service.PCRPID = kUnknownServicePID;
    service.Name = "Unknown";
    std::vector<size_t> rest;
    int64_t lastFirst = kPTSUnset;
    for (size_t i : pending) {
      const TElement& e = elements[i];
      const bool near = lastFirst != kPTSUnset && e.FirstPTS != kPTSUnset &&
                        PTSDistance(e.FirstPTS, lastFirst) <= kUnknownGroupTicks;
      if (service.Elements.empty() || near) {
        service.Elements.push_back(e);
        lastFirst = e.FirstPTS;
      } else {
        rest.push_back(i);
      }
    }
    ComputeDurationAndByteRate(service, fileSize_);
    services_.push_back(std::move(service));
    pending = std::move(rest);
  }
}

}  // namespace vantoro::ts
