#pragma once

#include <cstddef>
#include <cstdint>

#include "ts/FormatInfo.h"

// Unit UMpgInfo: the smaller header analysis that the media-file analyser
// and the recorder use, into a `TMpgInfo`. It runs the
// searches of UMpgInfoS and keeps what those callers store.

namespace vantoro::ts {

// Channel-mode codes: MPEG audio mode 0–3, then these.
inline constexpr uint8_t kChannelModeMono = 3;
inline constexpr uint8_t kChannelModeAC3 = 4;
inline constexpr uint8_t kChannelModeLATM = 5;
inline constexpr uint8_t kChannelModeAAC = 6;
inline constexpr uint8_t kChannelModeDTS = 7;

// Also the stream-information record the players fill.
struct TMpgInfo {
  uint8_t FormatCode = kFormatUnknown;  // of the last header accepted

  // Video.
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t BitRate = 0;  // bit/s
  uint32_t AspectX = 0;
  uint32_t AspectY = 0;
  TAspectCode AspectCode = TAspectCode::Other;  // set by the players
  uint32_t FrameRate = 0;                       // thousandths of a frame per second
  bool FrameRateStated = false;                 // by the header, not a default
  bool Interlaced = false;
  uint8_t Profile = 0;
  uint8_t Level = 0;
  TSequenceData SequenceData;
  bool CaptureSequenceData = false;  // ask the video parsers for SequenceData

  // Audio.
  uint32_t AudioBitRate = 0;  // kbit/s
  uint32_t SampleRate = 0;
  uint8_t ChannelMode = 0;
  uint32_t FrameSize = 0;
  uint8_t Channels = 0;
  TSequenceData AudioSequenceData;
  uint8_t MPEGVersion = 0;  // 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5
};

// Each looks for the first header of its kind in the bytes and, when one is
// accepted, fills its part of the record and answers true; otherwise the
// record is left as it was.
bool MpgInfoMPEG2Video(const uint8_t* data, size_t count, TMpgInfo& info);
bool MpgInfoH264Video(const uint8_t* data, size_t count, TMpgInfo& info);
bool MpgInfoHEVCVideo(const uint8_t* data, size_t count, TMpgInfo& info);
// MPEG-1 Layer II only.
bool MpgInfoMPEGAudio(const uint8_t* data, size_t count, TMpgInfo& info);
// AC-3 and independent E-AC-3 streams.
bool MpgInfoAC3Audio(const uint8_t* data, size_t count, TMpgInfo& info);
// DTS and the DTS-HD core (channel mode 7).
bool MpgInfoDTSAudio(const uint8_t* data, size_t count, TMpgInfo& info);
// ADTS (channel mode 6), else LATM with its frame as AudioSequenceData (5).
bool MpgInfoAACAudio(const uint8_t* data, size_t count, TMpgInfo& info);

}  // namespace vantoro::ts
