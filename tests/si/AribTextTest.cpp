/*
 * Pins down the behaviour of DecodeAribText through a small Decode wrapper, which turns a
 * string_view of raw bytes into the span the decoder takes and starts from the Japanese state
 * unless told otherwise. Most tests fill an array of Case records, each pairing a byte string with
 * the UTF-8 text it must give, and run every record through ExpectDecodes. The cases cover set
 * designation and shifts, control codes and their parameter bytes, default macros, sets that yield
 * no text, input cut off mid-sequence and strings taken from broadcasts. One test expects nullopt
 * for undefined control codes, and one decodes on several threads at once.
 */
#include "si/AribText.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/Utf8.h"

namespace {

using vantoro::si::AribDefaults;
using vantoro::si::DecodeAribText;

// Reinterprets the chars as uint8_t without copying, and the span covers exactly bytes.size(), so
// embedded zero bytes and an empty view reach the decoder unchanged.
std::optional<std::string> Decode(std::string_view bytes, AribDefaults defaults = AribDefaults::Japanese) {
  return DecodeAribText({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, defaults);
}

// One decoding expectation. name only labels the trace, and defaults is left as Japanese in all
// but the two Latin cases.
struct Case {
  const char* name;
  std::string_view bytes;
  std::string_view text;
  AribDefaults defaults = AribDefaults::Japanese;
};

// ASSERT_TRUE returns from this helper only, so a nullopt ends the current case while the caller's
// loop goes on with the next record.
void ExpectDecodes(const Case& c) {
  SCOPED_TRACE(c.name);
  const auto got = Decode(c.bytes, c.defaults);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, c.text);
}

// EPG parsers decode on their devices' threads; the tables built on first
// use must come out whole for every caller (first in this file, so that the
// threads race for the first use).
TEST(AribTextTest, DecodesFromSeveralThreads) {
  // Each thread counts mismatches in its own slot of failures, so the vector needs no lock; the
  // slots are read only after every join.
  constexpr int kThreads = 4;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value so each thread keeps its own index; failures is captured by reference
    // and stays valid because all threads are joined before it goes out of scope.
    threads.emplace_back([t, &failures] {
      // The expected text mixes kanji, hiragana, an additional symbol and a compatible-plane
      // ideograph, so each run touches several of the tables built on first use.
      for (int i = 0; i < 50; ++i)
        if (Decode("\x48\x56\x41\x48\xD2\xE9\x7A\x56\x1B\x24\x39\x4F\x72") != "番組ひら\U0001F211﨑")
          ++failures[static_cast<size_t>(t)];
    });
  }
  for (auto& th : threads) th.join();
  // The streamed index names the thread that saw wrong output.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[static_cast<size_t>(t)], 0) << "thread " << t;
}

