/*
 * Turns DVB string fields (EN 300 468 Annex A) into UTF-8. Decode first offers the field to the
 * ARIB decoder, then strips any selector header, expanding Freesat Huffman text. It picks a table
 * from the selector, else from the language, else the host code page, and runs that table's
 * decoder into a TextSink, which drops control codes. The public string and name readers all reach
 * Decode, differing only in language and in the character a line break becomes. Process-wide
 * default options sit in one atomic, and the file also converts stored guide text and
 * UTF-8/UTF-16.
 */
#include "si/CharUtils.h"

#include <atomic>

#include <algorithm>
#include <array>
#include <utility>

#include "core/CodePage.h"
#include "core/Text.h"
#include "core/Utf8.h"
#include "si/AribText.h"
#include "si/CharTables.h"
#include "si/DvbDefaultTable.h"
#include "si/Huffman.h"
#include "si/TextSink.h"

namespace vantoro::si {

namespace {

// The three switches of the default options as bits, so reading them takes
// no lock.
constexpr unsigned kAsAnsi = 1, kAsISO6937 = 2, kBig5Old = 4;
// All three switches share one word, so a reader sees either the old or the new set as a whole,
// never a mix of two calls.
std::atomic<unsigned> defaultTextBits{0};

}  // namespace

// aribDecode is not stored, so the result always carries the pointer that TextOptions itself
// defaults to.
TextOptions DefaultTextOptions() {
  const unsigned bits = defaultTextBits.load(std::memory_order_relaxed);
  TextOptions o;
  o.DVBEPGAsAnsi = (bits & kAsAnsi) != 0;
  o.DVBEPGAsISO6937 = (bits & kAsISO6937) != 0;
  o.Big5Old = (bits & kBig5Old) != 0;
  return o;
}

void SetDefaultTextOptions(const TextOptions& options) {
  defaultTextBits = (options.DVBEPGAsAnsi ? kAsAnsi : 0u) | (options.DVBEPGAsISO6937 ? kAsISO6937 : 0u) |
                    (options.Big5Old ? kBig5Old : 0u);
}

namespace {

// First bytes of a DVB string field (EN 300 468 Table A.3).
constexpr uint8_t kSelectorIso8859Part = 0x10;  // 0x10 0x00 part
constexpr uint8_t kSelectorUtf16 = 0x11;
constexpr uint8_t kSelectorKorean = 0x12;       // KS X 1001
constexpr uint8_t kSelectorGb2312 = 0x13;
constexpr uint8_t kSelectorBig5 = 0x14;
constexpr uint8_t kSelectorUtf8 = 0x15;
constexpr uint8_t kSelectorEncodingType = 0x1F;  // 0x1F encoding_type_id
constexpr uint8_t kEncodingFreeSat1 = 0x01;
constexpr uint8_t kEncodingFreeSat2 = 0x02;

// None means neither the selector nor the language chose a table; DecodeWith treats it like Host.
enum class Table { None, Default00, Iso8859, Utf16, Utf8, Korean, Chinese936, Chinese950, Host };

struct Choice {
  Table table = Table::None;
  int part = 0;  // for Iso8859
};

// The target is whichever form the code compares with, sometimes the bibliographic one: "zho"
// becomes "chi" and "ell" becomes "gre", matching the "chi" test in Decode and the "gre" rule in
// ForLanguage.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kLanguageAliases{{
    {"alb", "sqi"}, {"arm", "hye"}, {"baq", "eus"}, {"bur", "mya"}, {"zho", "chi"},
    {"cze", "ces"}, {"dut", "nld"}, {"fre", "fra"}, {"geo", "kat"}, {"ger", "deu"},
    {"ell", "gre"}, {"ice", "isl"}, {"mkd", "mac"}, {"may", "msa"}, {"mri", "mao"},
    {"rum", "ron"}, {"per", "fas"}, {"slo", "slk"}, {"bod", "tib"}, {"wel", "cym"},
}};

