#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "channels/TuningRecord.h"

// DiSEqC and Unicable (EN 50494) commands as the tuner layer sends them.

namespace vantoro::hardware {

// Flag bits of a command.
inline constexpr uint8_t kDiSEqCCommittedSwitch = 0x01;  // the data byte carries polarisation and band
inline constexpr uint8_t kDiSEqCLastRepeat = 0x02;
inline constexpr uint8_t kDiSEqCToneBurst = 0x04;  // send a tone burst after the command
inline constexpr uint8_t kDiSEqCBurstB = 0x08;     // burst or position B
inline constexpr uint8_t kDiSEqCUnicable = 0x10;
inline constexpr uint8_t kDiSEqCSelectsInput = 0x20;

// DiseqC types of a tuning record.
inline constexpr uint8_t kDiseqcNone = 0;
inline constexpr uint8_t kDiseqcStoredPosition = 7;
inline constexpr uint8_t kDiseqcGotoAngle = 8;
inline constexpr uint8_t kDiseqcSequence = 9;
inline constexpr uint8_t kDiseqcUnicable = 15;

// One command: byte 0 the message length (3..6), byte 1 the flags, bytes 2..3
// zero, bytes 4..11 the message. A length of 0 makes it a pause whose
// milliseconds stand where the message would start.
struct TDiSEqCCommand {
  uint8_t Length = 0;
  uint8_t Flags = 0;
  std::array<uint8_t, 8> Message{};

  bool IsPause() const { return Length == 0; }
  uint32_t PauseMs() const;
  static TDiSEqCCommand Pause(uint32_t ms);
  static TDiSEqCCommand Make(uint8_t flags, std::initializer_list<uint8_t> message);
  // The 12-byte record.
  std::array<uint8_t, 12> Bytes() const;
  bool operator==(const TDiSEqCCommand&) const = default;
};
using TDiSEqCSequence = std::vector<TDiSEqCCommand>;

// What the satellite settings give the tuner layer: the command sequence of a
// DiSEqC value (type 9) and the angle bytes of a goto-angular command (type 8).
class IDiSEqCSettings {
 public:
  virtual ~IDiSEqCSettings() = default;
  // Empty when the value has no sequence.
  virtual TDiSEqCSequence BuildSequence(uint16_t value) const = 0;
  virtual bool HasCommittedSwitch(uint16_t value) const = 0;
  // Writes message bytes 3 and 4; false when the location is not usable.
  virtual bool EncodeGotoAngle(uint16_t orbitalPosition, TDiSEqCCommand& command) const = 0;
};

// Committed switch for DiseqC types 1..6 (simple A/B, position/option).
TDiSEqCCommand CommittedSwitchCommand(const channels::TTuningRecord& t);
// Type 7: go to the stored position in the low byte of `DiSEqCValue`.
TDiSEqCCommand StoredPositionCommand(const channels::TTuningRecord& t);
// Type 15: the Unicable channel change carrying `DiSEqCValue`.
TDiSEqCCommand UnicableCommand(const channels::TTuningRecord& t, bool usePIN, uint8_t pin);
// Unicable power-off of a user band.
TDiSEqCCommand ODUPowerOffCommand(uint8_t slot, bool usePIN, uint8_t pin);
// In a committed-switch command of a sequence, sets the data byte's band and
// polarisation bits from the tuning.
void ApplyCommittedSwitchBits(TDiSEqCCommand& command, const channels::TTuningRecord& t);

// The tuning the tuner gets for a Unicable user band: the band's frequency as
// intermediate frequency, and the channel-change word in `DiSEqCValue`.
// Refused (nothing) for a slot above 7 or a frequency the word cannot carry.
std::optional<channels::TTuningRecord> MakeUnicableTuning(const channels::TTuningRecord& t, int32_t slotFrequency,
                                                          uint8_t slot);

}  // namespace vantoro::hardware
