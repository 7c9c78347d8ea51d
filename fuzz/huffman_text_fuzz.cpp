#include <span>

#include "fuzz/FuzzTarget.h"
#include "si/Huffman.h"

// Freesat and ATSC Huffman decoding of arbitrary bits: every character takes
// at least one bit, so the output can never be longer than the input in bits.
VANTORO_FUZZ_TARGET(huffman_text)(const uint8_t* data, size_t size) {
  using namespace vantoro::si;
  const std::span<const uint8_t> bytes(data, size);
  for (auto table : {HuffmanTable::ATSC1, HuffmanTable::ATSC2, HuffmanTable::FreeSat1, HuffmanTable::FreeSat2}) {
    if (HuffmanDecode(bytes, table).size() > size * 8) __builtin_trap();
  }
  return 0;
}