// Strings from ISDB broadcasts start with one of these ARIB control codes
// (LS1, LS0, SS2, ESC, SS3).
bool IsAribStart(uint8_t b) { return b == 0x0E || b == 0x0F || b == 0x19 || b == 0x1B || b == 0x1D; }

// Zero stands for a byte past the end, so a cut-off 0x10 header records part 0, which ForSelector
// rejects.
uint8_t ByteAt(std::span<const uint8_t> field, size_t i) { return i < field.size() ? field[i] : 0; }

bool IsIso8859Part(int part) { return part >= 1 && part <= 16 && part != 12; }

// A Polish string whose selector names 8859-5 goes to table 00 instead; for other selectors, 0x05
// gives part 9 and 0x08 gives part 12, hence no table.
Choice ForSelector(uint8_t selector, uint8_t part, std::string_view language) {
  if (selector == 0x01 && language == "pol") return {Table::Default00};
  // 0x01–0x0B name ISO 8859-5 to -15 (0x08 would be part 12, which does not exist).
  if (selector >= 0x01 && selector <= 0x0B) {
    const int p = selector + 4;
    return IsIso8859Part(p) ? Choice{Table::Iso8859, p} : Choice{};
  }
  switch (selector) {
    case kSelectorIso8859Part: return IsIso8859Part(part) ? Choice{Table::Iso8859, part} : Choice{};
    case kSelectorUtf16: return {Table::Utf16};
    case kSelectorKorean: return {Table::Korean};
    case kSelectorGb2312: return {Table::Chinese936};
    case kSelectorBig5: return {Table::Chinese950};
    case kSelectorUtf8: return {Table::Utf8};
    default: return {};
  }
}

// Polish, Hungarian and Romanian texts come both in table 00 and in ISO
// 8859-2. The accents of table 00 (0xC1–0xCF) sit inside words, after a
// letter; in 8859-2 those bytes are capitals, which mostly start a word.
bool LooksLikeDefaultTable(std::span<const uint8_t> bytes) {
  // Starts at 1 because the byte before is needed; one match decides. Example: 'a' (0x61) then
  // 0xC2 returns true, while 0xC2 after a space or at the start counts for nothing.
  for (size_t i = 1; i < bytes.size(); ++i) {
    if (bytes[i] >= 0xC1 && bytes[i] <= 0xCF && bytes[i - 1] > 0x20) return true;
  }
  return false;
}

Choice ForLanguage(std::string_view language, std::span<const uint8_t> bytes) {
  struct Rule {
    std::string_view language;
    int part;  // 0: table 00
  };
  static constexpr Rule kRules[] = {
      {"rus", 5}, {"bul", 5}, {"ara", 6}, {"gre", 7}, {"heb", 8}, {"tur", 9},
      {"hrv", 0}, {"ces", 0}, {"slk", 0}, {"slv", 0}, {"plk", 0}, {"rom", 0},
  };
  // These three come before the table because their answer depends on the bytes, not only on the
  // language.
  if (language == "pol" || language == "hun" || language == "ron") {
    return LooksLikeDefaultTable(bytes) ? Choice{Table::Default00} : Choice{Table::Iso8859, 2};
  }
  for (const auto& rule : kRules) {
    if (rule.language == language) return rule.part ? Choice{Table::Iso8859, rule.part} : Choice{Table::Default00};
  }
  return {};
}

// At least one byte must be 0x80 or above, so plain ASCII never counts here and keeps the other
// rules.
bool HasMultiByteUtf8(std::span<const uint8_t> bytes) {
  const std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return core::IsValidUtf8(s) && std::any_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b >= 0x80; });
}

