/*
 * Checks the naming helpers for recordings: the base name made from a start time, a channel and a
 * title, with characters that files cannot hold removed; the extension for each recording format;
 * the first free file name in a folder; the numbered names of split parts; and the choice and
 * creation of the recording folder. The expected names in these tests spell out each rule.
 */
#include <gtest/gtest.h>

#include "record/RecordNames.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro::record;
using vantoro::test::TempDir;
using vantoro::test::WriteText;

std::tm At(int month, int day, int hour, int minute, int second) {
  // Only month, day and time are set and the year stays zero, because the base name uses only
  // "MM-DD HH-MM-SS".
  std::tm t{};
  // std::tm counts months from zero, so At(8, 15, ...) is August 15, which the names show as
  // "08-15".
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(RecordNamesTest, BaseNames) {
  const struct {
    const char* channel;
    const char* title;
    const char* name;
  } cases[] = {
      {"News Today", "", "08-15 20-15-00_News Today"},
      {"", "", "08-15 20-15-00"},
      {"Das Erste HD", "Tatort: \"Côte d'Azur\"", "08-15 20-15-00_Das Erste HD Tatort Côte dAzur"},
      {"AC/DC+Friends", "a*b?c<d>e|f\\g", "08-15 20-15-00_ACDCFriends abcdefg"},
      {"Канал\x01\x1F", "日本\xC2\x85語", "08-15 20-15-00_Канал 日本語"},  // controls, also C1, go
      {"bad \xC3(", "", "08-15 20-15-00_bad ("},                  // a broken sequence goes, the rest stays
  };
  // The channel is streamed on failure to show which case broke.
  for (const auto& c : cases) EXPECT_EQ(RecordingBaseName(At(8, 15, 20, 15, 0), c.channel, c.title), c.name) << c.channel;
}

TEST(RecordNamesTest, ExtensionsFreeNamesAndParts) {
  EXPECT_EQ(RecordingExtension(kRecordTS, false), ".ts");
  EXPECT_EQ(RecordingExtension(kRecordPS, false), ".mpg");
  EXPECT_EQ(RecordingExtension(kRecordAudioES, false), ".mp2");
  EXPECT_EQ(RecordingExtension(kRecordAudioES, true), ".ac3");

  TempDir dir;
  const std::string base = "08-15 20-15-00_News Today";
  // With nothing in the folder, the plain base name and extension come back. Once base.ts and
  // base_01.ts exist, the next free name is base_02.ts.
  EXPECT_EQ(FreeRecordingName(dir.path(), base, ".ts"), dir.path() / (base + ".ts"));
  WriteText(dir.path() / (base + ".ts"), "x");
  WriteText(dir.path() / (base + "_01.ts"), "x");
  EXPECT_EQ(FreeRecordingName(dir.path(), base, ".ts"), dir.path() / (base + "_02.ts"));
  // Split parts get a dash and a two-digit number before the extension, unlike the underscore that
  // free names use.
  EXPECT_EQ(SplitPartName(dir.path() / (base + ".ts"), 1), dir.path() / (base + "-01.ts"));
  EXPECT_EQ(SplitPartName(dir.path() / (base + ".ts"), 12), dir.path() / (base + "-12.ts"));

  // A long title is cut on a character boundary so name and suffixes fit.
  std::string longTitle;
  // Each "é" is two bytes in UTF-8, so the title is 400 bytes and must be cut.
  for (int i = 0; i < 200; ++i) longTitle += "é";
  const auto name = FreeRecordingName(dir.path(), base + " " + longTitle, ".ts").filename().string();
  // Four bytes stay spare under kMaxNameBytes after the cut.
  EXPECT_LE(name.size() + 4, kMaxNameBytes);
  EXPECT_EQ(name.substr(name.size() - 3), ".ts");
  // The byte \xC3 directly before the dot would be the first half of an "é" split in two.
  EXPECT_EQ(name.find("\xC3."), std::string::npos);  // no half character before the extension
}

TEST(RecordNamesTest, Folders) {
  TempDir dir;
  bool created = false;
  // An empty folder setting falls back to the third argument, which is created.
  EXPECT_EQ(RecordingFolder("", dir.path() / "prog", dir.path() / "Videos", &created), dir.path() / "Videos");
  EXPECT_TRUE(created);
  // A relative setting written with backslashes is placed under the second argument, with the
  // backslashes turned into path separators.
  EXPECT_EQ(RecordingFolder("\\Rec\\TV", dir.path() / "prog", dir.path() / "Videos", &created),
            dir.path() / "prog/Rec/TV");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "prog/Rec/TV"));
  const auto absolute = (dir.path() / "a/b/c").string();
  // An absolute setting is used as it stands.
  EXPECT_EQ(RecordingFolder(absolute, dir.path(), dir.path(), &created), dir.path() / "a/b/c");
  WriteText(dir.path() / "file", "x");
  // A folder cannot be made below a regular file, so created ends up false.
  RecordingFolder((dir.path() / "file/sub").string(), dir.path(), dir.path(), &created);
  EXPECT_FALSE(created);
}

}  // namespace
