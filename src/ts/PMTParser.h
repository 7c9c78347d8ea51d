#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "channels/TuningRecord.h"
#include "core/MessagePort.h"
#include "ts/PATSection.h"
#include "ts/PMTSection.h"
#include "ts/SDTSection.h"
#include "ts/StreamTypes.h"

namespace vantoro::ts {

// Messages of the parser to its owner; lParam is the parser.
inline constexpr uint32_t kPMTParserMessage = 0xB2C2;
inline constexpr uintptr_t kNewPMTParsed = 1332;
inline constexpr uintptr_t kPMTPIDMoved = 1335;

inline constexpr size_t kMaxPMTStreams = 24;
inline constexpr uint8_t kDeliveryATSC = channels::kATSC;

// TPMTInfo::Flags bits.
inline constexpr uint8_t kPMTScrambled = 0x01;
inline constexpr uint8_t kPMTHasVideo = 0x08;  // as the tuning record's Flags
inline constexpr uint8_t kPMTHasAudio = 0x10;
inline constexpr uint8_t kPMTLanguagesDiffer = 0x20;
inline constexpr uint8_t kPMTAudioTypesDiffer = 0x40;

// Subtitle types.
inline constexpr int32_t kSubtitleDVB = 0;
inline constexpr int32_t kSubtitleARIB = 1;

// Bits of the change mask of TPMTParser::ApplyToChannel.
inline constexpr uint16_t kChangedTSID = 0x0001;
inline constexpr uint16_t kChangedNID = 0x0002;
inline constexpr uint16_t kChangedSID = 0x0004;
inline constexpr uint16_t kChangedPMTPID = 0x0008;
inline constexpr uint16_t kChangedVPID = 0x0010;
inline constexpr uint16_t kChangedVideoType = 0x0020;
inline constexpr uint16_t kChangedAPID = 0x0040;
inline constexpr uint16_t kChangedAudioType = 0x0080;
inline constexpr uint16_t kChangedLanguage = 0x0100;
inline constexpr uint16_t kChangedTelePID = 0x0200;
inline constexpr uint16_t kChangedPCRPID = 0x0400;
inline constexpr uint16_t kChangedRDS = 0x0800;
inline constexpr uint16_t kAddedAudioEntry = 0x2000;
inline constexpr uint16_t kChangedAudioEntry = 0x4000;

using TLanguage = std::array<char, 3>;  // ISO 639-2, zeros when unknown

// One program's streams as its PMT lists them.
struct TPMTInfo {
  std::array<uint16_t, kMaxPMTStreams> AudioPIDs{};
  std::array<TLanguage, kMaxPMTStreams> AudioLanguages{};
  std::array<uint8_t, kMaxPMTStreams> AudioTypes{};
  std::array<uint8_t, kMaxPMTStreams> AudioRDS{};
  int32_t AudioCount = 0;
  uint16_t VideoPID = 0;
  uint16_t TeletextPID = 0;
  uint16_t PCRPID = 0;
  uint8_t VideoType = 0;  // 0x00 MPEG-1/2, 0x10 H.264, 0x20 HEVC
  uint8_t Flags = 0;
  int32_t SubtitleCount = 0;
  std::array<uint16_t, kMaxPMTStreams> SubtitlePIDs{};
  std::array<TLanguage, kMaxPMTStreams> SubtitleLanguages{};
  std::array<int32_t, kMaxPMTStreams> SubtitleTypes{};
  uint16_t AITPID = 0;
  uint16_t FreesatPID = 0;
  int32_t DataPIDCount = 0;
  std::array<uint16_t, kMaxPMTStreams> DataPIDs{};

  // Reads a PMT section over this record. mode is the delivery type; a
  // "GA94" registration switches it to ATSC, where stream types 0x81/0x87
  // are AC-3 without further descriptors. The section's teletext-descriptor
  // hook gets the first teletext descriptor. The video/audio-present flags
  // stay as they were when the PMT lists neither video nor audio.
  void Parse(const TPMTSection& section, uint8_t mode);

