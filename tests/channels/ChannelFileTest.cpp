/*
 * Checks the binary channel file and the list that reads and writes it. TChannelFileRecord packs a
 * tuning record with its root, name and category into a fixed-size block and reads it back.
 * ParseChannelFile checks the header and normalises each record. TChannelList loads, saves, backs
 * up and imports lists on disk. Files are built in memory from Header and record blocks, or
 * written into a TempDir, so each test can compare exact bytes.
 */
#include "channels/ChannelFile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ChannelTestData.h"
#include "channels/ChannelList.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro;
using namespace vantoro::channels;
using test::ReadText;
using test::SatRecord;
using test::WriteText;

// Serialises one record into a zeroed block of kSize bytes, so any byte the writer leaves
// untouched reads as 0 in the assertions below.
std::array<uint8_t, TChannelFileRecord::kSize> Bytes(const TChannelFileRecord& r) {
  std::array<uint8_t, TChannelFileRecord::kSize> b{};
  r.Write(b);
  return b;
}

// Seven-byte header that ParseChannelFile accepts; the HeaderAndTrailingBytes cases show which
// variants of it are refused.
std::string Header() { return std::string("\x04" "B2C2\x01\x08", 7); }

// A complete file image: the header, then each record's block, with nothing between them.
std::string FileOf(const std::vector<TChannelFileRecord>& records) {
  std::string s = Header();
  for (const auto& r : records) {
    auto b = Bytes(r);
    s.append(reinterpret_cast<const char*>(b.data()), b.size());
  }
  return s;
}

