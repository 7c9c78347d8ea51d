// Transponder lists of the "Transponders" folder: the entry fields by tuner
// type, the position code, the sort, and which files are offered.

#include <gtest/gtest.h>

#include "channels/SatList.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro::channels;
using vantoro::test::TempDir;
using vantoro::test::WriteText;

// Satellite lines in Hz are scaled, so 11954000 gives 11954 and 27500000 gives 27500, and the
// polarisation letter is read in either case, v giving 1.
TEST(SatList, EntryFieldsByTunerType) {
  struct Case {
    const char* line;
    uint8_t type;
    TTransponder want;
  } cases[] = {
      {"11954000,H,27500000,34", 1, {11954, 27500, 0, 3, 0, 0, 0}},
      {"11954,v,27500,910,S2,8PSK", 1, {11954, 27500, 1, 9, 6, 0, 0}},
      {"11954,V,27500,91,DVB-S,QPSK", 1, {11954, 27500, 1, 9, 1, 0, 0}},
      {"11954,V,27500,12,DVB-S2,8PSK", 1, {11954, 27500, 1, 1, 0, 0, 0}},  // not a system it knows
      {"11954,V,27500,67,6", 1, {11954, 27500, 1, 0, 6, 0, 0}},
      {"11954,V,27500,23,|comment", 1, {11954, 27500, 1, 2, 0, 0, 0}},
      {"11954,V,x,23", 1, {11954, 0, 1, 0, 0, 0, 0}},  // parsing stops at the bad field
      {"346000,5,6900", 0, {346000, 6900, 5, 0, 0, 0, 0}},
      {"474000,8,4,1", 2, {474000, 0, 8, 0, 4, 0, 1}},
      {"474000,2", 2, {474000, 0, 2, 0, 0, 0, -1}},
      {"57000,0,4,1", 3, {57000, 0, 0, 0, 0, 0, -1}},  // ATSC lists have two fields
  };
  // A bad symbol rate also leaves the later fields at zero, code 23 included; terrestrial lines
  // without a fourth field, and all ATSC lines, leave the last member at -1.
  for (const Case& c : cases) {
    const auto t = ParseTransponderLine(c.line, c.type);
    ASSERT_TRUE(t) << c.line;
    EXPECT_EQ(*t, c.want) << c.line;
  }
  // An empty line and one whose frequency is not a number both give no entry.
  EXPECT_FALSE(ParseTransponderLine("", 1));
  EXPECT_FALSE(ParseTransponderLine("x,H", 1));
}

TEST(SatList, PositionCodesNameTheTunerType) {
  // Codes 4001, 5000, 6000 and 7000 give tuner types 0, 2, 3 and 4, while the positions 192 and
  // 3300 are satellite.
  EXPECT_EQ(TunerTypeOfPosition(4001), 0);
  EXPECT_EQ(TunerTypeOfPosition(192), 1);
  EXPECT_EQ(TunerTypeOfPosition(5000), 2);
  EXPECT_EQ(TunerTypeOfPosition(6000), 3);
  EXPECT_EQ(TunerTypeOfPosition(7000), 4);
  EXPECT_EQ(TunerTypeOfPosition(3300), 1);
}

TEST(SatList, FolderListsOfOneTunerTypeSortedByFrequency) {
  TempDir dir;
  // The DVB section declares four entries, one of them blank, listed out of frequency order; the
  // list skips the blank entry and sorts the other three in ascending order.
  WriteText(dir / "0192.ini",
            "[SATTYPE]\r\n1=0192\r\n2=Astra 19.2E\r\n3=9\r\n[DVB]\r\n0=4\r\n1=12188,V,27500,34\r\n2=\r\n"
            "3=11494,H,22000,23,S2,8PSK\r\n4=10744,H,22000,56\r\n");
  WriteText(dir / "terr.ini", "[SATTYPE]\r\n1=5000\r\n2=Deutschland (EUR)\r\n[DVB]\r\n0=2\r\n1=506000,8\r\n2=474000,8\r\n");
  // None of these three files is offered: one has no transponders, one lacks the name in key 2,
  // and one is a .txt file whose content is otherwise valid.
  WriteText(dir / "empty.ini", "[SATTYPE]\r\n1=0130\r\n2=Hotbird\r\n[DVB]\r\n0=0\r\n");
  WriteText(dir / "noname.ini", "[SATTYPE]\r\n1=0130\r\n[DVB]\r\n0=1\r\n1=11000,H,27500\r\n");
  WriteText(dir / "notes.txt", "[SATTYPE]\r\n1=0130\r\n2=Text\r\n[DVB]\r\n0=1\r\n1=11000,H,27500\r\n");

  const TSatList satellites(dir.path(), 1);
  ASSERT_EQ(satellites.Lists().size(), 1u);
  const TSatPos& astra = satellites.Lists()[0];
  EXPECT_EQ(astra.Name, "Astra 19.2E");
  EXPECT_EQ(astra.Position, 192u);
  EXPECT_EQ(astra.DiSEqC, 9);
  // The file sets no LOF1, yet the list reports 9750.
  EXPECT_EQ(astra.LOF1, 9750u);
  ASSERT_EQ(astra.Transponders.size(), 3u);  // the empty line is skipped
  EXPECT_EQ(astra.Transponders[0].Frequency, 10744u);
  EXPECT_EQ(astra.Transponders[1].Frequency, 11494u);
  EXPECT_EQ(astra.Transponders[1].SatModulation, 6);
  EXPECT_EQ(astra.Transponders[2].Frequency, 12188u);
  // Find matches the name in any letter case and returns a pointer into Lists().
  EXPECT_EQ(satellites.Find("astra 19.2e"), &astra);

  const TSatList terrestrial(dir.path(), 2);
  ASSERT_EQ(terrestrial.Lists().size(), 1u);
  // The terrestrial list is marked European, and its frequencies are sorted too, 474000 first.
  EXPECT_TRUE(terrestrial.Lists()[0].European);
  EXPECT_EQ(terrestrial.Lists()[0].Transponders[0].Frequency, 474000u);
  // No file has a position code of tuner type 0, and a folder that does not exist gives an empty
  // list.
  EXPECT_TRUE(TSatList(dir.path(), 0).Lists().empty());
  EXPECT_TRUE(TSatList(dir / "missing", 1).Lists().empty());
}

}  // namespace
