/*
 * Builds the DiSEqC and Unicable commands for a tuning record, and turns a satellite tuning into
 * the tuning for a Unicable user band. Each builder fills a TDiSEqCCommand through Make, which
 * sets the flags and appends the message bytes in order. Bytes then lays the command out as the
 * 12-byte record.
 */
#include "hardware/DiSEqC.h"

#include <cstdlib>

namespace vantoro::hardware {

namespace {

// Data byte offsets of the committed switch for types 1..6.
constexpr std::array<uint8_t, 6> kSwitchInput = {0x00, 0x04, 0x00, 0x04, 0x08, 0x0C};
// Unicable: intermediate frequencies on a 4 MHz grid from 1400 MHz; the
// 10-bit tuning word counts from there.
constexpr int32_t kUnicableLOF = 9750;
constexpr int32_t kTuningWordOffset = 350;
constexpr int32_t kTuningWordMax = 1023;
constexpr uint8_t kMaxUnicableSlot = 7;

}  // namespace

// Little-endian: Pause(1000) stores 0xE8, 0x03, 0, 0, and this puts 1000 back together.
uint32_t TDiSEqCCommand::PauseMs() const {
  return uint32_t{Message[0]} | uint32_t{Message[1]} << 8 | uint32_t{Message[2]} << 16 | uint32_t{Message[3]} << 24;
}

TDiSEqCCommand TDiSEqCCommand::Pause(uint32_t ms) {
  TDiSEqCCommand c;
  for (int i = 0; i < 4; ++i) c.Message[i] = static_cast<uint8_t>(ms >> (8 * i));
  return c;
}

TDiSEqCCommand TDiSEqCCommand::Make(uint8_t flags, std::initializer_list<uint8_t> message) {
  TDiSEqCCommand c;
  c.Flags = flags;
  for (uint8_t b : message) c.Message[c.Length++] = b;
  return c;
}

// All eight message bytes are copied whatever Length is, so a pause keeps its milliseconds at
// bytes 4..7.
std::array<uint8_t, 12> TDiSEqCCommand::Bytes() const {
  std::array<uint8_t, 12> out{};
  out[0] = Length;
  out[1] = Flags;
  for (size_t i = 0; i < Message.size(); ++i) out[4 + i] = Message[i];
  return out;
}

TDiSEqCCommand CommittedSwitchCommand(const channels::TTuningRecord& t) {
  const size_t type = t.DiseqC;
  // Types outside 1..6 add no offset. Example: type 2 gives 0xF4; LNBSelection 1 and Polarity 0
  // make it 0xF7, and its bit 0x04 adds the burst-B flag.
  uint8_t d = static_cast<uint8_t>(0xF0 + (type >= 1 && type <= 6 ? kSwitchInput[type - 1] : 0));
  if (t.LNBSelection == 1) d += 1;
  if (t.Polarity == 0) d += 2;
  uint8_t flags = kDiSEqCCommittedSwitch | kDiSEqCLastRepeat | kDiSEqCSelectsInput;
  if (type == 1 || type == 2) flags |= kDiSEqCToneBurst;
  if (d & 0x04) flags |= kDiSEqCBurstB;
  return TDiSEqCCommand::Make(flags, {0xE0, 0x10, 0x38, d});
}

TDiSEqCCommand StoredPositionCommand(const channels::TTuningRecord& t) {
  return TDiSEqCCommand::Make(kDiSEqCLastRepeat, {0xE0, 0x31, 0x6B, static_cast<uint8_t>(t.DiSEqCValue & 0xFF)});
}

TDiSEqCCommand UnicableCommand(const channels::TTuningRecord& t, bool usePIN, uint8_t pin) {
  const auto h = static_cast<uint8_t>(t.DiSEqCValue >> 8);
  const auto l = static_cast<uint8_t>(t.DiSEqCValue & 0xFF);
  const uint8_t flags = kDiSEqCUnicable | kDiSEqCLastRepeat;
  return usePIN ? TDiSEqCCommand::Make(flags, {0xE0, 0x10, 0x5C, h, l, pin})
                : TDiSEqCCommand::Make(flags, {0xE0, 0x10, 0x5A, h, l});
}

TDiSEqCCommand ODUPowerOffCommand(uint8_t slot, bool usePIN, uint8_t pin) {
  // The slot, masked to 0..7, fills the top three bits of the high byte with a zero word: slot 3
  // gives 0x60, 0x00.
  const auto s = static_cast<uint8_t>((slot & kMaxUnicableSlot) * 32);
  const uint8_t flags = kDiSEqCUnicable | kDiSEqCLastRepeat;
  return usePIN ? TDiSEqCCommand::Make(flags, {0xE0, 0x10, 0x5C, s, 0x00, pin})
                : TDiSEqCCommand::Make(flags, {0xE0, 0x10, 0x5A, s, 0x00});
}

void ApplyCommittedSwitchBits(TDiSEqCCommand& c, const channels::TTuningRecord& t) {
  // Only a committed-switch command of at least four bytes, with 0x38 as third byte and a high
  // nibble of 1 in the second, is changed.
  if (c.Length < 4 || (c.Message[1] & 0xF0) != 0x10 || c.Message[2] != 0x38 || !(c.Flags & kDiSEqCCommittedSwitch))
    return;
  uint8_t& d = c.Message[3];
  // Only the two low bits are replaced, so the input offset chosen by the sequence text stays;
  // burst B is added but never removed.
  d = static_cast<uint8_t>((d & ~0x03) | (t.LNBSelection == 1 ? 0x01 : 0) | (t.Polarity == 0 ? 0x02 : 0));
  if (d & 0x04) c.Flags |= kDiSEqCBurstB;
}

std::optional<channels::TTuningRecord> MakeUnicableTuning(const channels::TTuningRecord& t, int32_t slotFrequency,
                                                          uint8_t slot) {
  if (slot > kMaxUnicableSlot) return std::nullopt;
  const int32_t intermediate = std::abs(static_cast<int32_t>(t.Frequency) - static_cast<int32_t>(t.LNB));
  // Adding 2 before dividing rounds to the nearest 4 MHz step. Example: Frequency 11362, LNB 9750
  // and slot frequency 1210 give intermediate 1612, x = 706 and word 356.
  const int32_t x = (intermediate + slotFrequency + 2) / 4;
  const int32_t word = x - kTuningWordOffset;
  if (word < 0 || word > kTuningWordMax) return std::nullopt;
  // The distance from the new LNB of 9750 is 4·x − intermediate, 1212 in the example: the slot
  // frequency on the grid.
  const int32_t frequency = kUnicableLOF - intermediate + 4 * x;
  if (frequency <= 0) return std::nullopt;
  const bool positionB = t.DiseqC == 2 || t.DiseqC == 4 || t.DiseqC == 6;
  channels::TTuningRecord r = t;
  r.Frequency = static_cast<uint32_t>(frequency);
  // Word in the low ten bits, 0x400 for LNBSelection 1, 0x800 for an even Polarity, 0x1000 for
  // position B, the slot from 0x2000 up; slot 7 still fits 16 bits.
  r.DiSEqCValue = static_cast<uint16_t>((positionB ? 0x1000 : 0) + word + slot * 0x2000 +
                                        (((t.Polarity & 1) ^ 1) * 0x800) + ((t.LNBSelection & 1) * 0x400));
  r.LNB = kUnicableLOF;
  r.DiseqC = kDiseqcUnicable;
  // Polarity and LNB selection are fixed because the word above already carries both.
  r.Polarity = 1;
  r.LNBSelection = 0;
  return r;
}

}  // namespace vantoro::hardware
