#pragma once

#include <cstddef>
#include <cstdint>

#include "ts/FormatInfo.h"

// Unit UMpgInfoS, video: the MPEG-2 sequence header, the H.264 and the HEVC
// sequence parameter set.
//
// A parser takes the bytes from the sync position on (the start code) and
// the count of bytes there; it checks that the bytes it reads are there, fills
// the record and answers whether the header was accepted (fields filled
// before a failing check may already be set). A search tries every offset
// and answers the offset of the first accepted header, or -1; it parses into
// a copy of the record and copies back only on success.

namespace vantoro::ts {

inline constexpr std::ptrdiff_t kHeaderNotFound = -1;

// Largest picture side a parse accepts: Exp-Golomb sizes can claim anything.
inline constexpr uint32_t kMaxPictureSide = 65535;

// 00 00 01 B3: the 12-byte sequence header; with kOptionInDepth also the
// quantiser matrices and the sequence extension, kept as SequenceData.
inline constexpr size_t kMPEG2SequenceHeaderSize = 12;
bool ParseMPEG2VideoHeader(const uint8_t* data, size_t count, TFormatInfo& info);
std::ptrdiff_t FindMPEG2VideoHeader(const uint8_t* data, size_t count, TFormatInfo& info);

// 00 00 00 01 and an SPS NAL unit (type 7).
bool ParseH264SPS(const uint8_t* data, size_t count, TFormatInfo& info);
std::ptrdiff_t FindH264SPS(const uint8_t* data, size_t count, TFormatInfo& info);

// 00 00 00 01 and an SPS NAL unit (type 33).
bool ParseHEVCSPS(const uint8_t* data, size_t count, TFormatInfo& info);
std::ptrdiff_t FindHEVCSPS(const uint8_t* data, size_t count, TFormatInfo& info);

}  // namespace vantoro::ts
