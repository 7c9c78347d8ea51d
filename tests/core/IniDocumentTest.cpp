/*
 * Tests IniDocument, which keeps every line of the parsed text so that an unchanged document
 * serializes back byte for byte, including the BOM, mixed line breaks, comments and lines without
 * a key. Lookups of sections and keys ignore case and surrounding whitespace, and a section
 * written twice is read as one. Edits rewrite only the line concerned, put new keys after the last
 * key line of the section, and append new sections set off by blank lines; modified() turns true
 * only on real changes. The typed readers and writers use decimal or $-prefixed hex integers
 * wrapped to 32 bits, accept a comma or a dot in floats, and treat any nonzero integer as true.
 * LoadIniFile and SaveIniFile go through the file system, and text that is not valid UTF-8 is
 * decoded to UTF-8 when parsed.
 */
#include "core/IniDocument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace {

using namespace vantoro::core;
using vantoro::test::ReadText;
using vantoro::test::TempDir;
using vantoro::test::WriteText;
namespace fs = std::filesystem;

// UTF-8 byte order mark.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Writes the text with "\n" turned into the given line break.
std::string WithEol(std::string_view text, std::string_view eol) {
  // Turns every "\n" into eol, so one sample serves both LF and CRLF cases.
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += eol;
    else
      out += c;
  }
  return out;
}

// Everything the reader has to step around: a preamble, comments, blank lines,
// lines without "=", odd spacing and spelling.
constexpr std::string_view kSample =
    "; Vantoro settings\n"
    "\n"
    "stray line before sections\n"
    "Global=not a key\n"
    "[Settings]\n"
    "Volume = 50\n"
    "  ChannelFile=list.ch2  \n"
    "; a comment\n"
    "this line has no key\n"
    "   \n"
    "  [ cHaNnElLiSt ]  \n"
    "SortOrder=2\n"
    "EmptyValue=\n"
    "=nokey\n"
    "\tTabbed\t=\tinner  spaces stay\t\n"
    ";Commented=1\n"
    "Url=http://host/?a=b\n";

IniDocument Doc(std::string_view text) { return IniDocument::Parse(text); }

TEST(IniDocumentTest, UnchangedDocumentComesBackByteForByte) {
  // The sample minus its final "\n", for the cases without a final line break.
  std::string sampleNoFinal(kSample);
  sampleNoFinal.pop_back();
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"crlf with bom", std::string(kBom) + WithEol(kSample, "\r\n")},
      {"crlf", WithEol(kSample, "\r\n")},
      {"lf", std::string(kSample)},
      {"lf with bom", std::string(kBom) + std::string(kSample)},
      {"crlf without final line break", WithEol(sampleNoFinal, "\r\n")},
      {"lf without final line break", sampleNoFinal},
      {"empty", ""},
      {"bom only", std::string(kBom)},
      {"header only", "[A]"},
      {"blank lines only", "\r\n\r\n"},
      {"mixed line breaks", "[A]\r\nx=1\ny=2\r\n\nz=3"},
      {"lone cr at the end", "[A]\r\nx=1\r"},
      {"cr inside a line", "[A]\r\nx=1\ry=2\r\n"},
      {"bytes outside ascii", "[Sender]\r\nName=M\xC3\xBCller \xF0\x9F\x93\xBA\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const IniDocument doc = Doc(c.text);
    EXPECT_EQ(doc.Serialize(), c.text);
    EXPECT_FALSE(doc.modified());
  }
}