// Kanji bytes are EUC-JP without the top bits, hiragana and katakana bytes
// the second EUC-JP byte of JIS rows 4 and 5 (Python's euc_jp, shift_jis and
// euc_jisx0213 codecs made the bytes from the expected texts).
TEST(AribTextTest, DecodesTheGraphicSets) {
  // Literals are split wherever a hex escape would otherwise swallow the next characters, e.g.
  // "\x5C" "100" keeps 0x5C apart from the digits. The expected texts also show that an empty
  // field gives an empty string rather than nullopt, and that 0x7F passes through as itself.
  const Case cases[] = {
      {"kanji in GL (G0 by default)", "\x48\x56\x41\x48\x49\x3D", "番組表"},
      {"kanji designated to G1 and shifted into GR",
       "\x1B\x24\x29\x42\x1B\x7E\xC6\xFC\xCB\xDC\xB8\xEC\xCA\xFC\xC1\xF7", "日本語放送"},
      {"hiragana in GR (G2 by default)", "\xD2\xE9\xAC\xCA\xE6\xC3\xAF\xEA", "ひらがなゆっくり"},
      {"hiragana punctuation from JIS row 1", "\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE", "ゝゞー。「」、・"},
      {"katakana by single shift 3", "\x1D\x2B\x1D\x3F\x1D\x2B\x1D\x4A", "カタカナ"},
      {"katakana by LS3", "\x1B\x6F\x74\x21\x24\x2A\x6A\x73", "ヴァイオリン"},
      {"katakana iteration marks by LS3R", "\x1B\x7C\xF7\xF8", "ヽヾ"},
      {"single shift lasts one character", "\x19\x22\x48\x56", "あ番"},
      {"alphanumerics by LS1, backslash as yen", "\x0E" "Price\x5C" "100", "Price¥100"},
      {"alphanumerics designated to G2, LS2", "\x1B\x2A\x4A\x1B\x6E" "abc", "abc"},
      {"proportional sets read as the plain ones", "\x1B\x28\x36" "A\x1B\x28\x37\x22\x1B\x28\x38\x22", "Aあア"},
      {"JIS X 0201 katakana", "\x1B\x28\x49\x31\x32\x33", "ｱｲｳ"},
      {"JIS compatible plane 1 (JIS X 0213)", "\x1B\x24\x39\x4F\x72", "﨑"},
      {"JIS compatible plane 2 (JIS X 0213)", "\x1B\x24\x3A\x21\x21\x21\x22", "𠂉丂"},
      {"space, GR space and delete", "\x0E" "a b\xA0" "c\x7F", "a b c\x7F"},
      {"Latin defaults: ISO 8859-15 in GR", "Caf\xE9 \xA4", "Café €", AribDefaults::Latin},
      {"Latin defaults: special set by SS3", "\x1D\x21\x1D\x35\x1D\x47\x1D\x4B", "♪¼™⅞", AribDefaults::Latin},
      {"empty field", "", ""},
  };
  // ExpectDecodes goes on after a failed case, so one run reports every failing case by name.
  for (const auto& c : cases) ExpectDecodes(c);
}

// Unicode's Unihan data names the ARIB code of these six ideographs
// (kIRG_JSource "JARIB-xxxx"); they reach the text through the Kanji set.
TEST(AribTextTest, AdditionalKanjiMatchTheirUnicodeSources) {
  // Each code is two GL bytes read through the Kanji set that the Japanese defaults start with;
  // the case name spells the same two bytes in hex, tying each code to one fixed Unicode point.
  const Case cases[] = {
      {"JARIB-754F", "\x75\x4F", "\u9FC4"}, {"JARIB-7621", "\x76\x21", "\u9FC5"},
      {"JARIB-757D", "\x75\x7D", "\u9FC6"}, {"JARIB-7547", "\x75\x47", "\uFA6B"},
      {"JARIB-7563", "\x75\x63", "\uFA6C"}, {"JARIB-762B", "\x76\x2B", "\uFA6D"},
  };
  for (const auto& c : cases) ExpectDecodes(c);
}

TEST(AribTextTest, AdditionalSymbols) {
  // The expected texts show two different fallbacks: an unassigned cell of the additional rows,
  // and every cell of row 87, give a full block, while an empty cell of the plain JIS X 0208 rows
  // gives U+FFFD.
  const Case cases[] = {
      // Additional symbols set designated explicitly, and the same codes in the Kanji set.
      {"[HV] in the symbol set", "\x1B\x24\x3B\x7A\x50", "\U0001F14A"},
      {"[字] in the Kanji set", "\x7A\x56", "\U0001F211"},
      {"arrow and kanji cell of row 92", "\x7C\x21\x7C\x27", "➡年"},
      {"astral kanji of row 85", "\x75\x22", "\U00020158"},
      {"unassigned cell of row 90", "\x7A\x2C", "█"},
      {"row 87 holds nothing", "\x77\x21", "█"},
      {"empty JIS X 0208 cell", "\x22\x2F", "\uFFFD"},
  };
  for (const auto& c : cases) ExpectDecodes(c);
}

