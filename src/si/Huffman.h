#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vantoro::si {

// The compiled-in Huffman tables, numbered as the broadcast systems use them:
// ATSC compression_type 1 and 2, Freesat encoding_type_id 1 and 2.
enum class HuffmanTable : uint8_t { ATSC1 = 0, ATSC2 = 1, FreeSat1 = 2, FreeSat2 = 3 };

// Decodes a Huffman-compressed string into its 8-bit characters: ISO 8859-1
// for ATSC, whatever the broadcaster put in for Freesat. Decoding ends at the
// end code, at the end of the input (a code cut off there is dropped), or at a
// context the table has no codes for; what was decoded until then is the
// result. Raw control bytes other than line feed are not output.
std::string HuffmanDecode(std::span<const uint8_t> bytes, HuffmanTable table);

}  // namespace vantoro::si
