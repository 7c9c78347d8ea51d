#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ts/FormatInfo.h"

// What the media-file readers find in a file: services and their elementary
// streams, with timing and format properties.

namespace vantoro::ts {

// Stream kinds. The order matters: while a PID is analysed its kind only
// ever rises.
inline constexpr uint8_t kKindUnknown = 0;
inline constexpr uint8_t kKindPrivate = 1;
inline constexpr uint8_t kKindVideoUnrecognised = 2;
inline constexpr uint8_t kKindSubtitles = 3;
inline constexpr uint8_t kKindTeletext = 4;
inline constexpr uint8_t kKindMPEG2Video = 5;
inline constexpr uint8_t kKindH264Video = 6;
inline constexpr uint8_t kKindHEVCVideo = 7;
inline constexpr uint8_t kKindMPEGAudio = 8;
inline constexpr uint8_t kKindAC3Audio = 9;
inline constexpr uint8_t kKindAACAudio = 10;
inline constexpr uint8_t kKindDTSAudio = 11;

inline bool IsVideoKind(uint8_t kind) { return kind >= kKindMPEG2Video && kind <= kKindHEVCVideo; }
inline bool IsAudioKind(uint8_t kind) { return kind >= kKindMPEGAudio && kind <= kKindDTSAudio; }

// High 32 bits 0x80000000, low 32 bits 0.
inline constexpr int64_t kPTSUnset = INT64_MIN;
inline constexpr int64_t kPTSWrap = int64_t{1} << 33;

// Indexes into TElement::Props. Video kinds use all eight, audio kinds the
// first four.
inline constexpr size_t kPropWidth = 0;
inline constexpr size_t kPropHeight = 1;
inline constexpr size_t kPropFrameRate = 2;  // thousandths of a frame per second
inline constexpr size_t kPropAspectX = 3;
inline constexpr size_t kPropAspectY = 4;
inline constexpr size_t kPropInterlaced = 5;
inline constexpr size_t kPropProfile = 6;
inline constexpr size_t kPropLevel = 7;
inline constexpr size_t kPropChannelMode = 0;
inline constexpr size_t kPropBitRate = 1;  // kbit/s
inline constexpr size_t kPropSampleRate = 2;
inline constexpr size_t kPropFrameSize = 3;

// One elementary stream.
struct TElement {
  uint16_t PID = 0;
  uint8_t Kind = kKindUnknown;
  bool Selected = false;
  std::array<char, 3> Language{};  // ISO 639-2; zeros when unknown
  int64_t FirstPTS = kPTSUnset;    // 90 kHz
  int64_t LastPTS = kPTSUnset;
  TSequenceData SequenceData;
  std::array<uint32_t, 8> Props{};
  uint8_t Format = kFormatUnknown;  // format code of the header found
  uint8_t Channels = 0;     // audio: number of channels, 0 when unknown
  uint8_t SubStreamID = 0;  // program stream: AC-3 sub-stream id of private stream 1, 0 none
  bool FrameRateStated = true;  // video: false while the rate is a default to be measured
};

// One service with its streams.
struct TService {
  uint16_t ServiceID = 0;
  uint16_t PMTPID = 0;
  uint16_t PCRPID = 0;
  std::string Name;
  std::string Provider;  // from the SDT; empty when unknown
  std::vector<TElement> Elements;
  double ByteRate = 0;  // bytes per second
  double Duration = 0;  // seconds
};

// "video", "audio", "teletext", "subtitles", "private" or "unknown".
const char* StreamClassName(uint8_t kind);
// The codec in the names common on Linux ("h264", "mp2", "eac3", …).
const char* CodecName(const TElement& element);

// Duration from the PTS span of the first element that has both stamps (the
// first audio element wins), byte rate = file size / duration.
void ComputeDurationAndByteRate(TService& service, uint64_t fileSize);

// The properties a stream of the kind gets when the PMT names a kind that the
// payload analysis did not find.
void SetDefaultProperties(TElement& element, uint8_t kind);

}  // namespace vantoro::ts
