#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace vantoro::channels {

enum TunerType : uint8_t {
  kCable = 0,
  kSatellite = 1,
  kTerrestrial = 2,
  kATSC = 3,
  kIPTV = 4,
  kStream = 5,
  kTSStream = 6,
};

// Flags bits.
inline constexpr uint8_t kFlagEncrypted = 0x01;
inline constexpr uint8_t kFlagRDS = 0x04;
inline constexpr uint8_t kFlagHasVideo = 0x08;
inline constexpr uint8_t kFlagHasAudio = 0x10;
inline constexpr uint8_t kFlagTuneWithPolarity0 = 0x40;
inline constexpr uint8_t kFlagVariant = 0x80;  // in the channel file: a variant of the channel before

// SatModulation bits.
inline constexpr uint8_t kModSecondGeneration = 0x04;
inline constexpr uint8_t kModPilotOrT2 = 0x80;

// A PID is valid in 1..8190.
inline constexpr bool IsValidPID(uint16_t pid) { return pid != 0 && pid < 8191; }

// How to reach a service and how to play it: the 52-byte record stored in the
// channel file and copied by value to devices, parsers, the guide and timers.
struct TTuningRecord {
  static constexpr size_t kSize = 52;

  uint8_t TunerType = 0;
  uint8_t Group = 0;
  uint8_t Reserved2 = 0;
  uint8_t Flags = 0;
  uint32_t Frequency = 0;
  int32_t Symbolrate = 0;
  uint16_t LNB = 0;
  uint16_t PMTPID = 0;
  uint8_t Volume = 0;
  uint8_t Reserved17 = 0;
  uint8_t SatModulation = 0;
  uint8_t AC3 = 0;  // low nibble audio type (0 MPEG, 1 AC3, 2 AAC), high nibble video type (0 MPEG2, 1 H.264, 2 HEVC)
  uint8_t FEC = 0;
  uint8_t Audiochannel = 0;
  uint16_t Reserved22 = 0;
  uint8_t Polarity = 0;
  uint8_t Reserved25 = 0;
  uint16_t OrbitalPos = 0;
  uint8_t LNBSelection = 0;  // 22 kHz tone
  uint8_t EPGFlag = 0;
  uint16_t DiSEqCValue = 0;
  uint8_t DiseqC = 0;
  std::array<char, 3> Language{};
  uint16_t APID = 0;
  uint16_t SubStreamID = 0;  // DVB-T2 PLP id + 1, 0 none
  uint16_t VPID = 0;
  uint16_t StreamID = 0;  // transport_stream_id
  uint16_t TelePID = 0;
  uint16_t NetworkID = 0;
  uint16_t SID = 0;
  uint16_t PCRPID = 0;

  // Field by field, little-endian; a short span reads as zeros where it ends.
  static TTuningRecord Read(std::span<const uint8_t> bytes);
  void Write(std::span<uint8_t, kSize> out) const;

  uint8_t AudioType() const { return AC3 & 0x0F; }
  uint8_t VideoType() const { return AC3 >> 4; }
  bool operator==(const TTuningRecord&) const = default;
};

bool IsSecondGeneration(const TTuningRecord& r);
// -1 when the record has no PLP.
int PLPOf(const TTuningRecord& r);
void SetPLP(TTuningRecord& r, int plp);
// Sets the video and audio bits for valid PIDs; never clears them.
void UpdateAVFlags(TTuningRecord& r);

// The universal LNB's local oscillators and band switch, MHz.
inline constexpr uint16_t kUniversalLOF1 = 9750;
inline constexpr uint16_t kUniversalLOF2 = 10600;
inline constexpr uint16_t kUniversalLOFSwitch = 11700;
// LNB and 22 kHz tone of a satellite record from the local oscillators: the
// high band (LOF 2, tone on) from the switch frequency on.
void ApplyLNB(TTuningRecord& r, uint16_t lof1, uint16_t lof2, uint16_t lofSwitch);

enum class ChannelKind { TV = 1, Radio = 2, Other = 3 };
ChannelKind KindOf(const TTuningRecord& r);

bool SameTransponder(const TTuningRecord& a, const TTuningRecord& b);
bool SameService(const TTuningRecord& a, const TTuningRecord& b);
bool CompatibleTuning(const TTuningRecord& a, const TTuningRecord& b);
bool SameTuning(const TTuningRecord& a, const TTuningRecord& b);

// Orbital position used for a record that has none, per tuner type; the
// values from 4000 up keep networks that are not satellites apart.
uint16_t DefaultOrbitalPos(uint8_t tunerType);
// Terrestrial channel bandwidth in kHz from the Polarity index.
uint32_t BandwidthKHz(const TTuningRecord& r);

std::string OrbitalPosText(uint16_t pos);
// Degrees (0 < x ≤ 180) east or west as an orbital position; 0 otherwise.
uint16_t OrbitalPosFromDegrees(double degrees, bool east);
std::string FrequencyText(const TTuningRecord& r);
// The record as the log shows it: "TType: 1, Freq: 11362, …".
std::string TuningLogText(const TTuningRecord& r);

// The address of a stream channel (kinds 5 and 6). Their records keep a
// number in Frequency that names an entry of this process-wide table.
uint32_t StreamAddressRef(const std::string& address);
std::string StreamAddress(uint32_t ref);

// SID, TID, NID and tuner type: the key the channel list is indexed by.
struct TChannelKey {
  uint16_t SID = 0;
  uint16_t TID = 0;
  uint16_t NID = 0;
  uint8_t Kind = 0;  // tuner type + 1; 0 matches any

  static TChannelKey Of(const TTuningRecord& r);
  uint32_t Main() const { return uint32_t{TID} << 16 | SID; }
  // Equality with the wildcards (zero kind or zero NID match anything).
  bool Matches(const TChannelKey& other) const;
};

// A strict order for the index: by TID·65536 + SID, then kind, then NID.
bool operator<(const TChannelKey& a, const TChannelKey& b);

// The 64-bit channel identifier and its text form "<id>|<name>".
int64_t ChannelID(const TTuningRecord& r);
std::string IDString(const TTuningRecord& r, const std::string& name);

struct ParsedChannelID {
  int64_t id = 0;
  std::string name;
  uint16_t SID() const { return static_cast<uint16_t>(id); }
  uint16_t APID() const { return static_cast<uint16_t>(id >> 16 & 0x1FFF); }
  uint8_t TunerTypePlusOne() const { return static_cast<uint8_t>(id >> 29 & 7); }
  uint16_t TID() const { return static_cast<uint16_t>(id >> 32); }
  uint16_t OrbitalPos() const { return static_cast<uint16_t>(id >> 48 & 0x1FFF); }
};
ParsedChannelID ParseIDString(const std::string& text);

}  // namespace vantoro::channels
