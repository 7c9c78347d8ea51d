#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "channels/TuningRecord.h"
#include "ts/NetworkInformationSection.h"
#include "ts/PMTParser.h"

// What a scan finds on one transponder.

namespace vantoro::scan {

inline constexpr size_t kMaxScanEntries = 128;  // programs kept per transponder

// TScanEntry::Flags bits; 0x01, 0x08, 0x10, 0x20 and 0x40 as the PMT sets them.
inline constexpr uint8_t kScanEncrypted = ts::kPMTScrambled;
inline constexpr uint8_t kScanHasVideo = ts::kPMTHasVideo;
inline constexpr uint8_t kScanHasAudio = ts::kPMTHasAudio;
inline constexpr uint8_t kScanLanguagesDiffer = ts::kPMTLanguagesDiffer;
inline constexpr uint8_t kScanTypesDiffer = ts::kPMTAudioTypesDiffer;
// Known only from the SDT, or without any audio or video stream.
inline constexpr uint8_t kScanServiceOnly = 0x80;

enum class ServiceKind : uint8_t { TV, Radio, Data };
const char* ServiceKindName(ServiceKind kind);

// One program found on a transponder.
struct TScanEntry {
  uint16_t SID = 0;
  uint16_t PMTPID = 0;
  uint16_t NetworkID = 0;  // original_network_id from the SDT; ATSC: source_id
  ts::TPMTInfo Streams;    // video, audio tracks, teletext, PCR as the PMT lists them
  bool PMTParsed = false;
  uint8_t Flags = 0;
  uint8_t ServiceType = 0;  // DVB service_type from the SDT; an ATSC one from the VCT is mapped onto it
  std::string ServiceName;  // at most 63 bytes, UTF-8
  std::string ProviderName;
  uint16_t MajorChannel = 0;  // ATSC virtual channel number
  uint16_t MinorChannel = 0;

  bool Encrypted() const { return (Flags & kScanEncrypted) != 0; }
  bool HasVideo() const { return (Flags & kScanHasVideo) != 0; }
  bool HasAudio() const { return (Flags & kScanHasAudio) != 0; }
  ServiceKind Kind() const {
    return HasVideo() ? ServiceKind::TV : HasAudio() ? ServiceKind::Radio : ServiceKind::Data;
  }
};

// How the collection of one transponder ended.
enum class ScanOutcome : uint8_t {
  Complete,      // every table was there
  Partial,       // the PAT came, something else did not before its time ran out
  NoSignal,      // the tune failed or no PAT came
  Cancelled,
};
const char* ScanOutcomeName(ScanOutcome outcome);

// A transponder announced by the NIT.
struct TAnnouncedTransponder {
  uint16_t transport_stream_id = 0;
  uint16_t original_network_id = 0;
  ts::TDeliverySystem delivery;
};

// The tuner's signal at one moment of a collection.
struct TSignalSample {
  int32_t Level = 0;     // percent, as the device reports it
  int32_t Quality = -1;  // percent of the packets that came without a transport error; -1 none came
  bool Locked = false;
};

struct TTransponderResult {
  channels::TTuningRecord Tuning;  // as tuned
  ScanOutcome Outcome = ScanOutcome::NoSignal;
  uint16_t TransportStreamID = 0;
  uint16_t NetworkID = 0;    // network_id of the NIT
  std::string NetworkName;   // from the NIT
  int32_t SignalLevel = 0;   // percent
  bool Locked = false;
  std::vector<TScanEntry> Entries;
  std::vector<TAnnouncedTransponder> Announced;
};

}  // namespace vantoro::scan
