#pragma once

#include <cstdint>
#include <span>

#include "si/TextSink.h"

namespace vantoro::si {

// The character tables a DVB string can name, other than table 00
// (DvbDefaultTable.h). Each decodes into a TextSink, which removes the
// control codes from the decoded characters.

// ISO/IEC 8859 part 1–16 (there is no part 12). False, with nothing decoded,
// for a part that does not exist.
bool DecodeIso8859(std::span<const uint8_t> bytes, int part, TextSink& sink);

// A malformed sequence gives U+FFFD.
void DecodeUtf8(std::span<const uint8_t> bytes, TextSink& sink);

// Surrogate pairs give one character, a lone surrogate U+FFFD; an odd last
// byte is dropped.
void DecodeUtf16Be(std::span<const uint8_t> bytes, TextSink& sink);

// The code points of UTF-16BE bytes, by the same rules, for callers that do
// not collect into a TextSink.
template <class PutCodePoint>
void ForEachUtf16BeCodePoint(std::span<const uint8_t> bytes, PutCodePoint put) {
  const size_t units = bytes.size() / 2;
  auto unit = [&](size_t i) -> char32_t { return char32_t(bytes[2 * i]) << 8 | bytes[2 * i + 1]; };
  for (size_t i = 0; i < units; ++i) {
    const char32_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      const char32_t low = unit(i + 1);
      if (low >= 0xDC00 && low < 0xE000) {
        put(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    put(u >= 0xD800 && u < 0xE000 ? char32_t{0xFFFD} : u);
  }
}

// The double-byte code pages of the Korean, Simplified and Traditional Chinese
// tables.
enum class DoubleByteCodePage { Korean949, Chinese936, Chinese950 };
// A character the code page does not know gives U+FFFD; the rest still decodes.
void DecodeDoubleByte(std::span<const uint8_t> bytes, DoubleByteCodePage codePage, TextSink& sink);

// Text that names no table and has no language rule: taken as UTF-8 when it
// is valid UTF-8, otherwise as the legacy 8-bit code page, whose 0x80–0x9F
// are DVB control codes here rather than letters.
void DecodeHostCodePage(std::span<const uint8_t> bytes, TextSink& sink);

}  // namespace vantoro::si
