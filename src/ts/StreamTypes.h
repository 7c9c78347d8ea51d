#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "ts/FormatInfo.h"
#include "ts/MediaService.h"

// One vocabulary for what an elementary stream carries, shared by the PMT
// parser, the analysis, the demultiplexer, the players, the decoders and the
// recorder: the stream_type values of ISO/IEC 13818-1 (with the ATSC,
// DVB and Blu-ray additions) lead to a codec, and each codec has one row
// naming it in every layer's terms.

namespace vantoro::ts {

enum class TCodec : uint8_t {
  None,
  MPEG2Video,
  H264,
  HEVC,
  MPEGAudio,  // layers 1, 2 and 3
  AC3,
  EAC3,
  AACADTS,
  AACLATM,
  DTS,  // DTS and the DTS-HD core
  SMPTE302M,
  Teletext,
  DVBSubtitles,
};

// Video and audio types in the top bits of the demultiplexer's PIDs.
inline constexpr uint16_t kVideoTypeMPEG2 = 0x0000;
inline constexpr uint16_t kVideoTypeH264 = 0x8000;
inline constexpr uint16_t kVideoTypeHEVC = 0x4000;
inline constexpr uint16_t kAudioTypeMPEG = 0x0000;
inline constexpr uint16_t kAudioTypeDTS = 0x2000;
inline constexpr uint16_t kAudioTypeAAC = 0x4000;
inline constexpr uint16_t kAudioTypeAC3 = 0x8000;
inline constexpr uint16_t kAudioTypeAES3 = 0xC000;
inline constexpr uint16_t kStreamTypeBits = 0xE000;
inline constexpr uint16_t kPIDMask = 0x1FFF;

// Audio types of the PMT information and of the tuning record's low nibble
// (stored in channel files).
inline constexpr uint8_t kAudioMPEG = 0;
inline constexpr uint8_t kAudioAC3 = 1;
inline constexpr uint8_t kAudioAAC = 2;
inline constexpr uint8_t kAudioSMPTE302M = 3;
inline constexpr uint8_t kAudioDTS = 4;
inline constexpr uint8_t kNoAudioType = 0xFF;

// Video types of the tuning record (the high nibble of its type byte; the
// PMT information keeps them shifted into that nibble).
inline constexpr uint8_t kVideoMPEG2 = 0;
inline constexpr uint8_t kVideoH264 = 1;
inline constexpr uint8_t kVideoHEVC = 2;

struct TCodecInfo {
  TCodec codec;
  std::string_view name;   // as FFmpeg names it ("aac_latm")
  std::string_view title;  // for people ("AAC LATM")
  uint8_t kind;            // kKind* of the analysis
  uint8_t formatCode;      // kFormat* of the header parsers
  uint16_t demuxType;      // type bits of the demultiplexer
  uint8_t audioType;       // kAudio* of the PMT information, or kNoAudioType
};

const TCodecInfo& CodecInfo(TCodec codec);
inline bool IsVideoCodec(TCodec c) { return c == TCodec::MPEG2Video || c == TCodec::H264 || c == TCodec::HEVC; }
inline bool IsAudioCodec(TCodec c) { return c >= TCodec::MPEGAudio && c <= TCodec::SMPTE302M; }

struct TStreamTypeInfo {
  uint8_t stream_type;
  std::string_view name;  // the standard's name
  TCodec codec;           // None where descriptors decide (PES private data)
  bool dvbOnly;           // means something else in ATSC streams (SCTE)
};

// The row of a stream_type; nullptr when the program knows none.
const TStreamTypeInfo* FindStreamType(uint8_t stream_type);

// A program registered as "GA94" in its program_info: ATSC's meanings of
// the user-private stream types hold.
bool IsATSCProgram(std::span<const uint8_t> programInfo);

// What a PMT entry carries, from its stream_type and its ES_info
// descriptors; atsc for programs registered as "GA94".
TCodec CodecOfStream(uint8_t stream_type, std::span<const uint8_t> esInfo, bool atsc);

// The codec a detected format shows (the audio parsers tell AC-3 from
// E-AC-3 and ADTS from LATM); None when the format says nothing.
TCodec CodecOfFormat(const TFormatInfo& format);
// The codec the demultiplexer's type bits of a video or audio PID stand
// for; None for bits that name none.
TCodec CodecOfTypeBits(uint16_t typedPID, bool video);
// The demultiplexer's type bits for an audio or video type of the tuning
// record.
uint16_t AudioTypeBitsOf(uint8_t audioType);
uint16_t VideoTypeBitsOf(uint8_t videoType);
// The codec of an analysed stream (its kind, format and channel mode).
TCodec CodecOfElement(const TElement& e);

}  // namespace vantoro::ts
