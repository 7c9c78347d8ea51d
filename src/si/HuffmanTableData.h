#pragma once

#include <cstdint>
#include <span>

#include "si/Huffman.h"

namespace vantoro::si {

// Layout of one table (generated at build time from src/si/tables):
//   0     START symbol (the context of the first character)
//   1     STOP symbol (ends the string)
//   2     ESCAPE symbol (switches to raw 8-bit characters)
//   3     flags: 0x01 = the ESCAPE context itself is raw mode (Freesat)
//   4     128 little-endian offsets, one per context (previous character
//         0x00–0x7F), counted from byte 260; 0xFFFF = no codes
//   260   trees: 2-byte nodes; byte [bit] with the top bit set is a leaf whose
//         low 7 bits are the symbol, otherwise the index of the next node in
//         the same tree. Node 0 is the root.
inline constexpr size_t kHuffmanHeaderSize = 260;
inline constexpr uint16_t kHuffmanNoTree = 0xFFFF;
inline constexpr uint8_t kHuffmanEscapeContextIsRaw = 0x01;

std::span<const uint8_t> HuffmanTableData(HuffmanTable table);

}  // namespace vantoro::si