void DecodeWith(Choice choice, std::span<const uint8_t> bytes, TextSink& sink) {
  switch (choice.table) {
    case Table::Default00: DecodeDvbDefaultTable(bytes, sink); return;
    case Table::Iso8859:
      if (!DecodeIso8859(bytes, choice.part, sink)) DecodeHostCodePage(bytes, sink);
      return;
    case Table::Utf16:
      sink.setUnicodeControls(true);
      DecodeUtf16Be(bytes, sink);
      return;
    case Table::Utf8:
      sink.setUnicodeControls(true);
      DecodeUtf8(bytes, sink);
      return;
    case Table::Korean: DecodeDoubleByte(bytes, DoubleByteCodePage::Korean949, sink); return;
    case Table::Chinese936: DecodeDoubleByte(bytes, DoubleByteCodePage::Chinese936, sink); return;
    case Table::Chinese950: DecodeDoubleByte(bytes, DoubleByteCodePage::Chinese950, sink); return;
    case Table::None:
    case Table::Host: DecodeHostCodePage(bytes, sink); return;
  }
}

// language is normalised; empty for names.
DvbText Decode(std::span<const uint8_t> field, std::string_view language, const TextOptions& options,
               char lineBreak) {
  DvbText result;
  // An empty field gives empty text and an all-zero note.
  if (field.empty()) return result;
  const uint8_t first = field[0];
  const bool japanese = language == "jpn";
  // A Japanese language tries ARIB whatever the first byte is. Only a result returns, with a zero
  // note; nullopt falls through and decodes the whole field, first byte included, as DVB.
  if (options.aribDecode && (IsAribStart(first) || japanese)) {
    if (auto text = options.aribDecode(field, japanese)) {
      result.text = std::move(*text);
      return result;
    }
  }

  TextEncodingNote& note = result.note;
  std::span<const uint8_t> body = field;
  std::string expanded;  // a Freesat string after Huffman decoding
  // Only these values are one-byte selectors. Any other first byte, 0x0C–0x0F and 0x16–0x1E
  // included, leaves the selector 0 and the whole field as body.
  if ((first >= 0x01 && first <= 0x0B) || (first >= kSelectorUtf16 && first <= kSelectorUtf8)) {
    note.selector = first;
    body = field.subspan(1);
  } else if (first == kSelectorIso8859Part) {
    note.selector = first;
    note.selector2 = ByteAt(field, 1);
    note.part = ByteAt(field, 2);
    // The min keeps subspan in range, so a field shorter than its header gives an empty body.
    body = field.subspan(std::min<size_t>(3, field.size()));
  } else if (first == kSelectorEncodingType) {
    note.selector = first;
    note.selector2 = ByteAt(field, 1);
    body = field.subspan(std::min<size_t>(2, field.size()));
    // Any other encoding_type_id leaves the body as it is, and selector 0x1F then finds no table
    // in ForSelector.
    if (note.selector2 == kEncodingFreeSat1 || note.selector2 == kEncodingFreeSat2) {
      expanded = HuffmanDecode(body, note.selector2 == kEncodingFreeSat1 ? HuffmanTable::FreeSat1
                                                                         : HuffmanTable::FreeSat2);
      // body now points into expanded, which is declared in this scope so that it outlives
      // DecodeWith.
      body = {reinterpret_cast<const uint8_t*>(expanded.data()), expanded.size()};
    }
  }

  uint8_t selector = note.selector;
  // Only the table changes; the note still records 0x14.
  if (selector == kSelectorBig5 && options.Big5Old) selector = kSelectorUtf16;
  Choice choice = ForSelector(selector, note.part, language);
  if (choice.table == Table::None) {
    // Only a string with no selector at all qualifies; a selector that names no table (0x08, a bad
    // 0x10 part, 0x1F) skips this rule.
    if (selector == 0 && language == "chi" && HasMultiByteUtf8(body)) {
      choice = {Table::Utf8};
    } else if (!options.DVBEPGAsAnsi) {
      choice = ForLanguage(language, body);
      if (choice.table == Table::None && options.DVBEPGAsISO6937) choice = {Table::Default00};
    }
  }
  // The sink turns CR/LF into lineBreak: '\n' for strings, ' ' for names.
  TextSink sink(lineBreak);
  DecodeWith(choice, body, sink);
  result.text = sink.take();
  return result;
}

