/*
 * Turns the PAT, PMT and SDT of a tuned service into a TPMTInfo summary and a CA PMT. TPMTParser
 * routes each packet by PID to a section collector; OnPAT settles the service and its PMT PID,
 * OnSDT follows the network ID, and OnPMT copies the section under spareMutex_, parses it into
 * info_ and posts to the owner. While a post is unanswered the handlers decline new sections.
 * BuildCAPMT rewrites a PMT section's CA descriptors into the CA PMT layout.
 */
#include "ts/PMTParser.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/ByteReader.h"
#include "ts/DescriptorLoop.h"

namespace vantoro::ts {

namespace {

using channels::IsValidPID;

constexpr uint16_t kNullPID = kNullPacketPID;
constexpr uint16_t kSDTPIDValue = kSDTPID;

// Descriptor tags the PMT parser looks at.
constexpr uint8_t kRegistrationTag = 0x05;
constexpr uint8_t kCATag = 0x09;
constexpr uint8_t kISO639Tag = 0x0A;
constexpr uint8_t kCarouselIdentifierTag = 0x13;
constexpr uint8_t kVBITeletextTag = 0x46;
constexpr uint8_t kStreamIdentifierTag = 0x52;
constexpr uint8_t kTeletextTag = 0x56;
constexpr uint8_t kSubtitlingTag = 0x59;
constexpr uint8_t kPrivateDataSpecifierTag = 0x5F;
constexpr uint8_t kAC3Tag = 0x6A;
constexpr uint8_t kAncillaryDataTag = 0x6B;
constexpr uint8_t kEnhancedAC3Tag = 0x7A;
constexpr uint8_t kDTSTag = 0x7B;
constexpr uint8_t kApplicationSignallingTag = 0x6F;
constexpr uint8_t kATSCAC3Tag = 0x81;
constexpr uint8_t kATSCEAC3Tag = 0xCC;
constexpr uint8_t kFreesatDataTag = 0xD1;

constexpr uint8_t kARIBCaptionComponentTag = 0x30;
constexpr uint8_t kRDSViaUECP = 0x40;

bool IsFourCC(std::span<const uint8_t> data, const char* cc) {
  return data.size() >= 4 && std::memcmp(data.data(), cc, 4) == 0;
}

constexpr uint8_t kPrivateDataStreamType = 0x06;

// Parse considers only stream types found in the stream-type table.
bool IsTakenStreamType(uint8_t t) { return FindStreamType(t) != nullptr; }

TCodec CodecOfType(uint8_t t) {
  const TStreamTypeInfo* info = FindStreamType(t);
  return info ? info->codec : TCodec::None;
}

// Private data counts as audio here so that a language can name a track its descriptors added.
bool IsAudioStreamType(uint8_t t) { return t == kPrivateDataStreamType || IsAudioCodec(CodecOfType(t)); }

bool IsATSCAudioType(uint8_t t) { return t == 0x81 || t == 0x87; }

bool HasLanguage(const TLanguage& l) { return l[0] != 0 || l[1] != 0 || l[2] != 0; }

TLanguage LanguageOf(std::span<const uint8_t> data) {
  TLanguage l{};
  if (data.size() >= 3)
    for (size_t i = 0; i < 3; ++i) l[i] = static_cast<char>(data[i]);
  return l;
}

// The whole descriptor (tag and length included) of a loop entry.
std::span<const uint8_t> WholeDescriptor(const TDescriptor& d) {
  // Assumes the tag and length bytes sit directly before d.data in the same buffer.
  return {d.data.data() - 2, d.data.size() + 2};
}

}  // namespace

// --- TPMTInfo ---

int TPMTInfo::AddAudio(uint16_t pid, uint8_t type) {
  const auto n = static_cast<size_t>(AudioCount);
  // A PID already listed gives -1, so a stream matched by several descriptors is added once, with
  // the type of its first match.
  for (size_t i = 0; i < n; ++i)
    if (AudioPIDs[i] == pid) return -1;
  if (n >= kMaxPMTStreams) return -1;
  // Compared with the previous track only; the flag stays until the next Parse clears it.
  if (n > 0 && AudioTypes[n - 1] != type) Flags |= kPMTAudioTypesDiffer;
  AudioPIDs[n] = pid;
  AudioTypes[n] = type;
  AudioLanguages[n] = {};
  AudioRDS[n] = 0;
  ++AudioCount;
  return static_cast<int>(n);
}

int TPMTInfo::AddSubtitle(uint16_t pid, int32_t type, std::span<const uint8_t> descriptor) {
  const auto n = static_cast<size_t>(SubtitleCount);
  for (size_t i = 0; i < n; ++i)
    if (SubtitlePIDs[i] == pid) return -1;
  if (n >= kMaxPMTStreams) return -1;
  SubtitlePIDs[n] = pid;
  SubtitleTypes[n] = type;
  // A descriptor of three or more bytes gives its first three as the language.
  SubtitleLanguages[n] = descriptor.size() > 2 ? LanguageOf(descriptor) : TLanguage{};
  ++SubtitleCount;
  return static_cast<int>(n);
}

void TPMTInfo::AddDataPID(uint16_t pid) {
  const auto n = static_cast<size_t>(DataPIDCount);
  for (size_t i = 0; i < n; ++i)
    if (DataPIDs[i] == pid) return;
  if (n >= kMaxPMTStreams) return;
  DataPIDs[n] = pid;
  ++DataPIDCount;
}

void TPMTInfo::Parse(const TPMTSection& section, uint8_t mode) {
  // Counts and PIDs start over, but only the scrambled and differs flags are cleared; the
  // has-audio and has-video bits are settled at the end.
  AudioCount = SubtitleCount = DataPIDCount = 0;
  VideoPID = TeletextPID = 0;
  VideoType = 0;
  AITPID = FreesatPID = 0;
  Flags &= static_cast<uint8_t>(~(kPMTScrambled | kPMTLanguagesDiffer | kPMTAudioTypesDiffer));
  PCRPID = section.PCRPID();

  TDescriptorLoop programInfo(section.ProgramInfo());
  for (TDescriptor d; programInfo.Next(d);) {
    // A GA94 registration switches this parse to ATSC, whatever mode the caller passed.
    if (d.descriptor_tag == kRegistrationTag && d.data.size() == 4 && IsFourCC(d.data, "GA94"))
      mode = kDeliveryATSC;
    else if (d.descriptor_tag == kCATag)
      Flags |= kPMTScrambled;
  }

  auto streams = section.Streams();
  for (TPMTStream es; streams.Next(es);) {
    const uint8_t type = es.stream_type;
    const uint16_t pid = es.elementary_PID;
    // Unlisted stream types, PID 0 and PIDs at or above the null packet PID are skipped along with
    // their descriptors.
    if (!IsTakenStreamType(type) || pid == 0 || pid >= kNullPID) continue;
    // Lets the later steps tell whether this stream added an audio track.
    const int audioBefore = AudioCount;
    const TStreamTypeInfo* streamType = FindStreamType(type);
    const TCodec codec = streamType ? streamType->codec : TCodec::None;
    if (IsVideoCodec(codec)) {
      // The first video stream is the service's; its type goes into the
      // record's high nibble.
      const uint8_t videoType = codec == TCodec::H264 ? kVideoH264 : codec == TCodec::HEVC ? kVideoHEVC : kVideoMPEG2;
      if (VideoPID == 0) VideoPID = pid, VideoType = static_cast<uint8_t>(videoType << 4);
    } else if (IsAudioCodec(codec)) {
      // AC-3 by stream type alone only where ATSC defines it; elsewhere its
      // descriptors below decide. The DTS types are SCTE's in ATSC streams.
      const bool atsc = mode == kDeliveryATSC;
      // An ATSC audio type under other delivery adds nothing here; its descriptors below may still
      // add it as AC-3.
      if ((!IsATSCAudioType(type) || atsc) && !(streamType->dvbOnly && atsc)) AddAudio(pid, CodecInfo(codec).audioType);
    }

    TLanguage language{};
    bool freesat = false;
    TDescriptorLoop loop(es.ES_info);
    for (TDescriptor d; loop.Next(d);) {
      const auto data = d.data;
      switch (d.descriptor_tag) {
        case kRegistrationTag:
          if (IsATSCAudioType(type) && (IsFourCC(data, "AC-3") || IsFourCC(data, "EAC3")))
            AddAudio(pid, kAudioAC3);
          else if (type == kPrivateDataStreamType && IsFourCC(data, "BSSD"))
            AddAudio(pid, kAudioSMPTE302M);
          break;
        case kCATag:
          if (type != 0x05) Flags |= kPMTScrambled;
          break;
        case kISO639Tag:
          if (data.size() >= 3) {
            language = LanguageOf(data);
            // For ATSC audio types the language descriptor alone adds the stream as AC-3.
            if (IsATSCAudioType(type)) AddAudio(pid, kAudioAC3);
          }
          break;
        case kCarouselIdentifierTag:
          if (type >= 0x0B && type <= 0x0D) AddDataPID(pid);
          break;
        case kVBITeletextTag:
        case kTeletextTag:
          // Only the first teletext stream of the PMT is kept, and only its descriptor reaches the
          // hook.
          if (type == kPrivateDataStreamType && TeletextPID == 0) {
            TeletextPID = pid;
            // A language from an ISO 639 descriptor read earlier in this loop wins over the
            // teletext one.
            if (data.size() > 2 && !HasLanguage(language)) language = LanguageOf(data);
            // TPMTParser's hook copies this whole descriptor into teletextDescr_.
            section.CallTeletextDescriptorHook(WholeDescriptor(d));
          }
          break;
        case kStreamIdentifierTag:
          if (type == kPrivateDataStreamType && !data.empty() && data[0] == kARIBCaptionComponentTag)
            AddSubtitle(pid, kSubtitleARIB, data);
          else if (type == 0x0B)
            AddDataPID(pid);
          break;
        case kSubtitlingTag:
          if (type == kPrivateDataStreamType) AddSubtitle(pid, kSubtitleDVB, data);
          break;
        case kPrivateDataSpecifierTag:
          // Holds for the later descriptors of this stream only, so a Freesat data descriptor
          // counts only after the specifier.
          if (type == 0x05 && IsFourCC(data, "FSAT")) freesat = true;
          break;
        case kAC3Tag:
        case kEnhancedAC3Tag:
          if (type == kPrivateDataStreamType || IsATSCAudioType(type)) AddAudio(pid, kAudioAC3);
          break;
        case kDTSTag:
          if (type == kPrivateDataStreamType) AddAudio(pid, kAudioDTS);
          break;
        case kAncillaryDataTag:
          // Only an audio this stream added: a refused duplicate must not mark an earlier track.
          if ((type == 0x03 || type == 0x04) && !data.empty() && (data[0] & kRDSViaUECP) && AudioCount > audioBefore)
            AudioRDS[static_cast<size_t>(AudioCount - 1)] = 1;
          break;
        case kApplicationSignallingTag:
          if (type == 0x05) AITPID = pid;
          break;
        case kATSCAC3Tag:
          if (IsATSCAudioType(type) && data.size() > 2) AddAudio(pid, kAudioAC3);
          break;
        case kATSCEAC3Tag:
          if (type == 0x87 && data.size() > 1) AddAudio(pid, kAudioAC3);
          break;
        case kFreesatDataTag:
          if (freesat && data.size() == 1 && data[0] == 1 && FreesatPID == 0) FreesatPID = pid;
          break;
        default:
          break;
      }
    }

    // The language belongs to an audio of this stream only: a teletext or
    // subtitle stream must not rename the audio before it.
    if (IsAudioStreamType(type) && HasLanguage(language) && AudioCount > audioBefore) {
      const auto last = static_cast<size_t>(AudioCount - 1);
      if (!HasLanguage(AudioLanguages[last])) {
        AudioLanguages[last] = language;
        // The new language is compared with each earlier track that has one; any mismatch raises
        // kPMTLanguagesDiffer.
        for (size_t i = 0; i < last; ++i)
          if (HasLanguage(AudioLanguages[i]) && AudioLanguages[i] != language) Flags |= kPMTLanguagesDiffer;
      }
    }
  }

  // Each bit is cleared only when the other kind was found, so a PMT listing neither leaves both
  // as they were.
  if (AudioCount > 0) Flags |= kPMTHasAudio;
  else if (VideoPID != 0) Flags &= static_cast<uint8_t>(~kPMTHasAudio);
  if (VideoPID != 0) Flags |= kPMTHasVideo;
  else if (AudioCount > 0) Flags &= static_cast<uint8_t>(~kPMTHasVideo);
}

// --- CA PMT ---

size_t BuildCAPMT(std::span<const uint8_t> pmtSection, std::span<uint8_t> out, bool excludeESLevelCA) {
  // Returns the bytes written, or 0 when the input is not a whole PMT section or the writer fails.
  if (out.empty() || pmtSection.size() < kMinSectionLength || pmtSection[0] != kPMTTableId) return 0;
  // Bytes behind the section (stuffing, a next section) are not part of it.
  const size_t total = (ReadU16BE(&pmtSection[1]) & 0x0FFF) + size_t{3};
  if (total < kMinSectionLength || total > pmtSection.size()) return 0;
  pmtSection = pmtSection.first(total);
  // A view of the section for its loops; the section itself is not kept.
  core::ByteReader header(pmtSection);
  header.skip(3);
  const uint16_t programNumber = header.u16be();
  const uint8_t versionByte = header.u8();
  header.skip(4);  // section numbers, PCR_PID
  const size_t programInfoLength = header.u16be() & 0x0FFF;
  // The last four bytes are the CRC, which the CA PMT does not carry.
  const size_t bodyEnd = pmtSection.size() - 4;
  if (!header.ok() || header.position() + programInfoLength > bodyEnd) return 0;
  const auto programInfo = pmtSection.subspan(header.position(), programInfoLength);
  const auto streamLoop =
      pmtSection.subspan(header.position() + programInfoLength, bodyEnd - header.position() - programInfoLength);

  core::ByteWriter w(out);
  w.u8(3);  // ca_pmt_list_management: only
  w.u16be(programNumber);
  w.u8(versionByte);

  // Writes the CA descriptors of a loop behind a cmd_id, with the 12-bit
  // length in front; no descriptors give length 0 and no cmd_id.
  const auto writeCA = [&w](std::span<const uint8_t> loop) {
    // Two passes: the first sizes the CA descriptors so their length can be written before them.
    size_t length = 0;
    TDescriptorLoop count(loop);
    for (TDescriptor d; count.Next(d);)
      if (d.descriptor_tag == kCATag) length += d.data.size() + 2;
    if (length == 0) {
      w.u16be(0xF000);
      return;
    }
    // Example: one CA descriptor with 4 data bytes gives 6 + 1 = 7, written as 0xF007.
    ++length;  // ca_pmt_cmd_id
    w.u16be(static_cast<uint16_t>(0xF000 | (length & 0x0FFF)));
    w.u8(1);  // ok_descrambling
    TDescriptorLoop copy(loop);
    for (TDescriptor d; copy.Next(d);)
      if (d.descriptor_tag == kCATag) w.bytes(WholeDescriptor(d));
  };

  writeCA(programInfo);
  // With excludeESLevelCA, CA descriptors at program level empty every elementary loop below.
  const bool programLevelCA = TDescriptorLoop::Find(programInfo, kCATag).has_value();

  TPMTStreamLoop streams(streamLoop);
  for (TPMTStream es; streams.Next(es);) {
    switch (es.stream_type) {
      // Streams of any other type are left out of the CA PMT entirely.
      case 0x01: case 0x02: case 0x03: case 0x04: case 0x06: case 0x0F:
      case 0x11: case 0x1B: case 0x24: case 0x81:
        break;
      default:
        continue;
    }
    w.u8(es.stream_type);
    w.u8(static_cast<uint8_t>(0xE0 | es.elementary_PID >> 8));
    w.u8(static_cast<uint8_t>(es.elementary_PID));
    writeCA(excludeESLevelCA && programLevelCA ? std::span<const uint8_t>{} : es.ES_info);
  }
  return w.ok() ? w.position() : 0;
}

// --- TPMTParser ---

TPMTParser::TPMTParser(core::MessagePort* owner)
    : owner_(owner), pmt_(kNullPID, kAnyService), sdt_(false), spare_(kNullPID, kAnyService) {
  // A damaged section would put wrong PIDs into the channel list; the next
  // repetition brings a good copy.
  pat_.SetCRCCheck(true);
  pmt_.SetCRCCheck(true);
  sdt_.SetCRCCheck(true);
  pat_.SetSectionHandler([this](TSISection& s) { return OnPAT(s); });
  pmt_.SetSectionHandler([this](TSISection& s) { return OnPMT(s); });
  sdt_.SetSectionHandler([this](TSISection& s) { return OnSDT(s); });
  // OnPMT clears teletextDescr_ before Parse, so the hook refills it from that PMT only.
  pmt_.SetTeletextDescriptorHook(
      [this](std::span<const uint8_t> d) { teletextDescr_.assign(d.begin(), d.end()); });
}

void TPMTParser::Reset() {
  // Leaves owner_ and the service identity alone; Start sets the latter.
  info_ = TPMTInfo{};
  pat_.Reset();
  pmt_.Reset();
  sdt_.Reset();
  pmtParsed_ = false;
  newPMT_ = false;
  teletextDescr_.clear();
  // A message of the previous channel may never be answered; the new one must not wait for it.
  waiting_.store(false, std::memory_order_release);
  // The CAM must never be handed the previous channel's CA PMT.
  std::lock_guard lock(spareMutex_);
  spare_.Clear();
}

// Trims blanks, cuts to 63 bytes at a character boundary and drops a trailing parenthesised part:
// "News 24 (HD) " becomes "News 24".
std::string TPMTParser::ShortName(const std::string& name) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  const auto trim = [&](std::string& s) {
    while (!s.empty() && blank(s.back())) s.pop_back();
    size_t start = 0;
    while (start < s.size() && blank(s[start])) ++start;
    s.erase(0, start);
  };
  std::string s = name;
  trim(s);
  if (s.size() > 63) {
    size_t cut = 63;
    // Never split a UTF-8 sequence.
    while (cut > 0 && (static_cast<uint8_t>(s[cut]) & 0xC0) == 0x80) --cut;
    s.resize(cut);
  }
  if (s.size() > 5 && s.back() == ')') {
    const size_t open = s.rfind('(');
    if (open != std::string::npos) {
      s.resize(open);
      trim(s);
    }
  }
  return s;
}

