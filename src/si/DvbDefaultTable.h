#pragma once

#include <cstdint>
#include <span>

#include "si/TextSink.h"

namespace vantoro::si {

// The DVB default character table (table 00): ISO/IEC 6937 with the euro sign
// at 0xA4. Its accents are non-spacing marks sent before the letter; a mark
// and its letter come out as the precomposed character where Unicode has
// one, otherwise as the letter followed by the combining mark. A mark with
// nothing to sit on (a control, another mark, the end) is dropped.
void DecodeDvbDefaultTable(std::span<const uint8_t> bytes, TextSink& sink);

// True for the bytes 0xC1–0xCF that are accents in table 00.
bool IsDvbDiacritic(uint8_t b);

}  // namespace vantoro::si
