#include "app/ParamParser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro::app {
namespace {

// The parser's answer, with every field that a case does not mention left at
// its default.
struct Expected {
  std::string fileName = {};
  int32_t channelNumber = -1;
  std::string channelName = {};
  int64_t channelId = 0;
  bool stopOnly = false;
  std::vector<int32_t> commands = {};
  bool fullscreen = false;
  bool minimize = false;
};

void ExpectParsed(std::string_view text, const Expected& want) {
  SCOPED_TRACE("text: " + testing::PrintToString(std::string(text)));
  const TParamParser p(text);
  EXPECT_EQ(p.FileName, want.fileName);
  EXPECT_EQ(p.ChannelNumber, want.channelNumber);
  EXPECT_EQ(p.ChannelName, want.channelName);
  EXPECT_EQ(p.ChannelId, want.channelId);
  EXPECT_EQ(p.StopOnly, want.stopOnly);
  EXPECT_EQ(p.Commands, want.commands);
  EXPECT_EQ(p.Fullscreen, want.fullscreen);
  EXPECT_EQ(p.Minimize, want.minimize);
}

struct Case {
  std::string_view text;
  Expected want;
};

TEST(ParamParserTest, OptionPositionsInTheOptionText) {
  // The parser dispatches on these positions; the option text must keep them.
  const std::pair<std::string_view, size_t> positions[] = {
      {"-f", 1},  {"-m", 3},  {"-c", 5},  {"-x", 7},  {"-d", 9},  {"-t", 11}, {"-n", 13},
      {"-w", 22}, {"-a", 29}, {"-k", 31}, {"-v", 49}, {"-s", 51}, {"-i", 53},
      // Pieces of long options that must not be taken for options.
      {"sp", 16}, {"ar", 26}, {"ki", 32}, {"f-", 2},
  };
  for (auto [option, pos] : positions)
    EXPECT_EQ(TParamParser::kOptionText.find(option) + 1, pos) << option;
}

TEST(ParamParserTest, Flags) {
  const Case cases[] = {
      {"-f", {.fullscreen = true}},
      {"-m", {.minimize = true}},
      {"-fullscreen", {.fullscreen = true}},
      {"-minimized\r-f", {.fullscreen = true, .minimize = true}},
      {"-F", {.fileName = "-F"}},  // case matters
  };
  for (const Case& c : cases) ExpectParsed(c.text, c.want);
}

TEST(ParamParserTest, Channel) {
  const Case cases[] = {
      {"-c", {.stopOnly = true}},
      {"-c5", {.channelNumber = 5}},
      {"-c7", {.channelNumber = 7}},
      {"-c-1", {.channelNumber = -1}},
      {"-c+3", {.channelNumber = 3}},
      {"-cARD", {.channelNumber = 0, .channelName = "ARD"}},
      {"-cARD:12345", {.channelNumber = 0, .channelName = "ARD", .channelId = 12345}},
      {"-cA:B", {.channelNumber = 0, .channelName = "A:B"}},
      {"-cA:1:2", {.channelNumber = 0, .channelName = "A:1:2"}},
      {"-cDas Erste HD:-9000000000",
       {.channelNumber = 0, .channelName = "Das Erste HD", .channelId = -9000000000}},
      {"-c 5", {.channelNumber = 0, .channelName = " 5"}},
      // Too big for a channel number: a name.
      {"-c4294967296", {.channelNumber = 0, .channelName = "4294967296"}},
      {"-c\r-c9", {.channelNumber = 9, .stopOnly = true}},
      // A later channel replaces the whole earlier choice.
      {"-cARD:1\r-cZDF", {.channelNumber = 0, .channelName = "ZDF"}},
      {"-cARD:1\r-c4", {.channelNumber = 4}},
  };
  for (const Case& c : cases) ExpectParsed(c.text, c.want);
}

TEST(ParamParserTest, Commands) {
  const Case cases[] = {
      {"-x9\r-x8", {.commands = {9, 8}}},
      {"-xfoo", {}},
      {"-x", {}},
      {"-x1\r-x1\r-x-2", {.commands = {1, 1, -2}}},
      {"-x12abc\r-x3", {.commands = {3}}},
  };
  for (const Case& c : cases) ExpectParsed(c.text, c.want);
}

TEST(ParamParserTest, AcceptedWithoutEffect) {
  for (std::string_view text :
       {"-d", "-t", "-nosplash", "-n", "-wizard", "-a", "-killstartupscreen", "-k", "-v", "-s",
        "-i", "-i0", "-sfoo.ts", "-d\r-t\r-v\r-s\r-i\r-a\r-w\r-n\r-k"})
    ExpectParsed(text, {});
}

TEST(ParamParserTest, FileNames) {
  const Case cases[] = {
      {"sp.ts", {.fileName = "sp.ts"}},
      {"ar.mpg", {.fileName = "ar.mpg"}},
      {"ki.ts", {.fileName = "ki.ts"}},
      {"C:\\x.ts", {.fileName = "C:\\x.ts"}},
      {"/home/u/film.ts", {.fileName = "/home/u/film.ts"}},
      {"/a.ts\r/b.ts", {.fileName = "/b.ts"}},
      {"-f\r/path/file.ts", {.fileName = "/path/file.ts", .fullscreen = true}},
      {"-z", {.fileName = "-z"}},
      {"/home/u/Fernsehen/Tatort \xC3\x9C" "ber \xE2\x82\xAC.ts",
       {.fileName = "/home/u/Fernsehen/Tatort \xC3\x9C" "ber \xE2\x82\xAC.ts"}},
      {"\xC3\xA9t\xC3\xA9", {.fileName = "\xC3\xA9t\xC3\xA9"}},
      // Each line was one argument, its own white space included; only the
      // text as a whole is trimmed.
      {"  -f\r  -m", {.fileName = "  -m", .fullscreen = true}},
      {"-m\r/x/my film.ts  ", {.fileName = "/x/my film.ts", .minimize = true}},
      {"-f\r /x/a.ts\r-m", {.fileName = " /x/a.ts", .fullscreen = true, .minimize = true}},
  };
  for (const Case& c : cases) ExpectParsed(c.text, c.want);
}

TEST(ParamParserTest, LineBreaksAndShortLines) {
  const Case cases[] = {
      {"", {}},
      {" ", {}},
      {"\r\n\t \r", {}},
      {"x", {}},
      {"\xC3\xA9", {}},  // one character, two bytes
      {"-f\r\r\rx\r-\r-m", {.fullscreen = true, .minimize = true}},
      {"-f\n-m", {.fullscreen = true, .minimize = true}},
      {"-f\r\n-m\r\n/a.ts\r\n", {.fileName = "/a.ts", .fullscreen = true, .minimize = true}},
      {"-x1\n\r-x2\n\n-x3", {.commands = {1, 2, 3}}},
  };
  for (const Case& c : cases) ExpectParsed(c.text, c.want);
}

}  // namespace
}  // namespace vantoro::app
