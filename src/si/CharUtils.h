#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/ByteReader.h"

namespace vantoro::si {

// How a DVB string named its character table, kept beside the decoded text:
// the selector byte (0 when there is none), the second selector byte (after
// 0x10 the byte that follows it, after 0x1F the encoding_type_id) and, after
// 0x10, the ISO 8859 part.
struct TextEncodingNote {
  uint8_t selector = 0;
  uint8_t selector2 = 0;
  uint8_t part = 0;
  uint8_t reserved = 0;
  bool operator==(const TextEncodingNote&) const = default;
};

struct DvbText {
  std::string text;  // UTF-8
  TextEncodingNote note;
};

// Decodes an ARIB STD-B24 8-unit string to UTF-8; nullopt when it is not one.
// japanese selects the Japanese default designations.
using AribDecodeFn = std::optional<std::string> (*)(std::span<const uint8_t> bytes, bool japanese);

// The program's ARIB decoder (AribText.h) in that form.
std::optional<std::string> DecodeAribString(std::span<const uint8_t> bytes, bool japanese);

// The text options of the "EPG" section of the settings, plus the decoder for
// ISDB strings. With aribDecode null, ARIB-looking strings are decoded as
// strings without a selector.
struct TextOptions {
  bool DVBEPGAsAnsi = false;     // no language-based table for strings without a selector
  bool DVBEPGAsISO6937 = false;  // strings without a selector or language rule use table 00
  bool Big5Old = false;          // "Big5_old": selector 0x14 is read as UTF-16
  AribDecodeFn aribDecode = &DecodeAribString;
};

// The options texts are decoded with where a caller names none: the user's
// choice, set at start and whenever the options change. Any thread.
TextOptions DefaultTextOptions();
void SetDefaultTextOptions(const TextOptions& options);

// Decodes a DVB string field (EN 300 468 Annex A) to UTF-8: the character
// table its selector names, otherwise the one its language implies. Control
// codes are removed from the decoded characters; CR/LF becomes "\n".
DvbText DecodeDvbString(std::span<const uint8_t> field, std::string_view language,
                        const TextOptions& options = DefaultTextOptions());
// The next length bytes at the cursor; a length past the end takes what is
// there and leaves the cursor overrun.
DvbText ReadDvbString(core::ByteReader& r, size_t length, std::string_view language,
                      const TextOptions& options = DefaultTextOptions());
// A length byte, then the string.
DvbText ReadDvbStringWithLength(core::ByteReader& r, std::string_view language,
                                const TextOptions& options = DefaultTextOptions());

// Service and provider names: as DecodeDvbString without a language, with
// line breaks turned into spaces.
std::string DecodeDvbName(std::span<const uint8_t> field, const TextOptions& options = DefaultTextOptions());
// A length byte, then the name.
std::string ReadDvbName(core::ByteReader& r, const TextOptions& options = DefaultTextOptions());

// Lower-cases an ISO 639-2 code and maps the bibliographic and terminology
// variants a broadcaster may send onto the one form the program compares with.
std::string NormaliseLanguage(std::string_view code);

// Text stored with a charset byte (the programme-guide file): 255 is UTF-8,
// other values name a Windows charset and thereby its code page; unknown
// ones are read in the legacy code page.
std::string StoredTextToUtf8(std::string_view text, uint8_t charset);

// Conversions between UTF-8 and UTF-16. Characters outside the BMP are
// surrogate pairs; malformed input gives U+FFFD.
std::string Utf8FromUtf16(std::u16string_view text);
std::u16string Utf16FromUtf8(std::string_view text);

}  // namespace vantoro::si