TEST(IniDocumentTest, LookupIgnoresCaseAndSpacing) {
  const IniDocument doc = Doc(std::string(kBom) + WithEol(kSample, "\r\n"));
  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> value;
  };
  // Text before the first section, lines starting with ';', lines without '=' and an empty key are
  // never returned, and lookups in the wrong section miss.
  const Case cases[] = {
      {"Settings", "Volume", "50"},
      {"settings", "VOLUME", "50"},
      {"SETTINGS", "channelfile", "list.ch2"},
      {"channellist", "SortOrder", "2"},
      {"ChannelList", "sortorder", "2"},
      {"ChannelList", "EmptyValue", ""},
      {"ChannelList", "Tabbed", "inner  spaces stay"},
      {"ChannelList", "Url", "http://host/?a=b"},
      {"ChannelList", "Commented", std::nullopt},
      {"ChannelList", ";Commented", std::nullopt},
      {"ChannelList", "", std::nullopt},
      {"Settings", "this line has no key", std::nullopt},
      {"Settings", "SortOrder", std::nullopt},
      {"", "Global", std::nullopt},
      {"Missing", "Volume", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(doc.Get(c.section, c.key), c.value);
    EXPECT_EQ(doc.HasKey(c.section, c.key), c.value.has_value());
  }
  EXPECT_TRUE(doc.HasSection("CHANNELLIST"));
  EXPECT_FALSE(doc.HasSection(""));
  // Sections() and Keys() return names as first spelled in the file, trimmed and in file order.
  EXPECT_EQ(doc.Sections(), (std::vector<std::string>{"Settings", "cHaNnElLiSt"}));
  EXPECT_EQ(doc.Keys("settings"), (std::vector<std::string>{"Volume", "ChannelFile"}));
  EXPECT_EQ(doc.Keys("CHANNELLIST"),
            (std::vector<std::string>{"SortOrder", "EmptyValue", "Tabbed", "Url"}));
  EXPECT_TRUE(doc.Keys("Missing").empty());
}