  // Appends unless full or listed; the result is the index, or -1.
  int AddAudio(uint16_t pid, uint8_t type);
  int AddSubtitle(uint16_t pid, int32_t type, std::span<const uint8_t> descriptor);
  void AddDataPID(uint16_t pid);
};

// The EN 50221 ca_pmt body (list management "only") for the PMT section:
// its CA descriptors behind a cmd_id "ok_descrambling", the scrambled
// stream types. With excludeESLevelCA and programme-level CA descriptors,
// the streams carry none. Returns the bytes written; 0 when the section is
// no PMT or the output is too small.
size_t BuildCAPMT(std::span<const uint8_t> pmtSection, std::span<uint8_t> out, bool excludeESLevelCA);

// Watches PAT, PMT and SDT of the tuned multiplex for the playing service
// and reports what they say; the owner applies it to the channel.
//
// Threads: Start and Reset run on the owner's (UI) thread while no packets
// are pushed. PushPacket runs on one data thread. After a message the data
// thread takes no further PAT, PMT or SDT version until the owner, on its
// thread, has handled the message (applied the PMT, PMTPID) and called
// EndWaiting; Info(), TeletextDescr() and the IDs are read in that window.
// BuildCAPMT may be called from any thread.
class TPMTParser {
 public:
  // Without a port no messages are posted and nothing waits.
  explicit TPMTParser(core::MessagePort* owner = nullptr);
  TPMTParser(const TPMTParser&) = delete;
  TPMTParser& operator=(const TPMTParser&) = delete;

  void Reset();
  void Start(const channels::TTuningRecord& record, const std::string& channelName);

  // Routes a packet of PID 0, the PMT PID or 0x11; returns whether a PMT
  // was parsed since the previous call.
  bool PushPacket(std::span<const uint8_t> packet);

  size_t BuildCAPMT(std::span<uint8_t> out, bool excludeESLevelCA) const;

  bool Waiting() const { return waiting_.load(std::memory_order_acquire); }
  void EndWaiting() { waiting_.store(false, std::memory_order_release); }

  const TPMTInfo& Info() const { return info_; }
  const std::vector<uint8_t>& TeletextDescr() const { return teletextDescr_; }
  uint16_t PMTPID() const { return pmtPid_.load(std::memory_order_relaxed); }
  uint16_t ServiceID() const { return serviceId_; }
  // Whether the parser follows the service of a channel with this number:
  // a channel without one (0, e.g. an imported IPTV address) is given the
  // PAT's first program.
  bool Serves(uint16_t channelSID) const {
    return channelSID == serviceId_ || (channelSID == 0 && serviceFromPAT_);
  }
  uint16_t TransportStreamID() const { return tsid_; }
  uint16_t NetworkID() const { return nid_; }
  bool PMTParsed() const { return pmtParsed_; }
  const std::string& Name() const { return name_; }

  // Trimmed, at most 63 bytes, a trailing "(…)" part dropped.
  static std::string ShortName(const std::string& name);

 private:
  bool OnPAT(TSISection& s);
  bool OnPMT(TSISection& s);
  bool OnSDT(TSISection& s);
  void Post(uintptr_t what);

  core::MessagePort* owner_;
  std::atomic<bool> waiting_{false};
  std::atomic<uint16_t> pmtPid_{0};
  uint16_t tsid_ = 0;
  uint16_t nid_ = 0;
  uint16_t serviceId_ = 0;
  bool serviceFromPAT_ = false;
  uint8_t deliveryType_ = 0;
  bool pmtParsed_ = false;
  bool newPMT_ = false;
  TPMTInfo info_;
  std::string name_;
  std::vector<uint8_t> teletextDescr_;

  TPATSection pat_;
  TPMTSection pmt_;
  TSDTSection sdt_;
  mutable std::mutex spareMutex_;  // BuildCAPMT may run on any thread
  TPMTSection spare_;
};

}  // namespace vantoro::ts
