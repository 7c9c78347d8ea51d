/*
 * Decodes an ATSC multiple_string_structure into per-language UTF-8 texts. Read walks the nested
 * counts on a shared ByteReader: a count of strings, then for each string a language code and a
 * count of segments. Each segment has compression, mode and length bytes, and Read hands it to
 * AppendSegment, which appends its characters to that string's text. Parse runs Read on a fresh
 * reader over a byte span.
 */
#include "si/MultipleStrings.h"

#include <string_view>

#include "core/Text.h"
#include "core/Utf8.h"
#include "si/CharTables.h"
#include "si/Huffman.h"

namespace vantoro::si {

namespace {

constexpr uint8_t kModeScsu = 0x3E;
constexpr uint8_t kModeUtf16 = 0x3F;
constexpr std::string_view kScsuNotSupported = "<Compressed Unicode - not supported>";

// Modes that select a 256-character page of Unicode (A/65 Table 6.41).
bool IsPageMode(uint8_t mode) {
  return mode <= 0x06 || (mode >= 0x09 && mode <= 0x10) || (mode >= 0x20 && mode <= 0x27) ||
         (mode >= 0x30 && mode <= 0x33);
}

void AppendSegment(std::string& text, uint8_t compression, uint8_t mode, std::span<const uint8_t> bytes) {
  if (compression == 1 || compression == 2) {
    // The Huffman tables decode to ISO 8859-1.
    const std::string latin1 =
        HuffmanDecode(bytes, compression == 1 ? HuffmanTable::ATSC1 : HuffmanTable::ATSC2);
    // Each Latin-1 byte is its own code point, so 0xE9 is appended as U+00E9.
    for (char c : latin1) core::AppendUtf8(text, static_cast<uint8_t>(c));
    return;
  }
  // Other compression types, and modes outside the three kinds below, add nothing.
  if (compression != 0) return;
  if (IsPageMode(mode)) {
    // The mode is the high byte of each code point: mode 0x05 with byte 0x41 gives U+0541.
    for (uint8_t b : bytes) core::AppendUtf8(text, char32_t{mode} << 8 | b);
  } else if (mode == kModeScsu) {
    text += kScsuNotSupported;
  } else if (mode == kModeUtf16) {
    ForEachUtf16BeCodePoint(bytes, [&](char32_t cp) { core::AppendUtf8(text, cp); });
  }
}

}  // namespace

TMultipleString TMultipleString::Read(core::ByteReader& r) {
  TMultipleString ms;
  const uint8_t numberStrings = r.u8();
  for (unsigned i = 0; i < numberStrings && r.ok(); ++i) {
    TMultipleStringStructure s;
    s.language = core::ToLowerAscii(r.chars(3));
    const uint8_t numberSegments = r.u8();
    // A string whose language code or segment count overran is not kept.
    if (!r.ok()) break;
    for (unsigned j = 0; j < numberSegments; ++j) {
      const uint8_t compression = r.u8();
      const uint8_t mode = r.u8();
      const uint8_t numberBytes = r.u8();
      const auto bytes = r.bytes(numberBytes);
      // An overrun segment is dropped, and the string keeps the segments before it.
      if (!r.ok()) break;
      AppendSegment(s.text, compression, mode, bytes);
    }
    ms.strings_.push_back(std::move(s));
  }
  ms.complete_ = r.ok();
  return ms;
}

TMultipleString TMultipleString::Parse(std::span<const uint8_t> bytes) {
  core::ByteReader r(bytes);
  return Read(r);
}

std::pair<std::string, std::string> TMultipleString::Item(size_t index) const {
  if (index >= strings_.size()) return {};
  return {strings_[index].language, strings_[index].text};
}

}  // namespace vantoro::si