// Offsets as the test reads them: the root field starts at 52 with a count byte, the name count is
// at 78 with its text at 79..103, and the category starts at 104.
TEST(ChannelFileRecordTest, LongNameSpillsIntoRootAndCategory) {
  const std::string name = "Einsfestival HD Sonderprogramm";  // 30 bytes
  TChannelFileRecord r{SatRecord(1), "Astra 19\xC2\xB0 East", name, "Standard"};
  const auto b = Bytes(r);
  // Name field: 25 bytes; the other 5 after the 15-byte root, count first.
  EXPECT_EQ(b[78], 25);
  EXPECT_EQ(std::string(b.begin() + 79, b.begin() + 104), name.substr(0, 25));
  // The root keeps its own count of 15, so the spill count sits right after the root text at 52 +
  // 1 + 15.
  EXPECT_EQ(b[52], 15);
  EXPECT_EQ(b[52 + 16], 5);
  EXPECT_EQ(std::string(b.begin() + 52 + 17, b.begin() + 52 + 22), name.substr(25));
  // The rest of the root's 26 bytes, up to the name count at 78, stays zero.
  for (size_t i = 52 + 22; i < 78; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(b[104 + 9], 0);  // nothing left for the category's tail
  EXPECT_EQ(b[130], 0);
  EXPECT_EQ(b[131], 0);

  // Read joins the 25 name bytes with the 5 spilled ones and leaves root and category without
  // their tails, so all three strings come back unchanged.
  const auto back = TChannelFileRecord::Read(b);
  EXPECT_EQ(back.Name, name);
  EXPECT_EQ(back.Root, "Astra 19\xC2\xB0 East");
  EXPECT_EQ(back.Category, "Standard");
}

// Round trips through Write and Read. The expected value is the name Read returns, while root and
// category must come back intact. Room in the second case: 25 in the name field, then 26 - 1 - 5 -
// 1 = 19 after a 5-byte root and its spill count, and 21 after the 3-byte category. That is 65
// bytes in all, so a 60-byte name survives whole.
TEST(ChannelFileRecordTest, SpillRules) {
  struct Case {
    const char* what;
    std::string root, name, category, expected;
  } cases[] = {
      {"exactly 25", "Astra", std::string(25, 'n'), "Standard", std::string(25, 'n')},
      {"into root and category", "Astra", std::string(60, 'n'), "Cat", std::string(25 + 19 + 21, 'n').substr(0, 60)},
      {"beyond every tail", std::string(24, 'r'), std::string(80, 'n'), std::string(24, 'c'), std::string(25, 'n')},
      // A character across the 25-byte mark is split between the fields and joined again.
      {"UTF-8 across the mark", "Astra", std::string(24, 'n') + "\xC3\x9C" "ber", "Std", std::string(24, 'n') + "\xC3\x9C" "ber"},
      // Where the room ends inside a character, the name ends before it.
      {"UTF-8 at the end of the room", std::string(24, 'r'), std::string(24, 'n') + "\xC3\x9C", std::string(24, 'c'),
       std::string(24, 'n')},
  };
  // A 24-byte root or category leaves 26 - 1 - 24 - 1 = 0 bytes of tail, so in the third and last
  // cases only the name field's 25 bytes hold name text. In the last case, 24 'n' plus a 2-byte
  // character is 26 bytes.
  for (const auto& c : cases) {
    TChannelFileRecord r{SatRecord(1), c.root, c.name, c.category};
    const auto back = TChannelFileRecord::Read(Bytes(r));
    EXPECT_EQ(back.Name, c.expected) << c.what;
    EXPECT_EQ(back.Root, c.root) << c.what;
    EXPECT_EQ(back.Category, c.category) << c.what;
  }
}

// Patches the name field by hand with a byte that is not valid UTF-8. Read is expected to turn it
// into the two-byte UTF-8 form of the same letter.
TEST(ChannelFileRecordTest, OldFilesInTheLegacyCodePage) {
  TChannelFileRecord r{SatRecord(1), "Astra", "x", "Std"};
  auto b = Bytes(r);
  const std::string name = "M\xFCnchen TV";  // Windows-1252
  // The count byte must match the new 10-byte text, so Read takes exactly these bytes.
  b[78] = static_cast<uint8_t>(name.size());
  std::copy(name.begin(), name.end(), b.begin() + 79);
  EXPECT_EQ(TChannelFileRecord::Read(b).Name, "M\xC3\xBCnchen TV");
}

// Nine satellite records, each with one change, go through ParseChannelFile. The one with
// frequency 0 is dropped, so results 0..6 match inputs 0..6 and result 7 is the ninth input.
TEST(ChannelFileTest, LoadNormalisesRecords) {
  // Builds a file record from SatRecord(1) after applying the given edit; root, name and category
  // stay fixed because only the tuning data is under test.
  auto rec = [](auto change) {
    TTuningRecord r = SatRecord(1);
    change(r);
    return TChannelFileRecord{r, "Astra", "n", "c"};
  };
  const auto file = FileOf({
      rec([](auto& r) { r.Frequency = 11362000; }),                       // kHz on a satellite
      rec([](auto& r) { r.DiseqC = 12; r.DiSEqCValue = 5; }),             // unknown mode
      rec([](auto& r) { r.DiseqC = 4; r.DiSEqCValue = 5; }),              // simple modes take no value
      rec([](auto& r) { r.DiseqC = 8; r.DiSEqCValue = 130; }),            // goto angle names the position
      rec([](auto& r) { r.DiseqC = 9; r.DiSEqCValue = 1; }),              // extended: keyed by position
      rec([](auto& r) { r.Group = 9; r.Reserved2 = 1; r.Reserved17 = 2; r.Reserved22 = 3; r.Reserved25 = 4; }),
      rec([](auto& r) { r.TunerType = kTerrestrial; r.OrbitalPos = 0; r.Frequency = 626000; }),
      rec([](auto& r) { r.Frequency = 0; }),                              // skipped
      rec([](auto& r) { r.Flags = 0; r.VPID = 0; r.APID = 0x100; }),      // radio: audio flag set
  });
  const auto c = ParseChannelFile({reinterpret_cast<const uint8_t*>(file.data()), file.size()});
  ASSERT_TRUE(c.headerOk);
  ASSERT_EQ(c.records.size(), 8u);
  // A kHz value on a satellite is divided by 1000: 11362000 becomes 11362.
  EXPECT_EQ(c.records[0].Rec.Frequency, 11362u);
  // Here an unknown mode becomes mode 3 with its value cleared, whereas the INI import below maps
  // it to 0.
  EXPECT_EQ(c.records[1].Rec.DiseqC, 3);
  EXPECT_EQ(c.records[1].Rec.DiSEqCValue, 0);
  EXPECT_EQ(c.records[2].Rec.DiSEqCValue, 0);
  EXPECT_EQ(c.records[3].Rec.OrbitalPos, 130);
  EXPECT_EQ(c.records[4].Rec.DiSEqCValue, 192);
  EXPECT_EQ(c.records[5].Rec.Group, 0);
  // Summing the four reserved fields checks in one assertion that each was zeroed.
  EXPECT_EQ(c.records[5].Rec.Reserved2 + c.records[5].Rec.Reserved17 + c.records[5].Rec.Reserved22 +
                c.records[5].Rec.Reserved25,
            0);
  // A terrestrial record with position 0 gets 5000, the same value the import gives terrestrial
  // channels.
  EXPECT_EQ(c.records[6].Rec.OrbitalPos, 5000);
  // With Flags and VPID both 0, only the audio flag is set from the PIDs.
  EXPECT_EQ(c.records[7].Rec.Flags & (kFlagHasAudio | kFlagHasVideo), kFlagHasAudio);
}

// Each case gives raw bytes, whether the header is accepted and how many records come out. A
// refused or empty header yields no records. Bytes after the last complete record are neither read
// as a record nor treated as an error.
TEST(ChannelFileTest, HeaderAndTrailingBytes) {
  struct Case {
    std::string bytes;
    bool ok;
    size_t records;
  } cases[] = {
      {"", false, 0},
      {std::string("\x04" "B2C2\x01\x06", 7), false, 0},  // too old
      {std::string("\x04" "B2C3\x01\x08", 7), false, 0},
      {Header(), true, 0},
      {std::string("\x04" "B2C2\x02\x00", 7), true, 0},  // newer versions are read
      {FileOf({{SatRecord(1), "a", "b", "c"}}) + "partial", true, 1},
  };
  for (const auto& c : cases) {
    const auto r = ParseChannelFile({reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()});
    EXPECT_EQ(r.headerOk, c.ok);
    EXPECT_EQ(r.records.size(), c.records);
  }
}

// Three records load as two channels. The second shares SID 28106 with the first and carries
// kFlagVariant, so it becomes the first channel's subchannel, and SubchannelCount includes the
// main channel. Serialising must reproduce the bytes exactly, name spill included.
TEST(ChannelFileTest, SaveAndLoadAreByteExact) {
  test::TempDir dir;
  TTuningRecord variant = SatRecord(28106, 103);
  variant.Flags |= kFlagVariant;
  variant.Language = {'e', 'n', 'g'};
  const std::string original = FileOf({{SatRecord(28106), "Astra 19.2E", "Das Erste HD", "ARD"},
                                       {variant, "Astra 19.2E", "Das Erste HD (eng)", "ARD"},
                                       {SatRecord(28107), "Astra 19.2E", "Einsfestival HD Sonderprogramm", "ARD"}});
  WriteText(dir / "channels.dat", original);
  TChannelList list;
  ASSERT_TRUE(list.LoadChannels(dir / "channels.dat"));
  EXPECT_FALSE(list.Modified);
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.ChannelAt(0)->SubchannelCount(), 2u);
  EXPECT_EQ(SerializeChannelFile(list), original);

  // Modified is set by hand because loading left it false. The save must copy the previous content
  // to channels.bak and leave no channels.tmp behind.
  list.Modified = true;
  ASSERT_TRUE(list.SaveChannels(dir / "channels.dat"));
  EXPECT_EQ(ReadText(dir / "channels.dat"), original);
  EXPECT_EQ(ReadText(dir / "channels.bak"), original);
  EXPECT_FALSE(std::filesystem::exists(dir / "channels.tmp"));
}

