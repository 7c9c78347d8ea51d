// DiSEqC and Unicable byte sequences against worked values.

#include <gtest/gtest.h>

#include "FakeDevice.h"
#include "hardware/DiSEqC.h"

namespace {

using namespace vantoro::hardware;
using vantoro::channels::TTuningRecord;

// Builds a satellite tuning at symbol rate 27500; the tone argument becomes LNBSelection and
// diseqc the switch setting that the command builders read.
TTuningRecord Satellite(uint32_t frequency, uint16_t lnb, uint8_t polarity, uint8_t tone, uint8_t diseqc) {
  TTuningRecord t;
  t.TunerType = 1;
  t.Frequency = frequency;
  t.Symbolrate = 27500;
  t.LNB = lnb;
  t.Polarity = polarity;
  t.LNBSelection = tone;
  t.DiseqC = diseqc;
  return t;
}

TEST(DiSEqCTest, CommittedSwitch) {
  const struct {
    uint8_t diseqc, polarity, tone;
    uint8_t data, flags;
  } cases[] = {
      {4, 0, 1, 0xF7, 0x2B},  // position B / option A, vertical, high band
      {1, 1, 0, 0xF0, 0x27},  // simple A: tone burst
      {2, 1, 0, 0xF4, 0x2F},  // simple B: tone burst B
      {3, 0, 0, 0xF2, 0x23},
      {5, 1, 1, 0xF9, 0x23},  // option B
      {6, 1, 1, 0xFD, 0x2B},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.diseqc));
    // Only the last message byte and the flags change with switch setting, polarisation and tone;
    // as the rows bear out, the first row's F7 is F0 plus 4 for setting 4, 2 for vertical and 1
    // for high band.
    const TDiSEqCCommand cmd = CommittedSwitchCommand(Satellite(11778, 10600, c.polarity, c.tone, c.diseqc));
    EXPECT_EQ(cmd, TDiSEqCCommand::Make(c.flags, {0xE0, 0x10, 0x38, c.data}));
    // The serialised form starts with the message length (4) and the flags, and the fourth message
    // byte lands at index 7.
    const auto bytes = cmd.Bytes();
    EXPECT_EQ(bytes[0], 4);
    EXPECT_EQ(bytes[1], c.flags);
    EXPECT_EQ(bytes[7], c.data);
  }
}

TEST(DiSEqCTest, UnicableTuning) {
  const struct {
    uint8_t slot;
    int32_t slotFrequency;
    TTuningRecord in;
    uint32_t frequency;
    uint16_t word;
  } cases[] = {
      {0, 1210, Satellite(11778, 10600, 1, 1, 0), 10960, 0x04F7},
      {2, 1400, Satellite(10744, 9750, 0, 0, 2), 11152, 0x58F9},
  };
  for (const auto& c : cases) {
    // Every result is moved to LNB 9750, polarisation 1 and tone 0 in Unicable mode, whatever the
    // input, with the command word in DiSEqCValue; in the first case the tuned frequency is 9750 +
    // 1210 = 10960.
    const auto r = MakeUnicableTuning(c.in, c.slotFrequency, c.slot);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Frequency, c.frequency);
    EXPECT_EQ(r->DiSEqCValue, c.word);
    EXPECT_EQ(r->LNB, 9750);
    EXPECT_EQ(r->DiseqC, kDiseqcUnicable);
    EXPECT_EQ(r->Polarity, 1);
    EXPECT_EQ(r->LNBSelection, 0);
  }
  // Values the 10-bit word and the 3-bit slot cannot carry are refused,
  // not wrapped onto another user's band.
  EXPECT_FALSE(MakeUnicableTuning(Satellite(11778, 10600, 1, 1, 0), 1210, 8));
  EXPECT_FALSE(MakeUnicableTuning(Satellite(11778, 10600, 1, 1, 0), 5000, 0));
  EXPECT_FALSE(MakeUnicableTuning(Satellite(10600, 10600, 1, 1, 0), 0, 0));

  TTuningRecord channelChange = Satellite(10960, 9750, 1, 0, kDiseqcUnicable);
  channelChange.DiSEqCValue = 0x58F9;
  // The stored word is sent as its high and low bytes after 5A; with a PIN the command byte
  // becomes 5C and the PIN byte is appended.
  EXPECT_EQ(UnicableCommand(channelChange, false, 0), TDiSEqCCommand::Make(0x12, {0xE0, 0x10, 0x5A, 0x58, 0xF9}));
  EXPECT_EQ(UnicableCommand(channelChange, true, 0x33),
            TDiSEqCCommand::Make(0x12, {0xE0, 0x10, 0x5C, 0x58, 0xF9, 0x33}));
  // Power-off puts the slot in the top three bits of the word: slot 2 gives 0x4000, matching
  // 0x58F9 >> 13 == 2 above.
  EXPECT_EQ(ODUPowerOffCommand(2, false, 0), TDiSEqCCommand::Make(0x12, {0xE0, 0x10, 0x5A, 0x40, 0x00}));
  EXPECT_EQ(ODUPowerOffCommand(2, true, 7), TDiSEqCCommand::Make(0x12, {0xE0, 0x10, 0x5C, 0x40, 0x00, 7}));
}