// Windows charset numbers to iconv code page names; nullptr for a number not listed.
const char* CodePageOfCharset(uint8_t charset) {
  switch (charset) {
    case 0: return "WINDOWS-1252";
    case 128: return "CP932";
    case 134: return "CP936";
    case 136: return "CP950";
    case 161: return "WINDOWS-1253";
    case 162: return "WINDOWS-1254";
    case 177: return "WINDOWS-1255";
    case 178: return "WINDOWS-1256";
    case 186: return "WINDOWS-1257";
    case 204: return "WINDOWS-1251";
    case 238: return "WINDOWS-1250";
    default: return nullptr;
  }
}

constexpr uint8_t kCharsetUtf8 = 255;

}  // namespace

std::optional<std::string> DecodeAribString(std::span<const uint8_t> bytes, bool japanese) {
  return DecodeAribText(bytes, japanese ? AribDefaults::Japanese : AribDefaults::Latin);
}

DvbText DecodeDvbString(std::span<const uint8_t> field, std::string_view language, const TextOptions& options) {
  // Normalising here means Decode and its rules compare only the canonical codes.
  return Decode(field, NormaliseLanguage(language), options, '\n');
}

DvbText ReadDvbString(core::ByteReader& r, size_t length, std::string_view language, const TextOptions& options) {
  core::ByteReader field = r.sub(length);
  return DecodeDvbString(field.rest(), language, options);
}

DvbText ReadDvbStringWithLength(core::ByteReader& r, std::string_view language, const TextOptions& options) {
  // One length byte, so a string holds at most 255 bytes.
  const uint8_t length = r.u8();
  return ReadDvbString(r, length, language, options);
}

std::string DecodeDvbName(std::span<const uint8_t> field, const TextOptions& options) {
  // With no language, neither the Japanese trigger nor a language rule applies; only the selector
  // or an ARIB start byte chooses.
  return Decode(field, {}, options, ' ').text;
}

std::string ReadDvbName(core::ByteReader& r, const TextOptions& options) {
  const uint8_t length = r.u8();
  core::ByteReader field = r.sub(length);
  return DecodeDvbName(field.rest(), options);
}

std::string NormaliseLanguage(std::string_view code) {
  std::string lower = core::ToLowerAscii(code);
  for (const auto& [from, to] : kLanguageAliases) {
    // An exact match after lower-casing; a code not in the list comes back only lower-cased.
    if (lower == from) return std::string(to);
  }
  return lower;
}

std::string StoredTextToUtf8(std::string_view text, uint8_t charset) {
  // Rebuilt code point by code point rather than copied, so the output holds only what
  // NextCodePoint reads from the bytes.
  if (charset == kCharsetUtf8) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) core::AppendUtf8(out, core::NextCodePoint(text, pos));
    return out;
  }
  // An unknown charset or a failed conversion both fall back to the legacy code page.
  if (const char* codePage = CodePageOfCharset(charset)) {
    if (auto utf8 = core::ToUtf8(text, codePage)) return std::move(*utf8);
  }
  return core::DecodeLegacyText(text);
}

std::string Utf8FromUtf16(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t u = text[i];
    // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      u = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    core::AppendUtf8(out, u);  // a lone surrogate becomes U+FFFD
  }
  return out;
}

std::u16string Utf16FromUtf8(std::string_view text) {
  std::u16string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = core::NextCodePoint(text, pos);
    // Example: 0x1F600 minus 0x10000 is 0xF600; 0xF600 >> 10 = 0x3D gives D83D and 0xF600 & 0x3FF
    // = 0x200 gives DE00.
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace vantoro::si
