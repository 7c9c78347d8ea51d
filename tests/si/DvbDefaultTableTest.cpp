/*
 * Checks DecodeDvbDefaultTable by decoding byte strings into a fresh TextSink and comparing the
 * UTF-8 text it collects. One test covers single upper-half bytes, control bytes and empty cells.
 * The other covers accent bytes, which combine with the letter that follows, fall back to that
 * letter plus a combining mark, or are dropped.
 */
#include "si/DvbDefaultTable.h"

#include <gtest/gtest.h>

#include <string_view>

#include "TextBytes.h"

namespace {

using namespace vantoro::si;
using namespace std::string_view_literals;

std::string Decode(std::string_view bytes) {
  TextSink sink;
  DecodeDvbDefaultTable(test::Bytes(bytes), sink);
  return sink.take();
}

TEST(DvbDefaultTableTest, Characters) {
  struct Case {
    std::string_view bytes;
    const char* text;
  };
  // Literals are split, as in "a\x86" "b", because a hex escape would otherwise swallow the letter
  // after it, and the sv suffix keeps the embedded 0x00 inside the view. In that last case 0x86
  // and 0x87 add nothing, 0x8A becomes a line feed and 0x00 is dropped, giving "abc\nde".
  const Case cases[] = {
      {"plain ASCII", "plain ASCII"},
      {"\xA4", "€"},  // where ISO 6937 has no character
      {"\xA8", "¤"},
      {"\xA9\xAA\xB9\xBA", "‘“’”"},
      {"\xB4\xB8", "×÷"},
      {"\xD0\xD4\xD5", "―™♪"},
      {"\xE0\xE2\xE8\xEA", "\u2126ĐŁŒ"},
      {"\xF5\xFB\xFF", "ıß\u00AD"},
      {"\xA6\xC0\xE5", "\uFFFD\uFFFD\uFFFD"},  // empty cells
      {"a\x86" "b\x87" "c\x8A" "d\x00" "e"sv, "abc\nde"},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.bytes), c.text) << c.bytes;
}

TEST(DvbDefaultTableTest, AccentsCombineWithTheFollowingLetter) {
  struct Case {
    const char* name;
    std::string_view bytes;
    const char* text;
  };
  const Case cases[] = {
      {"grave", "\xC1" "a", "à"},
      {"acute", "\xC2" "e", "é"},
      {"circumflex", "\xC3" "o", "ô"},
      {"tilde", "\xC4" "n", "ñ"},
      {"macron", "\xC5" "a", "ā"},
      {"breve", "\xC6" "g", "ğ"},
      {"dot above", "\xC7" "I", "İ"},
      {"diaeresis", "\xC8" "A", "Ä"},
      {"ring", "\xCA" "a", "å"},
      {"cedilla", "\xCB" "c", "ç"},
      {"double acute", "\xCD" "o", "ő"},
      {"ogonek", "\xCE" "a", "ą"},
      {"caron", "\xCF" "Z", "Ž"},
      {"Italian words", "Citt\xC1" "a, perch\xC2" "e", "Città, perché"},
      {"no precomposed letter: letter, then the combining mark", "\xC2" "q", "q\u0301"},
      {"accent on a letter from the upper half", "\xC8\xE8", "Ł\u0308"},
      {"accent on a space", "\xC2 ", " \u0301"},
      {"accent at the end is dropped", "a\xC2", "a"},
      {"accent before a control is dropped", "\xC2\x8A" "e", "\ne"},
      {"accent before an accent is dropped", "\xC2\xC8" "a", "ä"},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.bytes), c.text) << c.name;
}

}  // namespace
