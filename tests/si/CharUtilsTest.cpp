/*
 * Tests the DVB text layer. DecodeDvbString turns text bytes plus an ISO 639 language code into
 * UTF-8 and a note of the selector bytes it read. DecodeDvbName does the same for names and folds
 * line breaks into spaces, and the Read variants take the length and the bytes from a ByteReader.
 * TextOptions changes the fallback used when no selector is present, and can send ARIB-looking
 * strings to a pluggable decoder. Other tests cover language-code normalisation, stored text with
 * a charset byte, UTF-16 conversion and decoding on several threads.
 */
#include "si/CharUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/ByteReader.h"
#include "TextBytes.h"

namespace {

using namespace vantoro;
using namespace vantoro::si;
using namespace std::string_view_literals;
using test::Bytes;

// Freesat strings from the EIT of test-142.ts (a UK capture), Huffman coded.
constexpr std::string_view kFreesatTitle = "1f0163d897881aaf60145b5380447e30";
// Both strings begin with selector 0x1F and an id byte (01, 02); compare the case with an unknown
// id, where the rest is passed on without a table.
constexpr std::string_view kFreesatDescription =
    "1f02b51402124d5fab2ea0fd87692df18fa9ee87de83b39600bdbef3eb9c7b536c8130bc677a80fab372a2b7875d"
    "7fce658b64f7018e96834dbba7c6f7f90261796d9ad7be081daaf3911f760a49c25c38850ac2dfb66e90";

struct Case {
  const char* name;
  std::string_view bytes;
  const char* language;
  std::string_view text;
};

// Only the text is compared; the encoding note has its own test.
void Check(const Case& c, const TextOptions& options = {}) {
  SCOPED_TRACE(c.name);
  EXPECT_EQ(DecodeDvbString(Bytes(c.bytes), c.language, options).text, c.text);
}

TEST(DecodeDvbStringTest, EverySelectorNamesItsTable) {
  // 0x10 takes two more bytes, a zero and the ISO 8859 part number, so 10 00 02 selects part 2,
  // and 10 00 0C names a part that does not exist, whose bytes then pass through. Literals holding
  // zero bytes need the sv suffix, or the string_view would end at the first zero.
  const Case cases[] = {
      {"0x01 ISO 8859-5", "\x01\xB0\xD1", "rus", "Аб"},
      {"0x02 ISO 8859-6", "\x02\xC7", "ara", "ا"},
      {"0x03 ISO 8859-7", "\x03\xC1", "eng", "Α"},
      {"0x04 ISO 8859-8", "\x04\xE0", "heb", "א"},
      {"0x05 ISO 8859-9", "\x05\xDD", "tur", "İ"},
      {"0x06 ISO 8859-10", "\x06\xBD", "nor", "―"},
      {"0x07 ISO 8859-11", "\x07\xA1", "tha", "ก"},
      {"0x08 is reserved: no table", "\x08" "abc", "eng", "abc"},
      {"0x09 ISO 8859-13", "\x09\xC0", "lit", "Ą"},
      {"0x0A ISO 8859-14", "\x0A\xA1", "wel", "Ḃ"},
      {"0x0B ISO 8859-15", "\x0B\xA4", "fra", "€"},
      {"0x10 part 2", "\x10\x00\x02\xA1"sv, "eng", "Ą"},
      {"0x10 part 16", "\x10\x00\x10\xAA"sv, "ron", "Ș"},
      {"0x10 part 12 does not exist", "\x10\x00\x0C" "ab"sv, "eng", "ab"},
      {"0x10 cut short", "\x10\x00"sv, "eng", ""},
      {"0x11 UTF-16", "\x11\x00" "A\x04\x10"sv, "eng", "AА"},
      {"0x11 surrogate pair, odd byte dropped", "\x11\xD8\x3D\xDE\x00\x00"sv, "eng", "😀"},
      {"0x11 lone surrogate", "\x11\xDC\x00\x00" "a"sv, "eng", "\uFFFD" "a"},
      {"0x12 Korean", "\x12\xB0\xA1", "kor", "가"},
      {"0x13 GB2312", "\x13\xB0\xA1", "chi", "啊"},
      // E0 8A is the line break in the two-byte tables, although GBK has a character there.
      {"0x13 line break", "\x13\xB0\xA1\xE0\x8A\xB0\xA1", "chi", "啊\n啊"},
      {"0x12 lead byte without a trail byte", "\x12\xB0\"\xB0\xA1", "kor", "\uFFFD\"가"},
      {"0x14 Big5", "\x14\xA4\x40", "chi", "一"},
      {"0x15 UTF-8", "\x15M\xC3\x9C" "nchen", "deu", "MÜnchen"},
      {"0x1F with an unknown id: rest without table", "\x1F\x07" "ab", "eng", "ab"},
      {"0x1F cut short", "\x1F", "eng", ""},
      {"empty", "", "eng", ""},
  };
  for (const auto& c : cases) Check(c);

  // FromHex turns the hex into bytes at run time; no option is needed for these selectors.
  const auto title = test::FromHex(kFreesatTitle);
  EXPECT_EQ(DecodeDvbString(title, "eng").text, "Lulu Guinness Accessories");
  const auto description = test::FromHex(kFreesatDescription);
  EXPECT_EQ(DecodeDvbString(description, "eng").text,
            "Lulu Guinness is one of the leading ladies of British fashion. Her collection is very "
            "distinctive, feminine and witty - her iconic, collectable handmade bags are instantly "
            "recognisable.");
}

TEST(DecodeDvbStringTest, ControlCodesGoOnCharactersNeverOnBytes) {
  // Controls are found among decoded characters: 0x8A as a UHC trail byte and 0x80 as a GBK trail
  // byte stay part of their characters, and 9C inside a UTF-8 sequence is no control. A bad GBK
  // pair costs one U+FFFD per byte, and decoding resumes at b.
  const Case cases[] = {
      {"single-byte: emphasis dropped, CR/LF kept", "a\x86" "b\x87" "c\x8A" "d\x0A" "e\x00\x1F" "f"sv, "eng",
       "abc\nd\nef"},
      {"8859 table", "\x05" "a\x86" "b\x87\x8A" "c", "ita", "ab\nc"},
      {"UTF-8: C2 86 / C2 87 around a word", "\x15\xC2\x86" "word\xC2\x87", "eng", "word"},
      {"UTF-8: C2 8A is a line break", "\x15" "a\xC2\x8A" "b", "eng", "a\nb"},
      {"UTF-8: 9C inside Ü is no control", "\x15\xC3\x9C", "deu", "Ü"},
      {"UTF-8: private-use controls", "\x15" "a\xEE\x82\x86" "b\xEE\x82\x8A" "c", "eng", "ab\nc"},
      {"UTF-8: malformed byte", "\x15" "a\xFF" "b", "eng", "a\uFFFD" "b"},
      {"UTF-16: E086/E087 dropped, E08A line break", "\x11\xE0\x86\x00" "a\xE0\x87\xE0\x8A\x00" "b"sv, "eng",
       "a\nb"},
      {"UHC: trail byte 0x8A is no line break", "\x12\x81\x8A", "kor", "걡"},
      {"GBK: trail byte 0x80 is no control", "\x13\x81\x80", "chi", "亐"},
      {"GBK: a bad character costs only itself", "\x13" "a\xFF\xFF" "b\xB0\xA1", "chi", "a\uFFFD\uFFFD" "b啊"},
  };
  for (const auto& c : cases) Check(c);
}

TEST(DecodeDvbStringTest, LanguageRulesWithoutSelector) {
  // With no selector, the language decides. Some languages get a fixed table; pol and hun pick
  // table 00 when an accent byte follows a letter and 8859-2 otherwise; languages without a rule
  // keep valid UTF-8 and otherwise fall back to a legacy code page. Codes are matched without
  // regard to case (CZE), and for pol even selector 0x01 gives table 00.
  const Case cases[] = {
      {"ces: table 00", "\xC2" "e", "ces", "é"},
      {"cze is ces", "\xCF" "c", "CZE", "č"},
      {"slo: table 00", "\xCF" "s", "slo", "š"},
      {"hrv: table 00", "\xE2", "hrv", "Đ"},
      {"rus: ISO 8859-5", "\xB0", "rus", "А"},
      {"bul: ISO 8859-5", "\xD1", "bul", "б"},
      {"ara: ISO 8859-6", "\xC7", "ara", "ا"},
      {"gre: ISO 8859-7", "\xC1", "gre", "Α"},
      {"ell is gre", "\xE1", "ell", "α"},
      {"heb: ISO 8859-8", "\xE0", "heb", "א"},
      {"tur: ISO 8859-9", "\xFD", "tur", "ı"},
      {"pol: C1 at the start is 8859-2", "\xC1" "abc", "pol", "Áabc"},
      {"pol: 8859-2 text", "\xA3\xF3" "d\xBC", "pol", "Łódź"},
      {"pol: accent after a letter is table 00", "L\xC2o", "pol", "Ló"},
      {"hun: accent after a letter is table 00", "K\xC8o", "hun", "Kö"},
      {"rum is ron: 8859-2", "\xAA", "rum", "Ş"},
      {"0x01 for pol is table 00", "\x01\xE8\xC2o", "pol", "Łó"},
      {"fre: Latin-1 without selector (test-030.ts)",
       "Le gluten, faut-il en avoir peur ? Documentaire fran\xE7" "ais r\xE9" "alis\xE9"
       " par Marie-France Barri\xE9" " en 2011.",
       "fre", "Le gluten, faut-il en avoir peur ? Documentaire français réalisé par Marie-France Barrié en 2011."},
      {"no rule: valid UTF-8 stays UTF-8", "M\xC3\xBC" "ller", "ger", "Müller"},
      {"no rule: otherwise the legacy code page", "\xC2" "e", "eng", "Âe"},
      {"chi: UTF-8 without selector", "\xE4\xB8\xAD", "chi", "中"},
  };
  for (const auto& c : cases) Check(c);
}

// An Italian programme text from the EIT of test-108.ts: selector 0x05 and
// CR/LF codes between the lines.
TEST(DecodeDvbStringTest, ItalianEventTextFromCapture) {
  // Each \x8A becomes \n, and the literal is split after each escape so that the following digits
  // are not read into it, e.g. "\x8A" "610".
  const auto bytes =
      "\x05" "Lillo e Greg  \x8A" "610\x8A" "di Lillo e Greg \x8A" "Con Carolina Di Domenico\x8A"
      "Regia di Danilo Paoni\x8A" "A cura di  Angelica Scian\xF2"sv;
  const DvbText t = DecodeDvbString(Bytes(bytes), "ita");
  EXPECT_EQ(t.text,
            "Lillo e Greg  \n610\ndi Lillo e Greg \nCon Carolina Di Domenico\nRegia di Danilo Paoni\n"
            "A cura di  Angelica Scianò");
  // Only the selector 0x05 is noted; the zeros mean no further selector bytes.
  EXPECT_EQ(t.note, (TextEncodingNote{0x05, 0, 0, 0}));
}

TEST(DecodeDvbStringTest, OptionsChangeTheFallback) {
  // DVBEPGAsISO6937 changes only the case where no language rule applies; DVBEPGAsAnsi, set
  // together with it, turns the language rules off while explicit selectors still count.
  TextOptions iso6937;
  iso6937.DVBEPGAsISO6937 = true;
  Check({"ISO 6937 option: no rule gives table 00", "\xC2" "e \xA4", "eng", "é €"}, iso6937);
  Check({"ISO 6937 option: a rule still wins", "\xB0", "rus", "А"}, iso6937);
  Check({"ISO 6937 option: chi UTF-8 still UTF-8", "\xE4\xB8\xAD", "chi", "中"}, iso6937);

  TextOptions ansi;
  ansi.DVBEPGAsAnsi = true;
  ansi.DVBEPGAsISO6937 = true;
  Check({"Ansi option: no language rule", "\xC2" "e", "ces", "Âe"}, ansi);
  Check({"Ansi option: selectors still count", "\x10\x00\x02\xA1"sv, "ces", "Ą"}, ansi);

  TextOptions big5Old;
  big5Old.Big5Old = true;
  // Big5Old changes what selector 0x14 means: the bytes 4E 00 are read as UTF-16 rather than as
  // Big5.
  Check({"Big5_old: 0x14 is UTF-16", "\x14\x4E\x00"sv, "chi", "一"}, big5Old);
}

TEST(DecodeDvbStringTest, EncodingNote) {
  struct NoteCase {
    std::string_view bytes;
    TextEncodingNote note;
  };
  // The note holds up to three selector bytes as read, zero-filled: a cut-short 0x10 keeps only
  // 0x10, 1F 01 keeps its id, and a string without a selector gives all zeros.
  const NoteCase cases[] = {
      {"abc", {0, 0, 0, 0}},
      {"\x05" "abc", {0x05, 0, 0, 0}},
      {"\x10\x00\x02\xA1"sv, {0x10, 0x00, 0x02, 0}},
      {"\x10", {0x10, 0, 0, 0}},
      {"\x1F\x01\x00"sv, {0x1F, 0x01, 0, 0}},
      {"\x15" "a", {0x15, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeDvbString(Bytes(c.bytes), "eng").note, c.note) << c.bytes;
}

// Returns nullopt for empty input or a leading 'x', and otherwise a tag plus the byte count, so an
// expectation shows whether the ARIB path was taken, with which defaults and with how many bytes.
std::optional<std::string> FakeArib(std::span<const uint8_t> bytes, bool japanese) {
  if (bytes.empty() || bytes[0] == 'x') return std::nullopt;
  return std::string(japanese ? "jpn:" : "arib:") + std::to_string(bytes.size());
}

TEST(DecodeDvbStringTest, AribStringsGoToTheAribDecoder) {
  TextOptions options;
  options.aribDecode = &FakeArib;
  // arib:5 counts all five bytes, so the ESC is part of what the decoder receives; for jpn even
  // selector 0x05 is passed on (jpn:3). When the decoder returns nullopt, the plain bytes are
  // used.
  Check({"ESC start", "\x1B\x24\x42" "ab", "eng", "arib:5"}, options);
  Check({"LS1 start", "\x0E" "a", "", "arib:2"}, options);
  Check({"jpn: any first byte, Japanese defaults", "\x05" "ab", "JPN", "jpn:3"}, options);
  Check({"failed ARIB decode: plain bytes", "xy", "jpn", "xy"}, options);
  Check({"other languages are not ARIB", "\x05" "ab", "eng", "ab"}, options);
  EXPECT_EQ(DecodeDvbName(Bytes("\x1B" "ab"), options), "arib:3");
  options.aribDecode = nullptr;
  Check({"without a decoder: plain bytes", "\x1B" "ab", "eng", "ab"}, options);
}

TEST(DecodeDvbStringTest, JapaneseStringsUseTheAribDecoderByDefault) {
  // JIS X 0208 row 16 cell 1 in the Kanji set that Japanese strings start with.
  Check({"jpn", "\x30\x21", "jpn", "亜"});
  // Default TextOptions send jpn strings to the ARIB decoder, while eng reads the same two bytes
  // as plain ASCII.
  Check({"other language", "\x30\x21", "eng", "0!"});
}

TEST(ReadDvbStringTest, LengthsStayInsideTheField) {
  {
    // ReadDvbStringWithLength reads a length byte and then that many bytes; ReadDvbString takes
    // its length from the argument. Both advance the same reader, so position ends at 1 + 3 + 2 =
    // 6.
    const auto bytes = "\x03" "abcdef"sv;
    core::ByteReader r(Bytes(bytes));
    EXPECT_EQ(ReadDvbStringWithLength(r, "eng").text, "abc");
    EXPECT_EQ(ReadDvbString(r, 2, "eng").text, "de");
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.position(), 6u);
  }
  {
    // A length past the end decodes what is there and marks the reader as overrun instead of
    // reading beyond the field.
    const auto bytes = "\x09" "\x10\x00\x02\xA1"sv;  // claims 9 bytes, has 4
    core::ByteReader r(Bytes(bytes));
    EXPECT_EQ(ReadDvbStringWithLength(r, "eng").text, "Ą");
    EXPECT_TRUE(r.overrun());
  }
  {
    // A default reader holds no bytes, and both reads give empty text.
    core::ByteReader r;
    EXPECT_EQ(ReadDvbStringWithLength(r, "eng").text, "");
    EXPECT_EQ(ReadDvbName(r), "");
  }
}

// Service names from the SDTs of the Italian captures, as a length byte and
// the name (extracted once from test-108.ts and test-018.ts).
TEST(DecodeDvbNameTest, ServiceNamesFromCaptures) {
  struct Name {
    std::string_view bytes;
    const char* name;
  };
  const Name names[] = {
      // test-108.ts, transport stream 18432 (Rai)
      {"\x05" "Rai 1", "Rai 1"},
      {"\x05" "Rai 2", "Rai 2"},
      {"\x0A" "Rai Radio1", "Rai Radio1"},
      {"\x0B" "Rai News 24", "Rai News 24"},
      {"\x18" "Rai 3 TGR Emilia Romagna", "Rai 3 TGR Emilia Romagna"},
      {"\x10" "Test HEVC main10", "Test HEVC main10"},
      // test-018.ts, transport stream 6000 (Mediaset)
      {"\x08" "Italia 1", "Italia 1"},
      {"\x08" "Canale 5", "Canale 5"},
      {"\x06" "Rete 4", "Rete 4"},
      {"\x07" "TgCom24", "TgCom24"},
      {"\x13" "Mediaset ITALIA DUE", "Mediaset ITALIA DUE"},
      {"\x0A" "Cartoonito", "Cartoonito"},
      {"\x03" "LA7", "LA7"},
      {"\x11" "Radio Monte Carlo", "Radio Monte Carlo"},
      {"\x12" "Mediaset On Demand", "Mediaset On Demand"},
  };
  // ok() together with atEnd() proves the length byte covered exactly the name, e.g. 0x18 is 24,
  // the length of "Rai 3 TGR Emilia Romagna".
  for (const auto& n : names) {
    core::ByteReader r(Bytes(n.bytes));
    EXPECT_EQ(ReadDvbName(r), n.name);
    EXPECT_TRUE(r.ok() && r.atEnd()) << n.name;
  }
}

TEST(DecodeDvbNameTest, NamesKeepToOneLine) {
  // 0x8A, 0x0A and UTF-8 C2 8A each become one space, and a name with no language still honours
  // selectors such as 0x10 and 0x11.
  const Case cases[] = {
      {"CR/LF becomes a space", "\x05" "Rai\x8A" "Uno\x0A" "HD", "", "Rai Uno HD"},
      {"UTF-8 CR/LF too", "\x15" "a\xC2\x8A" "b", "", "a b"},
      {"emphasis dropped", "\x86" "Rai\x87", "", "Rai"},
      {"0x10 part 9", "\x10\x00\x09\xDD" "stanbul"sv, "", "İstanbul"},
      {"UTF-16", "\x11\x00\xC9\x00" "a"sv, "", "Éa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeDvbName(Bytes(c.bytes)), c.text);
  }
  EXPECT_EQ(DecodeDvbName(test::FromHex(kFreesatTitle)), "Lulu Guinness Accessories");
  TextOptions iso6937;
  iso6937.DVBEPGAsISO6937 = true;
  // With DVBEPGAsISO6937, C1 is an accent placed before its letter (C1 then a gives à); without
  // options, E0 goes through the fallback code page and gives the same text.
  EXPECT_EQ(DecodeDvbName(Bytes("Citt\xC1" "a"), iso6937), "Città");
  EXPECT_EQ(DecodeDvbName(Bytes("Citt\xE0")), "Città");
}

// EPG parsers decode on the threads of their devices; the tables built on
// first use and the shared iconv converters must stand that.
TEST(DecodeDvbStringTest, SeveralThreadsAtOnce) {
  const Case cases[] = {
      {"8859-2", "\x10\x00\x02\xA1"sv, "eng", "Ą"},
      {"8859-7", "\x03\xC1", "eng", "Α"},
      {"GBK", "\x13\xB0\xA1" "a\xFF", "chi", "啊a\uFFFD"},
      {"Big5", "\x14\xA4\x40", "chi", "一"},
      {"legacy code page", "Caf\xE9", "eng", "Café"},
      {"table 00", "\xC2" "e", "ces", "é"},
  };
  const auto freesat = test::FromHex(kFreesatTitle);
  // One atomic counter is shared by all threads; cases, freesat and wrong are captured by
  // reference and outlive the threads because every thread is joined before the test ends.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        for (const auto& c : cases) {
          if (DecodeDvbString(Bytes(c.bytes), c.language).text != c.text) ++wrong;
        }
        if (DecodeDvbName(freesat) != "Lulu Guinness Accessories") ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

TEST(NormaliseLanguageTest, MapsVariantsAndLowerCases) {
  struct LanguageCase {
    const char* in;
    const char* out;
  };
  // Some pairs go from bibliographic to terminology codes (ger to deu, fre to fra) and others the
  // other way (zho to chi, ell to gre), so the normal form is not one ISO 639-2 variant
  // throughout.
  const LanguageCase cases[] = {
      {"GER", "deu"}, {"fre", "fra"}, {"Cze", "ces"}, {"zho", "chi"}, {"slo", "slk"}, {"ell", "gre"},
      {"wel", "cym"}, {"ita", "ita"}, {"ENG", "eng"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormaliseLanguage(c.in), c.out) << c.in;
}

TEST(StoredTextTest, CharsetByteNamesTheCodePage) {
  struct StoredCase {
    std::string_view text;
    uint8_t charset;
    const char* utf8;
  };
  // charset 255 means UTF-8, with U+FFFD for bad bytes; 0 and the other values pick a code page,
  // and an unknown value such as 1 falls back to the legacy code page.
  const StoredCase cases[] = {
      {"Caf\xC3\xA9", 255, "Café"},
      {"a\xFF", 255, "a\uFFFD"},
      {"Caf\xE9 \x80", 0, "Café €"},
      {"\xC0\xE1", 204, "Аб"},
      {"\xC1", 161, "Α"},
      {"\xB9", 238, "ą"},
      {"\x82\xA0", 128, "あ"},
      {"\xE9", 1, "é"},  // unknown charset: the legacy code page
  };
  for (const auto& c : cases) EXPECT_EQ(StoredTextToUtf8(c.text, c.charset), c.utf8) << int(c.charset);
}

TEST(Utf16Test, RoundTripsBeyondTheBmp) {
  // 😀 lies outside the BMP, so it takes four UTF-8 bytes and a surrogate pair in UTF-16; a lone
  // surrogate, or a UTF-8 lead byte cut off at the end, becomes one U+FFFD.
  const std::string utf8 = "A€😀";
  const std::u16string utf16 = u"A€😀";
  EXPECT_EQ(Utf16FromUtf8(utf8), utf16);
  EXPECT_EQ(Utf8FromUtf16(utf16), utf8);
  EXPECT_EQ(Utf8FromUtf16(u"a\xD800" "b"), "a\uFFFD" "b");
  EXPECT_EQ(Utf16FromUtf8("a\xC3"), u"a\uFFFD");
}

}  // namespace