void TPMTParser::Start(const channels::TTuningRecord& record, const std::string& channelName) {
  // Reset first so no section of the previous channel is handled against the new service.
  Reset();
  serviceId_ = record.SID;
  // With serviceFromPAT_ false the record's SID stands; a SID of 0 lets OnPAT choose.
  serviceFromPAT_ = false;
  tsid_ = record.StreamID;
  nid_ = record.NetworkID;
  deliveryType_ = record.TunerType;
  // PushPacket compares every packet's PID with pmtPid_, and pmt_ gets the same PID so its
  // collector accepts them.
  pmtPid_.store(record.PMTPID, std::memory_order_relaxed);
  pmt_.SetPID(record.PMTPID);
  name_ = ShortName(channelName);
}

bool TPMTParser::PushPacket(std::span<const uint8_t> packet) {
  // Packets of the wrong size or without the sync byte are not routed, but the pending result is
  // still returned and cleared.
  if (packet.size() == kTSPacketSize && packet[0] == kSyncByte) {
    const uint16_t pid = TTSPacket(packet.data()).PID();
    if (pid == kPATPID) pat_.PushPacket(packet);
    else if (pid == pmtPid_.load(std::memory_order_relaxed)) pmt_.PushPacket(packet);
    else if (pid == kSDTPIDValue) sdt_.PushPacket(packet);
  }
  // Several PMTs parsed between two calls are reported as one true.
  const bool result = newPMT_;
  newPMT_ = false;
  return result;
}

