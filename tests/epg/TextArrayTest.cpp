/*
 * Checks TTextArray's round trip between a tagged string and its language/text entries. In the
 * tagged string, "<" followed by three characters and ">" opens an entry for that language.
 * FromTagged must reproduce exactly what ToTagged writes, and TaggedLength must equal the string's
 * length. Set replaces an entry with the same language or appends a new one.
 */
#include "epg/TextArray.h"

#include <gtest/gtest.h>

namespace {

using vantoro::epg::TTextArray;
using vantoro::epg::TTextRec;

// Text before the first tag becomes an entry with an empty language. A "<" that is not followed by
// three characters and ">" stays part of the text.
TEST(TextArrayTest, TaggedTextIsReadAsTheFileWritesIt) {
  struct Case {
    const char* tagged;
    std::vector<TTextRec> entries;
  } cases[] = {
      {"", {}},
      {"Tatort", {{"", "Tatort"}}},
      {"<deu>Tatort<eng>Crime Scene", {{"deu", "Tatort"}, {"eng", "Crime Scene"}}},
      {"vorab<deu>Tatort", {{"", "vorab"}, {"deu", "Tatort"}}},
      {"<deu>", {{"deu", ""}}},
      {"<deu><eng>x", {{"deu", ""}, {"eng", "x"}}},
      {"a <b> c <long> d", {{"", "a <b> c <long> d"}}},  // "<" without ">" four places on
      {"<de>x", {{"", "<de>x"}}},
      {"<deu>a<deu>b", {{"deu", "a"}, {"deu", "b"}}},  // as read, not merged
      {"x<de", {{"", "x<de"}}},
  };
  for (const auto& c : cases) {
    const TTextArray a = TTextArray::FromTagged(c.tagged);
    EXPECT_EQ(a.Entries(), c.entries) << c.tagged;
    // Every case must come back byte for byte, which is why untagged prefixes and repeated
    // languages are kept as read.
    EXPECT_EQ(a.ToTagged(), c.tagged);
    EXPECT_EQ(a.TaggedLength(), std::string(c.tagged).size());
  }
}

TEST(TextArrayTest, SetReplacesTheSameLanguageOrAppends) {
  TTextArray a;
  a.Set("deu", "eins");
  a.Set("eng", "one");
  a.Set("deu", "zwei");
  a.Set("", "ohne");
  // The empty language is a key like any other, so the second call replaces the first.
  a.Set("", "none");
  // The expected entries show a two-letter code replacing the empty-language entry rather than
  // being added.
  a.Set("de", "kurz");  // no room for it in the tagged form
  EXPECT_EQ(a.Entries(), (std::vector<TTextRec>{{"deu", "zwei"}, {"eng", "one"}, {"", "kurz"}}));
  EXPECT_EQ(*a.Find("eng"), "one");
  // Find returns a pointer, and nullptr for a missing language.
  EXPECT_EQ(a.Find("fra"), nullptr);
}

}  // namespace