TEST(DiSEqCTest, OtherCommands) {
  TTuningRecord t = Satellite(11778, 10600, 0, 1, kDiseqcStoredPosition);
  t.DiSEqCValue = 0x0105;
  // Only the low byte of DiSEqCValue is sent: 0x0105 gives 0x05.
  EXPECT_EQ(StoredPositionCommand(t), TDiSEqCCommand::Make(0x02, {0xE0, 0x31, 0x6B, 0x05}));

  // In a sequence, a committed switch gets band and polarisation from the tuning.
  TDiSEqCCommand seq = TDiSEqCCommand::Make(0x01, {0xE0, 0x10, 0x38, 0xF4});
  // The 0x01 flag marks the command; polarisation 0 and tone 1 set the two low bits, turning F4
  // into F7, and the flags gain 0x08.
  ApplyCommittedSwitchBits(seq, t);
  EXPECT_EQ(seq.Message[3], 0xF7);
  EXPECT_EQ(seq.Flags, 0x01 | 0x08);
  TDiSEqCCommand other = TDiSEqCCommand::Make(0x00, {0xE0, 0x10, 0x38, 0xF4});  // not marked
  ApplyCommittedSwitchBits(other, t);
  EXPECT_EQ(other.Message[3], 0xF4);

  const TDiSEqCCommand pause = TDiSEqCCommand::Pause(50);
  EXPECT_TRUE(pause.IsPause());
  EXPECT_EQ(pause.PauseMs(), 50u);
}

TEST(DiSEqCTest, RepeatsCarryTheLastFlagOnlyOnce) {
  TDeviceConfig entry;
  entry.TunerType = 1;
  entry.DiSEqCCount = 3;
  test::TFakeDevice device(entry, {});
  // DiSEqCCount 3 sends the command three times; the first two lose the 0x02 bit (0x2B becomes
  // 0x29) and only the last send keeps the command's own flags.
  EXPECT_TRUE(device.SendDiSEqCRepeated(CommittedSwitchCommand(Satellite(11778, 10600, 0, 1, 4))));
  ASSERT_EQ(device.diseqc.size(), 3u);
  EXPECT_EQ(device.diseqc[0].Flags, 0x29);
  EXPECT_EQ(device.diseqc[1].Flags, 0x29);
  EXPECT_EQ(device.diseqc[2].Flags, 0x2B);

  device.diseqc.clear();
  device.diseqcResult = false;
  // With every send failing, the call returns false after the first send and sends no repeat.
  EXPECT_FALSE(device.SendDiSEqCRepeated(CommittedSwitchCommand(Satellite(11778, 10600, 0, 1, 4))));
  EXPECT_EQ(device.diseqc.size(), 1u);  // stops at the first failure
}

}  // namespace
