// The DiSEqC command table of "DiSEqC.ini": sequence texts, their keys, the
// goto-angular bytes from the receiving location.

#include <gtest/gtest.h>

#include "hardware/DiSEqCTable.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro::hardware;

// The receiving location for the goto-angular cases; the expected bytes E0 91 and E1 30 below hold
// only for these two values.
constexpr double kErfurtLatitude = 50.58;
constexpr double kErfurtLongitude = -11.02;

TEST(DiSEqCTable, SequenceTexts) {
  // Braces mark a committed-switch command, W50 a pause of 50 ms and A a preset; as the last item,
  // A carries flags 0x07, while the same message in braces gets kDiSEqCCommittedSwitch.
  const TDiSEqCSequence s = ParseSequenceText("{E0 10 38 F0} W50 A");
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0], TDiSEqCCommand::Make(kDiSEqCCommittedSwitch, {0xE0, 0x10, 0x38, 0xF0}));
  EXPECT_TRUE(s[1].IsPause());
  EXPECT_EQ(s[1].PauseMs(), 50u);
  EXPECT_EQ(s[2], TDiSEqCCommand::Make(0x07, {0xE0, 0x10, 0x38, 0xF0}));
  // Letters are taken in lower case too: b gives the F4 message with flags 0x0F.
  EXPECT_EQ(ParseSequenceText("b")[0], TDiSEqCCommand::Make(0x0F, {0xE0, 0x10, 0x38, 0xF4}));
  // The last command is marked, also a raw one; unknown items are left out.
  const TDiSEqCSequence raw = ParseSequenceText("A X [E1 10 38 F4]");
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[0].Flags, 0x07);
  EXPECT_EQ(raw[1], TDiSEqCCommand::Make(kDiSEqCLastRepeat, {0xE1, 0x10, 0x38, 0xF4}));

  // Each of these empties the whole result instead of keeping the good items: seven bytes, two
  // bytes, a framing byte D0 (E1 is accepted above), a non-hex digit, a doubled space, the pause
  // items W0, W, Wx and W99999, and an unclosed bracket.
  for (const char* bad : {"[E0 10 38 F0 00 00 00]", "[D0 10 38]", "[E0 10]", "[E0 1G 38]", "[E0  10 38]", "W0",
                          "W", "Wx", "A [E0 10 38", "[E0 31 6E]", "W99999"})
    EXPECT_TRUE(ParseSequenceText(bad).empty()) << bad;
}

TEST(DiSEqCTable, KeysByValueAndTheCommittedSwitch) {
  // Keys are written as four digits with leading zeros but looked up by number, so 0192 answers
  // for 192, and 282, having no line, gives an empty sequence.
  const TDiSEqCTable table("[Commands2]\r\n0192=A\r\n3300={E0 10 38 F0} W20 B\r\n0130=[E0 10 38]\r\n");
  EXPECT_EQ(table.SequenceText(192), "A");
  EXPECT_EQ(table.SequenceText(3300), "{E0 10 38 F0} W20 B");
  EXPECT_EQ(table.BuildSequence(192).size(), 1u);
  EXPECT_EQ(table.BuildSequence(3300).size(), 3u);
  EXPECT_TRUE(table.BuildSequence(282).empty());
  // HasCommittedSwitch is true only for the key whose sequence holds a braced item.
  EXPECT_FALSE(table.HasCommittedSwitch(192));
  EXPECT_TRUE(table.HasCommittedSwitch(3300));
}

TEST(DiSEqCTable, GotoAngleFromTheLocation) {
  // Positions are in tenths of a degree east, so 192 is 19.2 E and 1000 is 100.0 E.
  struct Case {
    uint16_t position;
    bool ok;
    uint8_t b3, b4;
  } cases[] = {
      {192, true, 0xE0, 0x91},
      {282, true, 0xE1, 0x30},
      {1000, false, 0, 0},  // 100.0 E is below Erfurt's horizon
  };
  for (const Case& c : cases) {
    uint8_t b3 = 0, b4 = 0;
    EXPECT_EQ(GotoAngleBytes(c.position, kErfurtLatitude, kErfurtLongitude, b3, b4), c.ok) << c.position;
    if (!c.ok) continue;
    EXPECT_EQ(b3, c.b3) << c.position;
    EXPECT_EQ(b4, c.b4) << c.position;
  }
  uint8_t b3 = 0, b4 = 0;
  // A latitude of 0 or 90 is refused, just as a position below the horizon is.
  EXPECT_FALSE(GotoAngleBytes(192, 0, kErfurtLongitude, b3, b4));
  EXPECT_FALSE(GotoAngleBytes(192, 90, kErfurtLongitude, b3, b4));

  // From the file (a decimal comma is taken too), into a sequence.
  const TDiSEqCTable table("[DiSEqC]\r\nLatitude=50,58\r\nLongitude=-11.02\r\n[Commands2]\r\n0192=[E0 31 6E 00 00] W100\r\n");
  EXPECT_DOUBLE_EQ(table.Latitude(), 50.58);
  const TDiSEqCSequence s = table.BuildSequence(192);
  ASSERT_EQ(s.size(), 2u);
  // The two zero bytes after E0 31 6E are replaced by the angle computed for 192, the same E0 91
  // as in the table above; as the last command it also gets kDiSEqCLastRepeat.
  EXPECT_EQ(s[0], TDiSEqCCommand::Make(kDiSEqCLastRepeat, {0xE0, 0x31, 0x6E, 0xE0, 0x91}));
  // Without a location the whole sequence is dropped.
  EXPECT_TRUE(TDiSEqCTable("[Commands2]\r\n0192=A [E0 31 6E 00 00]\r\n").BuildSequence(192).empty());
  // A missing file loads as a table with no sequences rather than failing.
  EXPECT_TRUE(TDiSEqCTable::Load("/nonexistent/DiSEqC.ini").BuildSequence(192).empty());
}

TEST(DiSEqCTable, InputOfAnInputSelection) {
  TDiSEqCCommand c = TDiSEqCCommand::Make(kDiSEqCSelectsInput, {0xE0, 0x10, 0x38, 0xF0});
  const int want[] = {0, 1, 256, 257};
  for (uint8_t input = 0; input < 4; ++input) {
    // The input number sits in bits 2 and 3 of the fourth byte: input 3 gives 0xF0 | 0x0C = 0xFC
    // and the source 257, its low bit adding 1 and its high bit 256.
    c.Message[3] = static_cast<uint8_t>(0xF0 | input << 2);
    EXPECT_EQ(LNBSourceOf(c), want[input]);
  }
  // Without the kDiSEqCSelectsInput flag no source is read and -1 comes back.
  EXPECT_EQ(LNBSourceOf(TDiSEqCCommand::Make(0, {0xE0, 0x10, 0x38, 0xF0})), -1);
}

}  // namespace
