#pragma once

#include <cstdint>

// The line coding of EBU teletext (ETS 300 706, 8): DVB carries each byte
// with its bits in transmission order reversed (EN 300 472, 4.4), the
// addresses in Hamming 8/4, the enhancement triplets in Hamming 24/18 and
// the characters with odd parity. Decoding is done by table.

namespace vantoro::subtitles {

// The byte with its bit order reversed.
uint8_t ReverseBits(uint8_t b);
// The 4 data bits of a Hamming 8/4 byte (already in teletext bit order);
// -1 when two bits are in error.
int Hamming84(uint8_t b);
// The 18 data bits of a Hamming 24/18 triplet (bytes in teletext bit order,
// least significant first); -1 when it cannot be corrected.
int32_t Hamming2418(const uint8_t* t);
// The 7-bit character of an odd-parity byte; -1 when the parity is wrong.
int OddParity(uint8_t b);

}  // namespace vantoro::subtitles
