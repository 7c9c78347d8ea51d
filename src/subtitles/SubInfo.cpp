/*
 * Reads the subtitle streams of one service out of its PMT. TSubInfo feeds packets of the PMT PID
 * to a CRC-checked section collector whose handler, on a new section version, builds the list with
 * SubtitleEntriesOf and swaps it in under mutex_ only when it differs, raising changed_ for
 * PushPacket to return. SubtitleEntriesOf walks the elementary streams: stream type 0x90 gives a
 * Blu-ray entry when the program carries an HDMV registration, and private-data streams give one
 * entry per DVB subtitling record and per teletext subtitle page record.
 */
#include "subtitles/SubInfo.h"

#include "ts/DescriptorLoop.h"

namespace vantoro::subtitles {

namespace {

constexpr uint8_t kTeletextDescriptor = 0x56;
constexpr uint8_t kSubtitlingDescriptor = 0x59;
constexpr uint8_t kRegistrationDescriptor = 0x05;
constexpr uint8_t kPrivateData = 0x06;
constexpr uint8_t kPresentationGraphics = 0x90;
constexpr uint8_t kTeletextSubtitlePage = 2;
constexpr uint8_t kTeletextHearingImpairedPage = 5;

// Appends or replaces the entry with the same PID and key.
void Add(std::vector<TSubInfoEntry>& list, const TSubInfoEntry& e) {
  for (TSubInfoEntry& old : list)
    if (old.PID == e.PID && old.key == e.key && old.kind == e.kind) {
      old = e;
      return;
    }
  list.push_back(e);
}

}  // namespace

std::string TSubInfoEntry::Language() const {
  std::string s;
  // Only printable ASCII other than space is kept, so zero bytes or padding give an empty string.
  for (char c : language)
    if (c > ' ' && c < 0x7F) s += c;
  return s;
}

std::string TSubInfoEntry::Label() const {
  // Without a usable language the label begins with "und".
  std::string s = Language().empty() ? "und" : Language();
  switch (kind) {
    case kSubEntryTeletext:
      return s + " " + std::to_string(key) + (type == kTeletextHearingImpairedPage ? " (teletext, hearing impaired)" : " (teletext)");
    case kSubEntryBluRay: return s + " (Blu-ray)";
    default:
      return s + ((type >= 0x20 && type <= 0x25) ? " (DVB, hearing impaired)" : " (DVB)");
  }
}

std::vector<TSubInfoEntry> SubtitleEntriesOf(const ts::TPMTSection& pmt) {
  std::vector<TSubInfoEntry> list;
  bool bluRay = false;
  if (const auto reg = ts::TDescriptorLoop::Find(pmt.ProgramInfo(), kRegistrationDescriptor))
    bluRay = reg->data.size() == 4 && std::string(reg->data.begin(), reg->data.end()) == "HDMV";
  auto streams = pmt.Streams();
  for (ts::TPMTStream es; streams.Next(es);) {
    if (es.stream_type == kPresentationGraphics && bluRay) {
      TSubInfoEntry e;
      e.PID = es.elementary_PID;
      e.kind = kSubEntryBluRay;
      Add(list, e);
      continue;
    }
    if (es.stream_type != kPrivateData) continue;
    ts::TDescriptorLoop loop(es.ES_info);
    for (ts::TDescriptor d; loop.Next(d);) {
      if (d.descriptor_tag == kSubtitlingDescriptor) {
        // Each subtitling record is 8 bytes: language (3), subtitling_type, composition_page_id
        // (2), ancillary_page_id (2); a trailing partial record is skipped.
        for (size_t at = 0; at + 8 <= d.data.size(); at += 8) {
          const uint8_t* p = d.data.data() + at;
          TSubInfoEntry e;
          e.PID = es.elementary_PID;
          e.language = {static_cast<char>(p[0]), static_cast<char>(p[1]), static_cast<char>(p[2])};
          e.type = p[3];
          // Ancillary page above composition page: composition 0x0001 with ancillary 0x0002 gives
          // 0x00020001.
          e.key = uint32_t{static_cast<uint32_t>(p[6] << 8 | p[7])} << 16 | static_cast<uint32_t>(p[4] << 8 | p[5]);
          e.kind = kSubEntryDVB;
          Add(list, e);
        }
      } else if (d.descriptor_tag == kTeletextDescriptor) {
        // Teletext records are 5 bytes: language, then type (high five bits) with magazine (low
        // three), then the page as two BCD digits.
        for (size_t at = 0; at + 5 <= d.data.size(); at += 5) {
          const uint8_t* p = d.data.data() + at;
          const uint8_t type = p[3] >> 3;
          if (type != kTeletextSubtitlePage && type != kTeletextHearingImpairedPage) continue;
          // Magazine 0 means 8, so keys run 100–899: magazine bits 0 with page byte 0x88 give 888.
          const int magazine = (p[3] & 7) == 0 ? 8 : p[3] & 7;
          const int tens = p[4] >> 4, units = p[4] & 15;
          // Pages with a digit above 9 are skipped.
          if (tens > 9 || units > 9) continue;
          TSubInfoEntry e;
          e.PID = es.elementary_PID;
          e.language = {static_cast<char>(p[0]), static_cast<char>(p[1]), static_cast<char>(p[2])};
          e.type = type;
          e.key = static_cast<uint32_t>(magazine * 100 + tens * 10 + units);
          e.kind = kSubEntryTeletext;
          Add(list, e);
        }
      }
    }
  }
  return list;
}

TSubInfo::TSubInfo(uint16_t pmtPid, uint16_t serviceId) : pmt_(pmtPid, serviceId) {
  pmt_.SetCRCCheck(true);
  pmt_.SetSectionHandler([this](ts::TSISection& s) {
    // Only a new section version rebuilds the list.
    if (!s.IsNewVersion()) return false;
    s.MarkHandled();
    auto list = SubtitleEntriesOf(pmt_);
    std::lock_guard lock(mutex_);
    // An unchanged list leaves changed_ false, so a new PMT version with the same subtitles
    // reports nothing.
    if (list != entries_) {
      entries_ = std::move(list);
      changed_ = true;
    }
    return false;
  });
}

void TSubInfo::Start(uint16_t pmtPid, uint16_t serviceId) {
  // The collector is reset before it is pointed at the new PID and service.
  pmt_.Reset();
  pmt_.SetPID(pmtPid);
  pmt_.SetServiceID(serviceId);
  std::lock_guard lock(mutex_);
  entries_.clear();
}

bool TSubInfo::PushPacket(std::span<const uint8_t> packet) {
  if (packet.size() != ts::kTSPacketSize || ts::PacketPID(packet.data()) != pmt_.PID()) return false;
  // changed_ is cleared per packet and set by the handler inside pmt_.PushPacket, so the result
  // covers only this packet.
  changed_ = false;
  pmt_.PushPacket(packet);
  return changed_;
}

std::vector<TSubInfoEntry> TSubInfo::Entries() const {
  std::lock_guard lock(mutex_);
  // A copy, so callers on other threads hold the lock only while copying.
  return entries_;
}

}  // namespace vantoro::subtitles