void TPMTParser::Post(uintptr_t what) {
  if (!owner_) return;
  // Set before posting: the owner may handle the message and clear the
  // flag before post returns.
  waiting_.store(true, std::memory_order_release);
  // A failed post clears the flag again, or the handlers would decline every section until the
  // next Reset.
  if (!owner_->post(kPMTParserMessage, what, reinterpret_cast<intptr_t>(this)))
    waiting_.store(false, std::memory_order_release);
}

bool TPMTParser::OnPAT(TSISection& s) {
  // Declines while a message is pending and for a PAT version already handled.
  if (Waiting() || !s.IsNewVersion()) return false;
  // A service taken from the PAT is chosen again on each new PAT version.
  if (serviceId_ == 0 || serviceFromPAT_) {
    // A channel without a service number plays the first program; number 0
    // in a PAT is the network PID, never a program.
    uint16_t first = 0;
    // Example: entries 0, 101, 102 give 101.
    for (size_t i = 0, n = pat_.ProgramCount(); i < n && first == 0; ++i) first = pat_.Program(i).program_number;
    if (first == 0) return false;
    serviceId_ = first;
    serviceFromPAT_ = true;
  }
  const uint16_t pid = pat_.PMTPIDOf(serviceId_);
  if (!IsValidPID(pid)) return false;
  s.MarkHandled();
  // OnSDT compares the SDT's transport stream ID with this.
  tsid_ = s.TableIdExtension();
  if (pid != pmtPid_.load(std::memory_order_relaxed)) {
    pmtPid_.store(pid, std::memory_order_relaxed);
    pmt_.SetPID(pid);
    // The owner hears of it only when the PID differs from the tuning record's or the last PAT's.
    Post(kPMTPIDMoved);
  }
  return false;
}

