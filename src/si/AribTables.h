#pragma once

#include <cstdint>
#include <span>

// Character tables of the ARIB 8-unit code, used by AribText.cpp. Rows and
// cells count from 1 as in the JIS tables (the byte minus 0x20).
namespace vantoro::si::arib {

// The JIS X 0208 character at row 1..94, cell 1..94; 0 for an empty cell.
// Built once from the system's EUC-JP converter.
char32_t JisX0208(unsigned row, unsigned cell);

// The additional kanji (rows 85-86) and symbols (rows 90-94) that the Kanji
// and additional-symbol sets carry beyond JIS X 0208; 0 when the cell has no
// Unicode character (or the row is not one of those).
char32_t AdditionalSymbol(unsigned row, unsigned cell);

// The special Latin set for byte 0x21..0x7E; 0 for an empty position.
char32_t SpecialLatin(uint8_t byte);

// The Latin extension set (the right half of ISO 8859-15) for byte 0x21..0x7E.
char32_t LatinExtension(uint8_t byte);

// The default macro for a macro-set byte 0x60..0x6F; empty for other bytes.
std::span<const uint8_t> DefaultMacro(uint8_t byte);

}  // namespace vantoro::si::arib