// The variant record has SID 999 while the channel before it has SID 1. It therefore stands as a
// channel of its own, and its kFlagVariant is cleared.
TEST(ChannelFileTest, VariantOfAnotherServiceBecomesAChannel) {
  test::TempDir dir;
  TTuningRecord other = SatRecord(999, 103);
  other.Flags |= kFlagVariant;
  WriteText(dir / "channels.dat", FileOf({{SatRecord(1), "r", "one", "c"}, {other, "r", "two", "c"}}));
  TChannelList list;
  list.LoadChannels(dir / "channels.dat");
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.ChannelAt(1)->Name(), "two");
  EXPECT_EQ(list.ChannelAt(1)->Rec.Flags & kFlagVariant, 0);
}

// When channels.dat cannot be parsed, LoadChannels reads channels.bak instead.
TEST(ChannelFileTest, DamagedFileFallsBackToTheBackupAndIsNotOverwritten) {
  test::TempDir dir;
  WriteText(dir / "channels.dat", "garbage");
  WriteText(dir / "channels.bak", FileOf({{SatRecord(1), "r", "from backup", "c"}}));
  TChannelList list;
  list.LoadChannels(dir / "channels.dat");
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.ChannelAt(0)->Name(), "from backup");

  // Nothing loaded at all: exit must not replace the damaged file with an empty list.
  std::filesystem::remove(dir / "channels.bak");
  TChannelList empty;
  empty.LoadChannels(dir / "channels.dat");
  EXPECT_EQ(empty.Count(), 0u);
  EXPECT_FALSE(empty.Modified);
  // SaveChannels still returns true, while the file keeps its damaged content.
  EXPECT_TRUE(empty.SaveChannels(dir / "channels.dat"));
  EXPECT_EQ(ReadText(dir / "channels.dat"), "garbage");
}

