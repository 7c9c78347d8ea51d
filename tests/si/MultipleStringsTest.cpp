/*
 * Checks TMultipleString::Read on hex-written inputs through a core::ByteReader, comparing the
 * (language, text) pairs, the complete() flag and where the reader stops. Each input is a string
 * count, then for each string a three-letter language and a segment count, then for each segment a
 * compression type, a mode, a byte count and the bytes. Well-formed inputs must be consumed
 * exactly. Cut-off inputs keep what was read, report incomplete and leave the reader overrun.
 */
#include "si/MultipleStrings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TextBytes.h"

namespace {

using namespace vantoro;
using namespace vantoro::si;
using test::FromHex;

using Strings = std::vector<TMultipleStringStructure>;

TEST(MultipleStringTest, Segments) {
  struct Case {
    const char* name;
    const char* hex;
    Strings strings;
  };
  // In the two-string case, "abc" and "de" are joined into "abcde", "FRA" is lower-cased, and the
  // bytes 10 30 under mode 04 come out as U+0410 and U+0430.
  const Case cases[] = {
      // test-052.ts, rating region table: rating_region_name and an
      // abbreviated rating value with no segments.
      {"rating region name",
       "01 656e67 01 00 00 1e 552e532e2028353020737461746573202b20706f7373657373696f6e7329",
       {{"eng", "U.S. (50 states + possessions)"}}},
      {"no segments", "01 656e67 00", {{"eng", ""}}},
      {"two strings, segments joined, language lower-cased",
       "02 656e67 02 00 00 03 616263 00 00 02 6465  465241 01 00 04 02 1030",
       {{"eng", "abcde"}, {"fra", "Аа"}}},
      {"mode 0x00 is ISO 8859-1", "01 656e67 01 00 00 02 e9ff", {{"eng", "éÿ"}}},
      {"mode 0x3E", "01 656e67 01 00 3e 02 0102", {{"eng", "<Compressed Unicode - not supported>"}}},
      {"mode 0x3F: UTF-16 with a surrogate pair", "01 656e67 01 00 3f 07 0041d83dde0000",
       {{"eng", "A😀"}}},
      {"an undefined mode gives nothing", "01 656e67 02 00 07 01 41 00 00 01 42", {{"eng", "B"}}},
      {"compression 1: title table (A/65 Annex F)", "01 656e67 01 01 00 05 4328dc84d4", {{"eng", "The next"}}},
      {"unknown compression is skipped", "01 656e67 02 03 00 01 41 00 00 01 42", {{"eng", "B"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = FromHex(c.hex);
    core::ByteReader r(bytes);
    const auto ms = TMultipleString::Read(r);
    EXPECT_EQ(ms.strings(), c.strings);
    EXPECT_TRUE(ms.complete());
    // Being at the end with no error shows the structure used exactly its own bytes, no more and
    // no fewer.
    EXPECT_TRUE(r.ok() && r.atEnd());
  }
}

TEST(MultipleStringTest, CountsAndLengthsStayInsideTheBytes) {
  struct Case {
    const char* name;
    const char* hex;
    Strings strings;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"more strings than bytes", "03 656e67 01 00 00 01 41", {{"eng", "A"}}},
      {"cut inside a language code", "01 656e", {}},
      {"segment longer than the rest", "01 656e67 02 00 00 01 41 00 00 ff 42", {{"eng", "A"}}},
      {"cut segment header", "01 656e67 01 00", {{"eng", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = FromHex(c.hex);
    core::ByteReader r(bytes);
    const auto ms = TMultipleString::Read(r);
    EXPECT_EQ(ms.strings(), c.strings);
    EXPECT_FALSE(ms.complete());
    EXPECT_TRUE(r.overrun());
  }
}

TEST(MultipleStringTest, ItemsAndTheCursor) {
  const auto bytes = FromHex("02 656e67 01 00 00 01 41 737061 01 00 00 01 42 ee");
  core::ByteReader r(bytes);
  const auto ms = TMultipleString::Read(r);
  EXPECT_EQ(r.remaining(), 1u);  // the byte after the structure is the caller's
  ASSERT_EQ(ms.Count(), 2u);
  EXPECT_EQ(ms.Item(1), (std::pair<std::string, std::string>{"spa", "B"}));
  // Items are counted from zero, so 1 is the second string and 2 is past the end, which gives an
  // empty pair.
  EXPECT_EQ(ms.Item(2), (std::pair<std::string, std::string>{}));
  EXPECT_EQ(TMultipleString::Parse(bytes).Count(), 2u);
}

}  // namespace