TEST(AribTextTest, ControlCodes) {
  // Most cases start with 0x0E so that letters come from the alphanumeric set; any stray character
  // in the output means a parameter count is off. RPC's count is its byte minus 0x40: 0x43 gives
  // three x and then y, 0x42 two 番. In the last case the CR cuts off ESC ( and still yields its
  // line feed, and 番 then decodes in the unchanged G0.
  const Case cases[] = {
      {"APR is a line feed, APD and CS are not", "\x0E" "a\x0D\x0A\x0C" "b", "a\nb"},
      {"colours and sizes", "\x0E\x80" "a\x87\x88\x89\x8A" "b", "ab"},
      {"one-byte parameters", "\x0E\x8B\x41" "a\x91\x40\x93\x40\x94\x40\x97\x40\x16\x41" "b", "ab"},
      {"COL and CDC with and without palette", "\x0E\x90\x20\x41" "a\x90\x48" "b\x92\x20\x40\x92\x40" "c", "abc"},
      {"APS takes two", "\x0E\x1C\x41\x42" "a", "a"},
      {"CSI to its final byte", "\x0E\x9B\x37\x20\x53" "a\x9B\x31\x3B\x32\x20\x56" "b", "ab"},
      {"TIME forms", "\x0E\x9D\x20\x45" "a\x9D\x28\x40" "b\x9D\x29\x31\x30\x20\x43" "c", "abc"},
      {"RPC repeats the next character", "\x0E\x98\x43" "x" "y", "xxxy"},
      {"RPC count 0 leaves one", "\x0E\x98\x40" "x", "x"},
      {"RPC repeats a kanji", "\x98\x42\x48\x56", "番番"},
      {"macro definitions are skipped", "\x0E" "a\x95\x40\x60\x1B\x28\x4A\x95\x4F" "b", "ab"},
      {"unknown escape sequences are skipped", "\x0E\x1B\x26\x40" "a\x1B\x61" "b", "ab"},
      {"a control code ends a broken escape sequence", "\x1B\x28\x0D\x48\x56\x1B\x24\x29\x0D", "\n番\n"},
  };
  for (const auto& c : cases) ExpectDecodes(c);
}

TEST(AribTextTest, DefaultMacros) {
  // The undefined macro code leaves the state as it was, so the following bytes still decode as
  // kanji.
  const Case cases[] = {
      // Macro 0x6E: G0 katakana, G1 hiragana, G2 alphanumerics, G3 macro, LS0, LS2R.
      {"macro set by single shift", "\x1B\x2B\x20\x70\x1D\x6E\x21\xC1", "ァA"},
      // Macro 0x60 sets the Japanese defaults back, with the macro set in G3.
      {"macro set by LS3", "\x1B\x28\x4A\x1B\x2B\x20\x70\x1B\x6F\x60\x48\x56\xA2", "番あ"},
      {"undefined macro code", "\x1B\x2B\x20\x70\x1D\x21\x48\x56", "番"},
  };
  for (const auto& c : cases) ExpectDecodes(c);
}

TEST(AribTextTest, DrcsAndMosaicHaveNoText) {
  // Each case ends with 0x0E and 'a', so an expected "a" alone proves the DRCS or mosaic bytes
  // were consumed at the right width: one byte too few would leave a stray character, one too many
  // would eat the 'a'.
  const Case cases[] = {
      {"DRCS-1 takes one byte", "\x1B\x28\x20\x41\x21\x22\x0E" "a", "a"},
      {"DRCS-0 takes two bytes", "\x1B\x24\x28\x20\x40\x21\x22\x0E" "a", "a"},
      {"mosaic", "\x1B\x28\x32\x21\x22\x0E" "a", "a"},
      {"repeated DRCS character", "\x1B\x28\x20\x41\x98\x45\x21\x0E" "a", "a"},
  };
  for (const auto& c : cases) ExpectDecodes(c);
}

TEST(AribTextTest, UndefinedControlCodeFails) {
  // Each byte sits between two kanji codes, so the test checks that the whole decode fails rather
  // than just dropping the byte.
  for (const char b : {'\x01', '\x06', '\x10', '\x15', '\x17', '\x1A', '\x8C', '\x8F', '\x96', '\x9C', '\x9E', '\x9F'}) {
    // Casting through uint8_t keeps bytes above 0x7F from printing as negative numbers where char
    // is signed.
    SCOPED_TRACE(static_cast<int>(static_cast<uint8_t>(b)));
    EXPECT_EQ(Decode(std::string("\x48\x56") + b + "\x48\x56"), std::nullopt);
  }
}