// One list is saved three times, with Modified set before each call.
TEST(ChannelFileTest, SaveRules) {
  test::TempDir dir;
  TChannelList list;
  list.Modified = true;
  // An empty list and no file: nothing is written.
  ASSERT_TRUE(list.SaveChannels(dir / "channels.dat"));
  EXPECT_FALSE(std::filesystem::exists(dir / "channels.dat"));
  // An empty list over an existing file: just the header.
  WriteText(dir / "channels.dat", FileOf({{SatRecord(1), "r", "n", "c"}}));
  list.Modified = true;
  ASSERT_TRUE(list.SaveChannels(dir / "channels.dat"));
  EXPECT_EQ(ReadText(dir / "channels.dat"), Header());
  // A read-only file is left alone.
  list.AddChannel(test::Channel(SatRecord(2), "new"));
  list.Modified = true;
  ::chmod((dir / "channels.dat").c_str(), 0444);
  // After chmod 0444 the save returns false, the header-only content stays, and Modified remains
  // true.
  EXPECT_FALSE(list.SaveChannels(dir / "channels.dat"));
  EXPECT_EQ(ReadText(dir / "channels.dat"), Header());
  EXPECT_TRUE(list.Modified);
}

// The save runs in a forked child so the file size limit applies there only. A block is at least
// 132 bytes, going by the offsets read in the first test, so 100 records exceed 4096 bytes and the
// write must fail partway.
TEST(ChannelFileTest, FailedSaveKeepsTheOldFile) {
  test::TempDir dir;
  const std::string old = FileOf({{SatRecord(1), "r", "old", "c"}});
  WriteText(dir / "channels.dat", old);
  pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    TChannelList list;
    for (uint16_t i = 0; i < 100; ++i) list.AddChannel(test::Channel(SatRecord(i + 10), "n"));
    list.Modified = true;
    // A write past 4096 bytes then fails; SIGXFSZ is ignored above, so the child gets an error
    // instead of being killed by that signal.
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(list.SaveChannels(dir / "channels.dat") ? 1 : 0);
  }
  // The child maps a true result to exit status 1, so WEXITSTATUS is 0 only when its SaveChannels
  // returned false.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed save reported success";
  EXPECT_EQ(ReadText(dir / "channels.dat"), old);
  EXPECT_FALSE(std::filesystem::exists(dir / "channels.tmp"));
}

// Imports INI-style text with CRLF line ends and sets Modified. The kHz frequency becomes 11836
// and polarity 'v' becomes 1. The missing symbol rate and LNB get 22000 and 10600, and root and
// category get default names.
TEST(ChannelImportTest, SettingsTextChannels) {
  test::TempDir dir;
  WriteText(dir / "list.ini",
            "[Channel0]\r\nName=Das Erste\r\nFrequency=11836000\r\nPolarity=v\r\nSID=28106\r\nVPID=101\r\nAPID=102\r\n"
            "DiseqC=12\r\nFEC=2\r\n"
            "[Channel1]\r\nTunerType=2\r\nFrequency=626000\r\nPolarity=2\r\nSID=1\r\nAPID=$10\r\nSatModulation=4\r\n"
            "SubStreamID=0\r\nLanguage=deutsch\r\n"
            "[Channel2]\r\nFrequency=0\r\n[Channel3]\r\nFrequency=11000\r\n");
  TChannelList list;
  ASSERT_TRUE(list.ImportChannels(dir / "list.ini"));
  EXPECT_TRUE(list.Modified);
  ASSERT_EQ(list.Count(), 2u);  // reading stops at the first section without a frequency
  const auto& sat = list.ChannelAt(0)->Rec;
  EXPECT_EQ(sat.Frequency, 11836u);
  EXPECT_EQ(sat.Polarity, 1);
  EXPECT_EQ(sat.DiseqC, 0);  // here an unknown mode means none
  EXPECT_EQ(sat.FEC, 3);
  EXPECT_EQ(sat.Symbolrate, 22000);
  EXPECT_EQ(sat.LNB, 10600);
  EXPECT_EQ(sat.Flags & (kFlagHasVideo | kFlagHasAudio), kFlagHasVideo | kFlagHasAudio);
  EXPECT_EQ(list.ChannelAt(0)->Root(), "Root");
  EXPECT_EQ(list.ChannelAt(0)->Category(), "Standard");
  const auto& ter = list.ChannelAt(1)->Rec;
  // Terrestrial channels get position 5000 here too; SubStreamID 0 is stored as 1, and the
  // language word becomes a three-letter code.
  EXPECT_EQ(ter.OrbitalPos, 5000);
  EXPECT_EQ(ter.SubStreamID, 1);
  EXPECT_EQ(std::string(ter.Language.begin(), ter.Language.end()), "deu");

  // A missing file gives nullptr.
  EXPECT_EQ(list.ImportChannels(dir / "missing.ini"), nullptr);
  WriteText(dir / "list.txt", "[Channel0]\r\nFrequency=11836\r\n");
  // The .txt file is refused as well, and neither failed import changes the list.
  EXPECT_EQ(list.ImportChannels(dir / "list.txt"), nullptr);
  EXPECT_EQ(list.Count(), 2u);
}

}  // namespace
