/*
 * Turns a Huffman-coded byte string into 8-bit characters by walking the code tree of the current
 * context one bit at a time. The context is the last decoded character, and it starts as the
 * table's start symbol. Each leaf gives a 7-bit symbol, which is output and becomes the next
 * context. The escape symbol switches to reading whole raw bytes instead.
 */
#include "si/Huffman.h"

#include "core/ByteReader.h"
#include "si/HuffmanTableData.h"

namespace vantoro::si {

namespace {

constexpr uint8_t kLeaf = 0x80;
constexpr uint8_t kLineFeed = 0x0A;

}  // namespace

std::string HuffmanDecode(std::span<const uint8_t> bytes, HuffmanTable table) {
  const std::span<const uint8_t> data = HuffmanTableData(table);
  std::string out;
  if (data.size() < kHuffmanHeaderSize) return out;
  const uint8_t start = data[0], stop = data[1], escape = data[2];
  const bool escapeContextIsRaw = data[3] & kHuffmanEscapeContextIsRaw;
  const std::span<const uint8_t> trees = data.subspan(kHuffmanHeaderSize);

  core::ByteReader in(bytes);
  const size_t totalBits = bytes.size() * 8;
  size_t bitsRead = 0;
  auto bitsLeft = [&] { return totalBits - bitsRead; };

  uint8_t context = start;
  bool raw = false;
  for (;;) {
    // A raw byte of 0x80 or above keeps raw mode on. One below 0x80 ends it and, unless it ends
    // the string, becomes the context for the next tree walk.
    if (raw || (escapeContextIsRaw && context == escape)) {
      if (bitsLeft() < 8) break;
      const auto c = static_cast<uint8_t>(in.bits(8));
      bitsRead += 8;
      if (c >= 0x80) {
        // Characters above 0x7F have no codes, so the one after them is raw too.
        out.push_back(static_cast<char>(c));
        raw = true;
        continue;
      }
      raw = false;
      if (c == stop || c == start) break;
      if (escapeContextIsRaw && c == escape) {
        raw = true;
        continue;
      }
      // Dropped controls still become the context.
      if (c >= 0x20 || c == kLineFeed) out.push_back(static_cast<char>(c));
      context = c;
      continue;
    }

    // Offsets begin at byte 4, two per context, so context 0x41 reads bytes 134 and 135.
    const size_t offsetPos = 4 + 2 * size_t{context};
    const uint16_t offset = static_cast<uint16_t>(data[offsetPos] | data[offsetPos + 1] << 8);
    if (offset == kHuffmanNoTree) break;
    size_t node = 0;
    uint8_t symbol = 0;
    bool complete = false;
    while (bitsLeft() > 0) {
      const size_t pos = size_t{offset} + 2 * node;
      if (pos + 1 >= trees.size()) break;
      const unsigned bit = in.bit() ? 1 : 0;
      ++bitsRead;
      const uint8_t child = trees[pos + bit];
      if (child & kLeaf) {
        symbol = child & 0x7F;
        complete = true;
        break;
      }
      node = child;
    }
    // Either the input ran out inside a code or a node lay past the tree data; the partial code is
    // dropped and decoding stops.
    if (!complete) break;
    if (symbol == escape) {
      raw = true;
      continue;
    }
    if (symbol == stop || symbol == start) break;
    out.push_back(static_cast<char>(symbol));
    context = symbol;
  }
  return out;
}

}  // namespace vantoro::si