// Sequences cut off by the end of the field end the text there.
TEST(AribTextTest, StaysInsideTheField) {
  // Each case puts a complete 番 first, so the expectation shows exactly what survives the cut. A
  // control code that ends a sequence early still has its own effect (the CSI case keeps its line
  // feed). A first byte followed by a non-graphic byte gives U+FFFD and lets the space through.
  const Case cases[] = {
      {"half a kanji", "\x48\x56\x41", "番"},
      {"ESC", "\x48\x56\x1B", "番"},
      {"ESC $", "\x48\x56\x1B\x24", "番"},
      {"ESC $ )", "\x48\x56\x1B\x24\x29", "番"},
      {"ESC ( SP", "\x48\x56\x1B\x28\x20", "番"},
      {"CSI without final byte", "\x48\x56\x9B\x31\x3B\x32\x20", "番"},
      {"CSI broken by a control code", "\x48\x56\x9B\x31\x0D", "番\n"},
      {"COL palette", "\x48\x56\x90\x20", "番"},
      {"APS", "\x48\x56\x1C\x41", "番"},
      {"RPC", "\x48\x56\x98", "番"},
      {"RPC before the end", "\x48\x56\x98\x45", "番"},
      {"TIME", "\x48\x56\x9D\x29\x31", "番"},
      {"macro definition", "\x48\x56\x95\x40\x21\x21", "番"},
      {"single shift", "\x48\x56\x19", "番"},
      {"second byte not a graphic", "\x48\x20\x48\x56", "\uFFFD 番"},
  };
  for (const auto& c : cases) ExpectDecodes(c);
}

TEST(AribTextTest, RepeatIsBoundedByItsParameter) {
  // 0x7F is the top parameter byte: 0x7F minus 0x40 is 63 copies, and counting code points rather
  // than bytes keeps the three UTF-8 bytes of each 番 out of the sum.
  const auto got = Decode("\x98\x7F\x48\x56");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(vantoro::core::CodePointCount(*got), 63u);
}