bool TPMTParser::OnPMT(TSISection& s) {
  // Until the PAT is in, every PMT is reconsidered once it is.
  if (pat_.HandledVersion() == kNoVersion) {
    s.SetHandledVersion(kNoVersion);
    return false;
  }
  if (Waiting() || !s.IsNewVersion() || pmt_.ProgramNumber() != serviceId_) return false;
  {
    std::lock_guard lock(spareMutex_);
    // BuildCAPMT reads this copy under the same lock, so it never sees a half-copied section.
    spare_.CopyFrom(pmt_);
  }
  teletextDescr_.clear();
  // Runs after teletextDescr_ is cleared, so the hook refills it from this PMT alone.
  info_.Parse(pmt_, deliveryType_);
  pmtParsed_ = true;
  newPMT_ = true;
  s.MarkHandled();
  Post(kNewPMTParsed);
  return false;
}

bool TPMTParser::OnSDT(TSISection& s) {
  // Like a PMT, an SDT is held back until a PAT has been handled, since tsid_ is confirmed there.
  if (pat_.HandledVersion() == kNoVersion) {
    s.SetHandledVersion(kNoVersion);
    return false;
  }
  // SDTs of other transport streams arriving on the same PID are skipped.
  if (Waiting() || !s.IsNewVersion() || sdt_.TransportStreamID() != tsid_) return false;
  s.MarkHandled();
  const uint16_t onid = sdt_.OriginalNetworkID();
  if (onid != nid_) {
    nid_ = onid;
    // The network ID reaches the channel with the next PMT.
    pmt_.SetHandledVersion(kNoVersion);
  }
  return false;
}

size_t TPMTParser::BuildCAPMT(std::span<uint8_t> out, bool excludeESLevelCA) const {
  std::lock_guard lock(spareMutex_);
  return ts::BuildCAPMT(spare_.Section(), out, excludeESLevelCA);
}

}  // namespace vantoro::ts
