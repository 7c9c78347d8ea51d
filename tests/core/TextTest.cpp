/*
 * Table-driven tests for the text helpers: Trim, ASCII-only case folding and search, strict
 * integer parsing, line splitting and masking of URL user info. They also cover the UTF-8 helpers,
 * which validate, encode, decode, count and cut only at code-point boundaries. SCOPED_TRACE or a
 * streamed message names the row that failed. The UTF-8 cases fix how bad bytes are treated: each
 * one decodes to kReplacementChar and counts as one unit, and NextCodePoint moves pos forward
 * until it reaches the end of the view.
 */
#include "core/Text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/Utf8.h"

namespace {

using namespace vantoro::core;
using namespace std::string_view_literals;

// ---- Text ----

TEST(TextTest, TrimRemovesSpacesAndControlsAtBothEnds) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t a b \r\n", "a b"},
      {"x", "x"},
      {"\x01x\x1f", "x"},
      {"\0x\0"sv, "x"},
      {"\xC3\xA4 ", "\xC3\xA4"},  // bytes above 0x7F are text, not space
  };
  for (const auto& c : cases) EXPECT_EQ(Trim(c.in), c.out) << '"' << c.in << '"';
}

TEST(TextTest, CaseInsensitiveComparisonsFoldOnlyAscii) {
  EXPECT_TRUE(EqualsIgnoreCase("ChannelList", "cHANNELlIST"));
  EXPECT_FALSE(EqualsIgnoreCase("Channel", "Channels"));
  EXPECT_FALSE(EqualsIgnoreCase("a[", "A{"));  // '[' and '{' differ by 32 but are not letters
  EXPECT_FALSE(EqualsIgnoreCase("\xC3\xA4", "\xC3\x84"));  // "ä" vs "Ä"
  EXPECT_TRUE(EqualsIgnoreCase("", ""));
  // Only ASCII letters are lowered; the two-byte sequence after the dash stays as it was.
  EXPECT_EQ(ToLowerAscii("AbC-\xC3\x84"), "abc-\xC3\x84");

  EXPECT_TRUE(StartsWithIgnoreCase("HTTP://host", "http://"));
  EXPECT_TRUE(StartsWithIgnoreCase("abc", ""));
  EXPECT_FALSE(StartsWithIgnoreCase("ht", "http"));
  EXPECT_FALSE(StartsWithIgnoreCase("xhttp", "http"));
}

