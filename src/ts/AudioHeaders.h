#pragma once

#include <cstddef>
#include <cstdint>

#include "ts/FormatInfo.h"
#include "ts/VideoHeaders.h"  // kHeaderNotFound

// Unit UMpgInfoS, audio: MPEG audio, AC-3 and E-AC-3, AAC in ADTS and in
// LATM/LOAS, Dolby TrueHD and MLP, and AES3 audio in SMPTE 302M.
//
// A parser takes the bytes from the sync position on and their count,
// checks that the bytes it reads are there, fills the record and answers
// whether the header was accepted. A search tries every offset and answers
// the offset of the first header that its successor one frame further on
// confirms (see each search), or -1; it parses into a copy of the record and
// copies back only on success. A candidate whose successor would lie past
// the buffer end ends the search with -1, unless kOptionAcceptAtEnd is set
// and (for MPEG audio, AC-3 and ADTS) the candidate begins the buffer.

namespace vantoro::ts {

// Bytes each parser needs from the sync position.
inline constexpr size_t kMPEGAudioHeaderSize = 4;
inline constexpr size_t kAC3HeaderSize = 8;
inline constexpr size_t kADTSHeaderSize = 7;
inline constexpr size_t kLATMHeaderSize = 3;  // more as the StreamMuxConfig needs
inline constexpr size_t kTrueHDMajorSyncSize = 16;
inline constexpr size_t kAES3HeaderSize = 4;
inline constexpr size_t kDTSHeaderSize = 11;  // up to lfe_present

// FF Ex: the 4-byte MPEG audio header. Format 17, or 21 for Layer III.
bool ParseMPEGAudioHeader(const uint8_t* data, size_t count, TFormatInfo& info);
// Confirmed by a successor with the same sample rate and channel count, and
// the same bit rate unless kOptionLayerIII.
std::ptrdiff_t FindMPEGAudioHeader(const uint8_t* data, size_t count, TFormatInfo& info);

// 0B 77: AC-3 (bsid ≤ 8, format 18) or E-AC-3 (bsid 11–16, format 27).
bool ParseAC3Header(const uint8_t* data, size_t count, TFormatInfo& info);
// Runs with kOptionStrictAC3 (dependent streams and substreams are not
// taken); confirmed by a successor with the same sample rate and bsid.
std::ptrdiff_t FindAC3Header(const uint8_t* data, size_t count, TFormatInfo& info);

// FF Fx: AAC in ADTS (format 19, sub-type 1).
bool ParseADTSHeader(const uint8_t* data, size_t count, TFormatInfo& info);
// Confirmed by a successor with the same sample rate and channel count.
std::ptrdiff_t FindADTSHeader(const uint8_t* data, size_t count, TFormatInfo& info);

// 56 Ex: AAC in LATM inside the LOAS AudioSyncStream (format 19, sub-type 2).
bool ParseLATMHeader(const uint8_t* data, size_t count, TFormatInfo& info);
// Needs a frame that carries its StreamMuxConfig, confirmed by the LOAS sync
// of the next frame.
std::ptrdiff_t FindLATMHeader(const uint8_t* data, size_t count, TFormatInfo& info);

// 7F FE 80 01: the DTS core frame header in 16-bit big-endian words
// (format 20), also the core of DTS-HD.
bool ParseDTSHeader(const uint8_t* data, size_t count, TFormatInfo& info);
// Confirmed by a successor one frame further on: another core frame with the
// same sample rate, or the DTS-HD extension substream that follows a core.
std::ptrdiff_t FindDTSHeader(const uint8_t* data, size_t count, TFormatInfo& info);

// F8 72 6F BA (TrueHD) or BB (MLP): the major sync (format 28).
bool ParseTrueHDHeader(const uint8_t* data, size_t count, TFormatInfo& info);
std::ptrdiff_t FindTrueHDHeader(const uint8_t* data, size_t count, TFormatInfo& info);

// The 4-byte SMPTE 302M header of a PES payload (format 24).
bool ParseAES3Header(const uint8_t* data, size_t count, TFormatInfo& info);
// Only at offset 0, confirmed by the frame-start and channel-status bits of
// the AES3 sample groups behind it.
std::ptrdiff_t FindAES3Header(const uint8_t* data, size_t count, TFormatInfo& info);

}  // namespace vantoro::ts