TEST(IniDocumentTest, SectionThatAppearsTwiceIsReadAsOne) {
  // The later [a] block merges into [A]: x keeps the first value, and "X=ignored" is never read.
  IniDocument doc = Doc("[A]\nx=1\n[B]\ny=2\n[a]\nz=3\nX=ignored\n");
  EXPECT_EQ(doc.Get("A", "x"), "1");
  EXPECT_EQ(doc.Get("a", "z"), "3");
  EXPECT_EQ(doc.Sections(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(doc.Keys("A"), (std::vector<std::string>{"x", "z"}));

  doc.Set("a", "X", "9");
  doc.Set("A", "w", "4");
  // Set on X changes the first x line, and the new key w goes after the last key line of the
  // merged section, which lies in the [a] block.
  EXPECT_EQ(doc.Serialize(), "[A]\nx=9\n[B]\ny=2\n[a]\nz=3\nX=ignored\nw=4\n");
}

constexpr std::string_view kEditBase =
    "; top\n"
    "[Settings]\n"
    "Volume = 50\n"
    "Mute=0\n"
    "; trailing comment\n"
    "\n"
    "[Other]\n"
    "x=1\n";

TEST(IniDocumentTest, EditsTouchOnlyWhatTheyMust) {
  struct Case {
    const char* name;
    std::function<void(IniDocument&)> edit;
    std::string_view expected;
  };
  // A changed line is rewritten as "Key=Value" with the key spelled as in the file, so "Volume =
  // 50" loses its spaces. A new key goes before the trailing comment. A new section gets a blank
  // line before it and after it.
  const Case cases[] = {
      {"change rewrites its own line",
       [](IniDocument& d) { d.Set("settings", "VOLUME", "75"); },
       "; top\n[Settings]\nVolume=75\nMute=0\n; trailing comment\n\n[Other]\nx=1\n"},
      {"new key after the last key line",
       [](IniDocument& d) { d.Set("Settings", "New", "a"); },
       "; top\n[Settings]\nVolume = 50\nMute=0\nNew=a\n; trailing comment\n\n[Other]\nx=1\n"},
      {"key written twice keeps one line",
       [](IniDocument& d) {
         d.Set("Settings", "New", "a");
         d.Set("SETTINGS", "new", "b");
       },
       "; top\n[Settings]\nVolume = 50\nMute=0\nNew=b\n; trailing comment\n\n[Other]\nx=1\n"},
      {"new key in the last section",
       [](IniDocument& d) { d.Set("other", "y", "2"); },
       "; top\n[Settings]\nVolume = 50\nMute=0\n; trailing comment\n\n[Other]\nx=1\ny=2\n"},
      {"new section at the end",
       [](IniDocument& d) {
         d.Set("Third", "k", "v");
         d.Set("third", "l", "w");
       },
       "; top\n[Settings]\nVolume = 50\nMute=0\n; trailing comment\n\n[Other]\nx=1\n"
       "\n[Third]\nk=v\nl=w\n\n"},
      {"value is trimmed",
       [](IniDocument& d) { d.Set("Other", " x ", "  spaced  "); },
       "; top\n[Settings]\nVolume = 50\nMute=0\n; trailing comment\n\n[Other]\nx=spaced\n"},
  };
  // Each edit runs on LF and CRLF text, and lines that are added or rewritten must follow the
  // document's line break.
  for (const char* eol : {"\n", "\r\n"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (eol[0] == '\r' ? " (crlf)" : " (lf)"));
      IniDocument doc = Doc(WithEol(kEditBase, eol));
      c.edit(doc);
      EXPECT_TRUE(doc.modified());
      EXPECT_EQ(doc.Serialize(), WithEol(c.expected, eol));
    }
  }
}

TEST(IniDocumentTest, NewSectionIsSetOffByEmptyLines) {
  struct Case {
    const char* name;
    std::string_view before, after;
  };
  // A last line of only spaces counts as blank, so no extra blank is added. A missing final line
  // break is added first. An empty file falls back to CRLF.
  const Case cases[] = {
      {"after a key", "[A]\nx=1\n", "[A]\nx=1\n\n[B]\ny=2\n\n"},
      {"after an empty line", "[A]\nx=1\n\n", "[A]\nx=1\n\n[B]\ny=2\n\n"},
      {"after a line of spaces", "[A]\nx=1\n  \n", "[A]\nx=1\n  \n[B]\ny=2\n\n"},
      {"no final line break", "[A]\nx=1", "[A]\nx=1\n\n[B]\ny=2\n\n"},
      {"after a bare header", "[A]\n", "[A]\n\n[B]\ny=2\n\n"},
      {"after a comment only", "; just a note\n", "; just a note\n\n[B]\ny=2\n\n"},
      {"empty file uses crlf", "", "[B]\r\ny=2\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IniDocument doc = Doc(c.before);
    doc.Set("B", "y", "2");
    EXPECT_EQ(doc.Serialize(), c.after);
  }
}

TEST(IniDocumentTest, NewKeyPlacement) {
  struct Case {
    const char* name;
    std::string_view before, after;
  };
  // The new line takes the line break of the document's first line, here CRLF, even where nearby
  // lines use LF; "note" is not a key line, so k goes after x=1.
  const Case cases[] = {
      {"section without keys", "[A]\n; note\n\n[C]\n", "[A]\nk=1\n; note\n\n[C]\n"},
      {"no final line break", "[A]\nx=1", "[A]\nx=1\nk=1\n"},
      {"line break of the first line", "[A]\r\nx=1\ny=2\n", "[A]\r\nx=1\ny=2\nk=1\r\n"},
      {"after a key that looks like text", "[A]\nx=1\nnote\n", "[A]\nx=1\nk=1\nnote\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IniDocument doc = Doc(c.before);
    doc.Set("A", "k", "1");
    EXPECT_EQ(doc.Serialize(), c.after);
  }
}

TEST(IniDocumentTest, ChangeKeepsOtherLinesAndTheirLineBreaks) {
  // z=3 has no line break and still has none after being rewritten.
  IniDocument doc = Doc("[A]\r\nx=1\ny = 2\r\nz=3");
  doc.Set("A", "y", "20");
  doc.Set("A", "z", "30");
  EXPECT_EQ(doc.Serialize(), "[A]\r\nx=1\ny=20\r\nz=30");
}

TEST(IniDocumentTest, WritingTheSameValueIsNoChange) {
  // Values equal to the stored one after trimming or formatting (" 50 ", integer 50, false as "0")
  // count as no change, and neither do erases that find nothing.
  IniDocument doc = Doc(WithEol(kEditBase, "\r\n"));
  doc.Set("Settings", "Volume", "50");
  doc.WriteString("SETTINGS", "volume", " 50 ");
  doc.WriteInteger("Settings", "Volume", 50);
  doc.WriteBool("Settings", "Mute", false);
  EXPECT_FALSE(doc.EraseKey("Settings", "Missing"));
  EXPECT_FALSE(doc.EraseSection("Missing"));
  EXPECT_FALSE(doc.modified());
  EXPECT_EQ(doc.Serialize(), WithEol(kEditBase, "\r\n"));

  doc.WriteInteger("Settings", "Volume", 51);
  EXPECT_TRUE(doc.modified());
  doc.clearModified();
  EXPECT_FALSE(doc.modified());
  doc.WriteBool("Settings", "Mute", true);
  EXPECT_TRUE(doc.modified());
}

TEST(IniDocumentTest, EraseKeyAndSection) {
  // EraseKey removes x only from the first block. EraseSection removes every block of the section,
  // [A] and [a] alike, header lines included.
  IniDocument doc = Doc("[A]\nx=1\ny=2\n[B]\nz=3\n[a]\nX=5\n");
  EXPECT_TRUE(doc.EraseKey("a", "x"));
  EXPECT_TRUE(doc.modified());
  EXPECT_EQ(doc.Serialize(), "[A]\ny=2\n[B]\nz=3\n[a]\n");
  EXPECT_FALSE(doc.HasKey("A", "x"));
  EXPECT_TRUE(doc.EraseSection("A"));
  EXPECT_EQ(doc.Serialize(), "[B]\nz=3\n");
  EXPECT_FALSE(doc.HasSection("a"));
}

TEST(IniDocumentTest, LineBreaksInAWrittenValueDoNotMakeNewLines) {
  // The test fixes no stored form for line breaks in a value; it only requires that a reload finds
  // no new section or key and reads back the same values.
  IniDocument doc = Doc("[A]\r\nx=1\r\n");
  // Channel names come from the broadcast and can hold anything.
  doc.WriteString("A", "Name", "News\r\n[Injected]\r\nx=2");
  doc.WriteString("A", "x", "a\nb");
  const IniDocument again = Doc(doc.Serialize());
  EXPECT_FALSE(again.HasSection("Injected"));
  EXPECT_EQ(again.Sections(), std::vector<std::string>{"A"});
  EXPECT_EQ(again.Keys("A"), (std::vector<std::string>{"x", "Name"}));
  // What a reload gives is what the document held.
  EXPECT_EQ(again.Get("A", "Name"), doc.Get("A", "Name"));
  EXPECT_EQ(again.Get("A", "x"), doc.Get("A", "x"));
  EXPECT_EQ(again.Serialize(), doc.Serialize());
}

TEST(IniDocumentTest, ReadInteger) {
  struct Case {
    const char* text;
    int32_t expected;
  };
  constexpr int32_t kDef = -99;
  // Integers are decimal or $hex, with an optional sign before '$'. Hex up to 8 digits wraps to
  // 32-bit two's complement, so $FFFFFFFF is -1 and $80000000 is INT32_MIN. Overflow, a bare '$',
  // a 0x prefix, two signs or trailing text give the default.
  const Case cases[] = {
      {"12", 12},
      {"-7", -7},
      {"+5", 5},
      {"0", 0},
      {"$FF", 255},
      {"$ff", 255},
      {"$FFFFFFFF", -1},
      {"$7FFFFFFF", 2147483647},
      {"$80000000", INT32_MIN},
      {"-$10", -16},
      {"+$10", 16},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", kDef},
      {"-2147483649", kDef},
      {"12abc", kDef},
      {"", kDef},
      {"$", kDef},
      {"$1FFFFFFFF", kDef},
      {"$G", kDef},
      {"$-1", kDef},
      {"0x10", kDef},
      {"+-1", kDef},
      {"--1", kDef},
      {"1.5", kDef},
      {"1 2", kDef},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const IniDocument doc = Doc(std::string("[T]\r\nv=") + c.text + "\r\n");
    EXPECT_EQ(doc.ReadInteger("T", "v", kDef), c.expected);
  }
  EXPECT_EQ(Doc("[T]\nv=  42  \n").ReadInteger("t", "V", kDef), 42);
  EXPECT_EQ(Doc("[T]\n").ReadInteger("T", "v", kDef), kDef);
}

TEST(IniDocumentTest, ReadBool) {
  struct Case {
    const char* text;
    std::optional<bool> expected;  // nullopt: the default comes back
  };
  // A value that parses as an integer is true when nonzero and false when zero; anything else
  // gives the default, and trying both defaults means a case cannot pass by chance.
  const Case cases[] = {
      {"1", true}, {"0", false}, {"2", true},  {"-1", true},   {"$0", false}, {"$10", true},
      {"yes", {}}, {"true", {}}, {"", {}},     {"on", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const IniDocument doc = Doc(std::string("[T]\nv=") + c.text + "\n");
    for (bool def : {false, true}) EXPECT_EQ(doc.ReadBool("T", "v", def), c.expected.value_or(def));
  }
  EXPECT_TRUE(Doc("").ReadBool("T", "v", true));
}

TEST(IniDocumentTest, ReadFloat) {
  struct Case {
    const char* text;
    std::optional<double> expected;  // nullopt: the default comes back
  };
  // Either a comma or a dot works as the decimal separator, and exponents are allowed. Infinity,
  // NaN, an overflow such as 1e999, a second separator and trailing text give the default.
  const Case cases[] = {
      {"0,5", 0.5},     {"0.5", 0.5},   {"-1,25", -1.25}, {"+2", 2.0},     {"12", 12.0},
      {"1e3", 1000.0},  {"abc", {}},    {"", {}},         {"inf", {}},     {"-inf", {}},
      {"nan", {}},      {"1e999", {}},  {"1,5,0", {}},    {"1.5x", {}},    {"+-1", {}},
      {"--1", {}},      {"0x10", {}},
  };
  constexpr double kDef = -42.0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const IniDocument doc = Doc(std::string("[T]\nv=") + c.text + "\n");
    EXPECT_EQ(doc.ReadFloat("T", "v", kDef), c.expected.value_or(kDef));
  }
}

TEST(IniDocumentTest, WriteFloatUsesShortestFormUpTo15Digits) {
  struct Case {
    double value;
    const char* text;
  };
  // At most 15 significant digits with a dot separator, so 1/3 is written as fifteen 3s; reading
  // it back must agree within a relative 1e-14.
  const Case cases[] = {
      {100.0, "100"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.333333333333333"},
      {-2.5, "-2.5"},
      {0.0, "0"},
      {123456.789, "123456.789"},
      {1e20, "1e+20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    IniDocument doc;
    doc.WriteFloat("T", "v", c.value);
    EXPECT_EQ(doc.Get("T", "v"), c.text);
    const double back = Doc(doc.Serialize()).ReadFloat("T", "v", -1.0);
    EXPECT_NEAR(back, c.value, std::abs(c.value) * 1e-14);
  }
}

TEST(IniDocumentTest, WriteIntegerAndBool) {
  struct Case {
    int64_t value;
    const char* text;
  };
  // Only the low 32 bits are kept, read as signed: 2^31 becomes -2147483648, 0x1FFFFFFFF becomes
  // -1, and 2^32 and INT64_MIN, whose low 32 bits are all zero, become 0.
  const Case cases[] = {
      {0, "0"},
      {-5, "-5"},
      {2147483647, "2147483647"},
      {2147483648LL, "-2147483648"},
      {0x1FFFFFFFFLL, "-1"},
      {4294967296LL, "0"},
      {4294967297LL, "1"},
      {std::numeric_limits<int64_t>::min(), "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    IniDocument doc;
    doc.WriteInteger("T", "v", c.value);
    EXPECT_EQ(doc.Get("T", "v"), c.text);
  }
  IniDocument doc;
  doc.WriteBool("T", "on", true);
  doc.WriteBool("T", "off", false);
  EXPECT_EQ(doc.Get("T", "on"), "1");
  EXPECT_EQ(doc.Get("T", "off"), "0");
}

TEST(IniDocumentTest, LegacyCodePageFileReadsAsUtf8) {
  // Bytes that are not valid UTF-8 are decoded on parse, so Serialize gives UTF-8 and such a file
  // does not come back byte for byte.
  const IniDocument doc = Doc("[Channel]\r\nName=M\xFCller\r\nSign=\x80\r\n");
  EXPECT_EQ(doc.Get("Channel", "Name"), "M\xC3\xBCller");
  EXPECT_EQ(doc.Get("Channel", "Sign"), "\xE2\x82\xAC");
  EXPECT_EQ(doc.Serialize(), "[Channel]\r\nName=M\xC3\xBCller\r\nSign=\xE2\x82\xAC\r\n");
}

TEST(IniDocumentTest, ByteOrderMarkIsNotPartOfTheFirstLine) {
  // The second text adds a non-UTF-8 byte, so the BOM must stay in front of the header through the
  // decoding path as well.
  for (const std::string& text : {std::string(kBom) + "[Settings]\r\nVolume=50\r\n",
                                  std::string(kBom) + "[Settings]\r\nVolume=50\r\nName=M\xFC\r\n"}) {
    IniDocument doc = Doc(text);
    EXPECT_EQ(doc.Get("Settings", "Volume"), "50");
    doc.Set("Settings", "Volume", "60");
    EXPECT_EQ(doc.Serialize().substr(0, kBom.size() + 10), std::string(kBom) + "[Settings]");
  }
}

TEST(IniDocumentTest, LoadAndSaveRoundTrip) {
  TempDir dir;
  const fs::path file = dir / "Vantoro.ini";
  const std::string text = std::string(kBom) + WithEol(kSample, "\r\n");
  WriteText(file, text);

  IniDocument doc;
  Status s = LoadIniFile(file, doc);
  ASSERT_TRUE(s) << s.message();
  EXPECT_EQ(doc.Get("Settings", "Volume"), "50");
  s = SaveIniFile(file, doc);
  ASSERT_TRUE(s) << s.message();
  // Saving an unchanged document writes exactly the bytes that were loaded.
  EXPECT_EQ(ReadText(file), text);

  doc.Set("Settings", "Volume", "80");
  ASSERT_TRUE(SaveIniFile(file, doc));
  IniDocument again;
  ASSERT_TRUE(LoadIniFile(file, again));
  EXPECT_EQ(again.Get("settings", "volume"), "80");
  EXPECT_EQ(again.Serialize(), doc.Serialize());
  // After two saves the directory holds only the one file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(IniDocumentTest, LoadAndSaveFailures) {
  TempDir dir;
  IniDocument doc = Doc("[A]\nx=1\n");
  const Status save = SaveIniFile(dir / "missing" / "Vantoro.ini", doc);
  EXPECT_FALSE(save);
  EXPECT_FALSE(save.message().empty());
  // A failed save leaves the directory empty; a failed load names the missing file in its message.
  EXPECT_EQ(fs::directory_iterator(dir.path()), fs::directory_iterator());

  const Status load = LoadIniFile(dir / "missing.ini", doc);
  EXPECT_FALSE(load);
  EXPECT_NE(load.message().find("missing.ini"), std::string::npos) << load.message();
}

}  // namespace
