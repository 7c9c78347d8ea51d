/*
 * Tests conversion between legacy character sets and UTF-8. ToUtf8 and FromUtf8 take a charset
 * name and return nullopt on any failure; running kPairs in both directions makes each pair a
 * round trip. DecodeLegacyText takes no charset: valid UTF-8 comes back unchanged, and otherwise
 * the bytes are read as Windows-1252, with each undefined byte becoming U+FFFD (EF BF BD) on its
 * own. The last test calls all three from several threads at once, since a failed call must not
 * leave state behind in a shared converter.
 */
#include "core/CodePage.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/Utf8.h"

namespace {

using namespace vantoro::core;
using namespace std::string_view_literals;

struct Pair {
  const char* charset;
  std::string_view legacy;
  std::string_view utf8;
};

// The same byte \xA4 maps differently in ISO-8859-15 and ISO-8859-1, and a lower-case charset
// name, empty input and an embedded NUL (through the sv literal) are covered too.
const Pair kPairs[] = {
    {"WINDOWS-1252", "\x80", "\xE2\x82\xAC"},                         // €
    {"WINDOWS-1252", "\xE4", "\xC3\xA4"},                             // ä
    {"WINDOWS-1252", "M\xFCller \x93x\x94", "M\xC3\xBCller \xE2\x80\x9Cx\xE2\x80\x9D"},
    {"windows-1252", "\x9F", "\xC5\xB8"},                             // Ÿ, lower-case name
    {"ISO-8859-15", "\xA4", "\xE2\x82\xAC"},                          // € in Latin-9
    {"ISO-8859-15", "\xBD", "\xC5\x93"},                              // œ
    {"ISO-8859-1", "\xA4", "\xC2\xA4"},                               // ¤ in Latin-1
    {"WINDOWS-1252", "plain", "plain"},
    {"WINDOWS-1252", "", ""},
    {"WINDOWS-1252", "a\0b"sv, "a\0b"sv},
};

TEST(CodePageTest, ToUtf8) {
  for (const auto& p : kPairs) {
    SCOPED_TRACE(std::string(p.charset) + " " + std::string(p.utf8));
    EXPECT_EQ(ToUtf8(p.legacy, p.charset), std::optional<std::string>(p.utf8));
  }
}

TEST(CodePageTest, FromUtf8) {
  for (const auto& p : kPairs) {
    SCOPED_TRACE(std::string(p.charset) + " " + std::string(p.utf8));
    EXPECT_EQ(FromUtf8(p.utf8, p.charset), std::optional<std::string>(p.legacy));
  }
}

TEST(CodePageTest, FailuresGiveNullopt) {
  struct Case {
    const char* name;
    bool toUtf8;
    std::string_view in;
    const char* charset;
  };
  // The cases cover unknown charsets, a byte with no Windows-1252 mapping, invalid or truncated
  // UTF-8, and characters the target set cannot hold.
  const Case cases[] = {
      {"unknown charset to", true, "abc", "NO-SUCH-CHARSET"},
      {"unknown charset from", false, "abc", "NO-SUCH-CHARSET"},
      {"byte undefined in 1252", true, "a\x81", "WINDOWS-1252"},
      {"invalid utf-8", false, "a\xFF", "WINDOWS-1252"},
      {"truncated utf-8", false, "a\xC3", "WINDOWS-1252"},
      {"not representable", false, "\xE2\x82\xAC", "ISO-8859-1"},
      {"not representable either", false, "\xF0\x9F\x93\xBA", "WINDOWS-1252"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.toUtf8 ? ToUtf8(c.in, c.charset) : FromUtf8(c.in, c.charset), std::nullopt);
  }
  // A failed conversion leaves nothing behind in the shared converter.
  EXPECT_EQ(FromUtf8("\xC3\xA4", "WINDOWS-1252"), "\xE4");
}

TEST(CodePageTest, DecodeLegacyText) {
  struct Case {
    const char* name;
    std::string_view in, out;
  };
  // Each undefined byte is replaced on its own, so the letters defined around it still decode.
  const Case cases[] = {
      {"ascii", "Name=ARD", "Name=ARD"},
      {"valid utf-8 unchanged", "M\xC3\xBCller \xE2\x82\xAC", "M\xC3\xBCller \xE2\x82\xAC"},
      {"windows-1252", "M\xFCller \x80", "M\xC3\xBCller \xE2\x82\xAC"},
      {"undefined byte alone", "a\x81z", "a\xEF\xBF\xBDz"},
      // One undefined byte must not cost the letters that are defined.
      {"undefined byte among letters", "M\xFCller\x81\x8D\xE4", "M\xC3\xBCller\xEF\xBF\xBD\xEF\xBF\xBD\xC3\xA4"},
      {"undefined byte at the end", "\xE4\x9D", "\xC3\xA4\xEF\xBF\xBD"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = DecodeLegacyText(c.in);
    EXPECT_EQ(got, c.out);
    EXPECT_TRUE(IsValidUtf8(got));
  }
}

TEST(CodePageTest, SharedConverterFromSeveralThreads) {
  // A character set no other test uses, so the first look-up races as well.
  constexpr const char* kCharset = "ISO-8859-2";
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // Each thread's text has a different length, (t + 1) * 7 leading characters, so 7 for thread 0
    // and 28 for thread 3; each thread counts its failures in its own slot, so the counters never
    // share memory.
    threads.emplace_back([t, &failures] {
      // Each thread has its own text, so mixed-up state would show as wrong output.
      const std::string legacy = std::string(static_cast<size_t>(t + 1) * 7, '\xB1') + "-" +
                                 std::to_string(t) + std::string(50, '\xE8');
      std::string utf8;
      for (size_t i = 0; i < static_cast<size_t>(t + 1) * 7; ++i) utf8 += "\xC4\x85";  // ą
      utf8 += "-" + std::to_string(t);
      for (int i = 0; i < 50; ++i) utf8 += "\xC4\x8D";  // č
      for (int i = 0; i < kRounds; ++i) {
        if (ToUtf8(legacy, kCharset) != utf8) ++failures[static_cast<size_t>(t)];
        if (FromUtf8(utf8, kCharset) != legacy) ++failures[static_cast<size_t>(t)];
        if (DecodeLegacyText("\xE4\x81") != "\xC3\xA4\xEF\xBF\xBD") ++failures[static_cast<size_t>(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[static_cast<size_t>(t)], 0) << "thread " << t;
}

}  // namespace