// Strings from the ISDB-S capture test-101.ts of the tsduck-test repository
// (BSD-2-Clause, copyright 2005-2024 Thierry Lelegard; the licence text is in
// fuzz/corpus/arib_text/SOURCE.txt): the network name of its NIT and short
// event descriptors of its EIT (BS Fuji and another BS service), byte for byte.
TEST(AribTextTest, DecodesBroadcastStrings) {
  // Real strings mix what the other tests take apart: set switches in mid-string, size controls
  // between letters, and shifts into the additional symbols, all in one field.
  const Case cases[] = {
      {"NIT network name", "\x0E\x89\x42\x53\x20\x44\x69\x67\x69\x74\x61\x6C", "BS Digital"},
      {"event 19786 name",
       "\x1B\x24\x3B\x0F\x7A\x5A\x0E\x3C\x89\x42\x53\x8A\x1B\x7C\xD5\xB8\x89\x34\x4B\x8A\xB7\xA2\xBF\xF9"
       "\x3E\x89\x20\x8A\x1B\x24\x39\x0F\x31\x47\x32\x68\x89\x20\x8A\x21\x58\xB8\xE5\xDE\xF3\xB8\x21\x59",
       "\U0001F214<BSフジ4Kシアター> 映画 『ジュマンジ』"},
      {"event 19786 text",
       "\x1B\x7C\xB8\xE5\xDE\xF3\xB8\x89\x20\x0E\x2D\x20\x8A\xFA\x1B\x7D\xBD\xEC\xCF\xB3\xCE\x0F\x40\x24"
       "\xC7\x3A\x47\xE2\x34\x6D\x38\x31\xCA\x1B\x7C\xB2\xF9\xE0\x0E\x21\x0F\x21\x21\x0E\x89\x31\x39\x39"
       "\x35\x8A\x0F\x47\x2F\x38\x78\x33\x2B",
       "ジュマンジ - 。それはこの世で最も危険なゲーム!　1995年公開"},
      {"event 21209 name",
       "\x1B\x7C\xC6\xEC\xD3\xB7\xE7\xC3\xD4\xF3\xB0\x38\x26\x35\x66\x3D\x6A\x0E\x54\x56\xB7\xE7\xC3\xD4"
       "\xF3\xB0",
       "テレビショッピング研究所TVショッピング"},
      {"event 19788 name",
       "\x45\x6C\x4B\x4C\x3A\x32\x0E\x54\x56\x89\x20\x23\x32\x32\x34\x8A\x0F\x21\x21\x47\x7A\x3E\x50\x1B"
       "\x7C\xE6\xCB\xC3\xC8\xB3\xF3\xC8",
       "東北魂TV #224　爆笑ユニットコント"},
      {"event 19788 text",
       "\x31\x69\x3D\x50\xAB\xE9\x30\x6C\x38\x40\x38\x40\xEF\xBB\xC6\x32\x3C\xB5\xA4\x0E\x53\x50\x21\x0F"
       "\x4A\x7C\x41\x77\x33\x2B\x3B\x4F\xAB\xE9\x4C\x73\x0E\x39\x0F\x47\x2F\xFD\x1B\x7C\xB3\xF3\xC8\x43"
       "\x66\x1B\x7D\xCB\xAA\xD5\xB6\xB1\xAC\x32\x61\xAE\xEB\x1B\x7C\xE1\xF3\xD0\xF9\x1B\x7D\xD8\x48\x56"
       "\x41\x48\x31\x69\x3D\x50\x43\x34\x45\x76\xFE\x4D\x2D\x40\x6E\x0E\x44\xAC\x0F\x4A\x2A\x3F\x3D\xB9"
       "\x0E\x21\x0D",
       "演出から一言言わせて下さいSP!放送開始から約9年、コント中におふざけが過ぎるメンバーへ"
       "番組演出担当・有川Dが物申す!\n"},
      {"event 19789 name",
       "\x1B\x7C\xD6\xE9\xDE\xE8\x43\x46\x4F\x43\x3C\x3C\x21\x41\xCB\xC3\xDD\xF3\xFD\x1B\x7D\xC9\xA6\xAB"
       "\xB7\xC6\xEB\xBC\x0E\x21\x0F\x21\x41\x89\x20\x0E\x23\x31\x35\x37\x8A\x0F\x21\x21\x46\x7C\x4B\x5C"
       "\xCE\x3F\x34\x47\x5B\x3B\x76\xF2\x47\x7A\x3E\x50\x35\x44\x4F\x40",
       "ブラマヨ弾話室〜ニッポン、どうかしてるぜ!〜 #157　日本の心配事を爆笑議論"},
      {"event 39305 name",
       "\x1B\x24\x2B\x3B\x1D\x7A\x6A\x0E\x56\x41\x4E\xC7\x0F\x3E\x21\xC1\x47\x4F\xB5\xAC\xB7\xC6\xDF\xDE"
       "\xBB\xF3\xAB\x89\x20\x0E\x23\x37\x36",
       "\U0001F21EVANで勝ち馬さがしてみませんか #76"},
      {"event 39305 text",
       "\x89\x0E\x4A\x52\x41\x2D\x56\x41\x4E\x8A\xCE\x0F\x3B\x58\x3F\x74\xC8\x1B\x7C\xC7\xF9\xBF\x19\x72"
       "\xD5\xEB\x33\x68\x4D\x51\x1B\x7D\xB7\xC6\x4D\x62\x46\x7C\xCE\x3E\x21\xC1\x47\x4F\xF2\xB5\xAC\xB7"
       "\xDE\xB9\x0E\x21",
       "JRA-VANの指数とデータをフル活用して翌日の勝ち馬をさがします!"},
  };
  for (const auto& c : cases) ExpectDecodes(c);
}

}  // namespace