TEST(TextTest, FindIgnoreCase) {
  struct Case {
    std::string_view haystack, needle;
    size_t expected;
  };
  constexpr size_t npos = std::string_view::npos;
  // "aaAB"/"ab" matches part of the needle at 0 and at 1 before the full match at 2, so the search
  // must try every start. An empty needle is found at 0, even in an empty haystack.
  const Case cases[] = {
      {"Some Channel", "CHANNEL", 5},
      {"aaAB", "ab", 2},
      {"abc", "", 0},
      {"", "", 0},
      {"", "a", npos},
      {"ab", "abc", npos},
      {"channel", "chanel", npos},
      {"xyzXYZ", "zx", 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FindIgnoreCase(c.haystack, c.needle), c.expected) << c.haystack << " / " << c.needle;
}

TEST(TextTest, ParseIntegersStrictly) {
  struct Case {
    std::string_view in;
    std::optional<int64_t> as64;
    std::optional<int32_t> as32;
  };
  // Strict means one optional sign followed by decimal digits only, with no spaces, prefix or
  // fraction; leading zeros are allowed. The limits are exact: 2147483648 fits int64 but not
  // int32, and 9223372036854775808, one above INT64_MAX, fails both.
  const Case cases[] = {
      {"12", 12, 12},
      {"-7", -7, -7},
      {"+5", 5, 5},
      {"0", 0, 0},
      {"007", 7, 7},
      {"", {}, {}},
      {"+", {}, {}},
      {"-", {}, {}},
      {" 1", {}, {}},
      {"1 ", {}, {}},
      {"1x", {}, {}},
      {"+-1", {}, {}},
      {"-+1", {}, {}},
      {"--1", {}, {}},
      {"$10", {}, {}},
      {"0x10", {}, {}},
      {"1.5", {}, {}},
      {"2147483647", 2147483647, 2147483647},
      {"-2147483648", -2147483648LL, INT32_MIN},
      {"2147483648", 2147483648LL, {}},
      {"-2147483649", -2147483649LL, {}},
      {"9223372036854775807", INT64_MAX, {}},
      {"-9223372036854775808", INT64_MIN, {}},
      {"9223372036854775808", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(ParseInt64(c.in), c.as64);
    EXPECT_EQ(ParseInt32(c.in), c.as32);
  }
}

TEST(TextTest, SplitLines) {
  using Lines = std::vector<std::string_view>;
  struct Case {
    const char* name;
    std::string_view in;
    Lines out;
  };
  // A line ends at LF, and a single CR just before the LF is dropped. A final newline adds no
  // empty last line, so "\n" gives one empty line and "" gives none, while a CR not followed by LF
  // stays inside the line.
  const Case cases[] = {
      {"empty", "", {}},
      {"crlf", "a\r\nb\r\n", {"a", "b"}},
      {"lf", "a\nb\n", {"a", "b"}},
      {"no final newline", "a\nb", {"a", "b"}},
      {"empty lines kept", "a\r\n\r\n\nb", {"a", "", "", "b"}},
      {"only a newline", "\n", {""}},
      {"leading empty line", "\r\nx", {"", "x"}},
      {"cr inside a line stays", "a\rb\n", {"a\rb"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitLines(c.in), c.out);
  }
}

TEST(TextTest, MaskUrlUserInfo) {
  struct Case {
    std::string_view in, out;
  };
  // Only the span between "://" and an '@' that comes before any '/', '?' or '#' is masked. An '@'
  // in the path, the query, the fragment or text without "://" is left alone. With two '@' in the
  // authority, everything up to the last one is masked.
  const Case cases[] = {
      {"http://user:pw@host/x", "http://***@host/x"},
      {"rtsp://a@b:554/", "rtsp://***@b:554/"},
      {"http://host:80/path?q=1", "http://host:80/path?q=1"},
      {"http://host/a@b", "http://host/a@b"},
      {"http://host?u=a@b", "http://host?u=a@b"},
      {"http://host#a@b", "http://host#a@b"},
      {"open http://u:p@h1/a and rtsp://x@h2 now", "open http://***@h1/a and rtsp://***@h2 now"},
      {"http://u:p@h", "http://***@h"},
      {"no address here, mail me@example.org", "no address here, mail me@example.org"},
      {"", ""},
      {"://", "://"},
      {"http://a@b@host/", "http://***@host/"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskUrlUserInfo(c.in), c.out) << c.in;
}

// ---- Utf8 ----

TEST(Utf8Test, IsValidUtf8) {
  struct Case {
    const char* name;
    std::string_view in;
    bool valid;
  };
  // Valid here means shortest-form encodings of values up to 0x10FFFF outside the surrogate range.
  // Overlong forms, surrogates, lead bytes from F5 up, lone continuation bytes and sequences cut
  // short by the end or by a non-continuation byte fail in this table.
  const Case cases[] = {
      {"empty", "", true},
      {"ascii", "plain text", true},
      {"nul byte", "a\0b"sv, true},
      {"two bytes", "\xC3\x9C", true},
      {"three bytes", "\xE2\x82\xAC", true},
      {"four byte emoji", "\xF0\x9F\x93\xBA", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"overlong nul", "\xC0\x80", false},
      {"overlong slash", "\xC1\xAF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"last surrogate", "\xED\xBF\xBF", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lead F5", "\xF5\x80\x80\x80", false},
      {"lone continuation", "\x80", false},
      {"lead FF", "\xFF", false},
      {"truncated two bytes", "\xC3", false},
      {"truncated three bytes", "a\xE2\x82", false},
      {"truncated four bytes", "\xF0\x9F\x93", false},
      {"missing continuation", "\xC3" "A", false},
      {"latin-1 byte", "M\xFCller", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.in), c.valid) << c.name;
}

TEST(Utf8Test, AppendAndDecodeRoundTripAtBoundaries) {
  struct Case {
    char32_t cp;
    size_t bytes;
  };
  // Each value sits at an edge where the encoded length changes or next to the surrogate gap; for
  // example, 0x7F is the last one-byte value and 0x80 the first two-byte one.
  const Case cases[] = {
      {0x00, 1},   {0x7F, 1},     {0x80, 2},     {0x7FF, 2},     {0x800, 3},
      {0xD7FF, 3}, {0xE000, 3},   {0xFFFD, 3},   {0xFFFF, 3},    {0x10000, 4},
      {0x1F4FA, 4}, {0x10FFFF, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.cp));
    // The '<' and '>' around the encoding let the size and the end pos show that exactly c.bytes
    // bytes were written and consumed.
    std::string s = "<";
    AppendUtf8(s, c.cp);
    s += ">";
    EXPECT_EQ(s.size(), c.bytes + 2);
    EXPECT_TRUE(IsValidUtf8(s));
    size_t pos = 1;
    EXPECT_EQ(NextCodePoint(s, pos), c.cp);
    EXPECT_EQ(pos, 1 + c.bytes);
  }
}

TEST(Utf8Test, AppendReplacesValuesThatAreNotCodePoints) {
  for (char32_t bad : {char32_t{0xD800}, char32_t{0xDBFF}, char32_t{0xDC00}, char32_t{0xDFFF},
                       char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    std::string s;
    AppendUtf8(s, bad);
    EXPECT_EQ(s, "\xEF\xBF\xBD") << static_cast<uint32_t>(bad);
  }
}

TEST(Utf8Test, NextCodePointStepsOverBadBytesOneAtATime) {
  // "A", a truncated three-byte sequence, "B", a lone continuation byte, then a
  // lead byte at the very end.
  const std::string_view s = "A\xE2\x82" "B\x80\xF0";
  // The truncated sequence gives two replacement chars because after its failed lead the decoder
  // steps one byte, then finds the continuation byte on its own.
  const std::vector<char32_t> expected = {'A', kReplacementChar, kReplacementChar, 'B',
                                          kReplacementChar, kReplacementChar};
  std::vector<char32_t> got;
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t before = pos;
    got.push_back(NextCodePoint(s, pos));
    ASSERT_GT(pos, before);
    ASSERT_LE(pos, s.size());
  }
  EXPECT_EQ(got, expected);
  // At the end nothing moves.
  EXPECT_EQ(NextCodePoint(s, pos), kReplacementChar);
  EXPECT_EQ(pos, s.size());
}

TEST(Utf8Test, NextCodePointDoesNotLookPastAShortView) {
  // The full sequence lies in memory, but the view ends after its lead byte.
  const std::string backing = "x\xE2\x82\xAC";
  // At lengths 2 and 3 the view holds the lead byte alone or the lead byte plus one continuation
  // byte. The decoder must go by the view's size, not by the bytes stored after it, and step past
  // the lead byte only.
  for (size_t len = 2; len < backing.size(); ++len) {
    const std::string_view s(backing.data(), len);
    size_t pos = 1;
    EXPECT_EQ(NextCodePoint(s, pos), kReplacementChar) << len;
    EXPECT_EQ(pos, 2u);
  }
}

TEST(Utf8Test, CodePointCount) {
  EXPECT_EQ(CodePointCount(""), 0u);
  EXPECT_EQ(CodePointCount("abc"), 3u);
  EXPECT_EQ(CodePointCount("\xC3\x9C" "ber \xF0\x9F\x93\xBA"), 6u);
  EXPECT_EQ(CodePointCount("\xFF\xFE"), 2u);  // each bad byte counts once
}

TEST(Utf8Test, TruncateNeverCutsInsideASequence) {
  struct Case {
    std::string_view in;
    size_t maxBytes;
    std::string_view out;
  };
  const std::string_view mixed = "a\xC3\x9C\xE2\x82\xAC\xF0\x9F\x93\xBA";  // a Ü € 📺
  // maxBytes is a byte budget, and a sequence that does not fit whole is dropped: a budget of 5
  // keeps 3 bytes (a plus the two-byte char), and 9 keeps 6.
  const Case cases[] = {
      {"\xC3\x9C", 1, ""},
      {"\xC3\x9C", 2, "\xC3\x9C"},
      {"abc", 0, ""},
      {"abc", 2, "ab"},
      {"abc", 10, "abc"},
      {mixed, 1, "a"},
      {mixed, 2, "a"},
      {mixed, 3, mixed.substr(0, 3)},
      {mixed, 5, mixed.substr(0, 3)},
      {mixed, 6, mixed.substr(0, 6)},
      {mixed, 9, mixed.substr(0, 6)},
      {mixed, 10, mixed},
      {"a\xFF" "b", 2, "a\xFF"},  // a bad byte is a unit of its own
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxBytes);
    EXPECT_EQ(TruncateUtf8(c.in, c.maxBytes), c.out);
  }
}

TEST(Utf8Test, PrefixCodePoints) {
  const std::string_view mixed = "a\xC3\x9C\xE2\x82\xAC\xF0\x9F\x93\xBA";
  EXPECT_EQ(PrefixCodePoints(mixed, 0), "");
  EXPECT_EQ(PrefixCodePoints(mixed, 1), "a");
  EXPECT_EQ(PrefixCodePoints(mixed, 2), mixed.substr(0, 3));
  EXPECT_EQ(PrefixCodePoints(mixed, 3), mixed.substr(0, 6));
  EXPECT_EQ(PrefixCodePoints(mixed, 4), mixed);
  EXPECT_EQ(PrefixCodePoints(mixed, 100), mixed);
  // A lone lead byte counts as one code point, so a prefix of one code point is that single byte.
  EXPECT_EQ(PrefixCodePoints("\xE2\x82", 1), "\xE2");
}

}  // namespace
