#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Unit UMpgInfoS, part one: the record one elementary-stream header parse
// fills (`TFormatInfo`), the comparison of two of them, the aspect
// classification and the display texts. The parsers themselves are in
// VideoHeaders.h and AudioHeaders.h.

namespace vantoro::ts {

// Raw sequence or configuration header bytes a parse captured: the MPEG-2
// sequence header (with matrices and extension) or a LATM frame.
using TSequenceData = std::vector<uint8_t>;

// Stream format codes 0–28 as the demultiplexer reports them; FormatName gives
// their display names.
inline constexpr uint8_t kFormatUnknown = 0;
inline constexpr uint8_t kFormatVideo = 5;  // video of unspecified format
inline constexpr uint8_t kFormatAudio = 6;  // audio of unspecified format
inline constexpr uint8_t kFormatDVBSubtitles = 8;
inline constexpr uint8_t kFormatMPEG2Video = 13;
inline constexpr uint8_t kFormatH264Video = 14;
inline constexpr uint8_t kFormatHEVCVideo = 15;
inline constexpr uint8_t kFormatVC1Video = 16;
inline constexpr uint8_t kFormatMPEGAudio = 17;
inline constexpr uint8_t kFormatAC3Audio = 18;
inline constexpr uint8_t kFormatAACAudio = 19;
inline constexpr uint8_t kFormatDTSAudio = 20;
inline constexpr uint8_t kFormatMP3Audio = 21;
inline constexpr uint8_t kFormatAES3Audio = 24;
inline constexpr uint8_t kFormatDTSHDAudio = 26;
inline constexpr uint8_t kFormatEAC3Audio = 27;
inline constexpr uint8_t kFormatTrueHDAudio = 28;
inline constexpr uint8_t kFormatCodeCount = 29;

// "Unknown", "MPEG2 Video", …; codes past 28 read as "Unknown".
const char* FormatName(uint8_t formatCode);

// Option bits, set by the caller before parsing.
inline constexpr uint8_t kOptionInDepth = 0x01;          // MPEG-2 extension and configuration bytes; LATM frame
inline constexpr uint8_t kOptionAcceptAtEnd = 0x02;      // no confirming successor needed past the buffer end
inline constexpr uint8_t kOptionAllMPEGAudio = 0x04;     // every MPEG audio version and layer
inline constexpr uint8_t kOptionLayerIII = 0x08;         // MP3 expected; the bit rate may vary
inline constexpr uint8_t kOptionStrictAC3 = 0x10;        // no dependent E-AC-3 streams, no substreams

// AAC sub-types.
inline constexpr uint8_t kAACSubTypeADTS = 1;
inline constexpr uint8_t kAACSubTypeLATM = 2;

// Speaker-position bits; the same values as FFmpeg's AV_CH_* and the
// usual speaker masks of audio drivers.
inline constexpr uint32_t kSpeakerFrontLeft = 0x1;
inline constexpr uint32_t kSpeakerFrontRight = 0x2;
inline constexpr uint32_t kSpeakerFrontCenter = 0x4;
inline constexpr uint32_t kSpeakerLFE = 0x8;
inline constexpr uint32_t kSpeakerBackLeft = 0x10;
inline constexpr uint32_t kSpeakerBackRight = 0x20;
inline constexpr uint32_t kSpeakerFrontLeftOfCenter = 0x40;
inline constexpr uint32_t kSpeakerFrontRightOfCenter = 0x80;
inline constexpr uint32_t kSpeakerBackCenter = 0x100;
inline constexpr uint32_t kSpeakerSideLeft = 0x200;
inline constexpr uint32_t kSpeakerSideRight = 0x400;
inline constexpr uint32_t kSpeakerTopCenter = 0x800;
inline constexpr uint32_t kSpeakerTopFrontLeft = 0x1000;
inline constexpr uint32_t kSpeakerTopFrontCenter = 0x2000;
inline constexpr uint32_t kSpeakerTopFrontRight = 0x4000;
inline constexpr uint32_t kSpeakerTopBackLeft = 0x8000;
inline constexpr uint32_t kSpeakerTopBackCenter = 0x10000;
inline constexpr uint32_t kSpeakerTopBackRight = 0x20000;

// One detected format. The video fields and the audio fields are used by the
// parsers of their kind only.
struct TFormatInfo {
  uint8_t FormatCode = kFormatUnknown;
  uint8_t Options = 0;
  TSequenceData SequenceData;

  // Video.
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t BitRate = 0;    // bit/s
  uint32_t AspectX = 0;    // display aspect numerator; 0 unknown
  uint32_t AspectY = 0;    // display aspect denominator; 0 unknown
  uint32_t FrameRate = 0;  // thousandths of a frame per second
  bool FrameRateStated = false;  // by the header, not a default
  bool Interlaced = false;
  uint8_t Profile = 0;
  uint8_t Level = 0;
  uint8_t FrameRateExtN = 0;  // MPEG-2 frame_rate_extension_n
  uint8_t FrameRateExtD = 0;  // MPEG-2 frame_rate_extension_d

  // Audio.
  uint32_t ByteRate = 0;    // bytes per second
  uint32_t SampleRate = 0;  // Hz
  uint32_t FrameSize = 0;   // bytes; 0 when frames have no fixed size here
  uint8_t Channels = 0;
  uint32_t ChannelMask = 0;  // kSpeaker* bits
  bool Dual = false;         // two independent mono channels
  // MPEG audio: version (1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5); AC-3/E-AC-3: bsid;
  // AAC: kAACSubTypeADTS or kAACSubTypeLATM; AES3: bits per sample.
  uint8_t SubType = 0;
  // MPEG audio: layer 1–3; AC-3: bsmod; AAC: profile or audio object type.
  uint8_t Code2 = 0;
  // MPEG audio: mode 0–3; AC-3: acmod; AAC: sampling-frequency index.
  uint8_t Mode = 0;
  bool Surround = false;  // AC-3 Dolby Surround (dsurmod 2)
};

// Change bits of a format comparison (sent with the demultiplexer's format messages).
inline constexpr uint32_t kChangeFormat = 0x100;
inline constexpr uint32_t kChangeSize = 0x01;
inline constexpr uint32_t kChangeAspect = 0x02;
inline constexpr uint32_t kChangeFrameRate = 0x04;
inline constexpr uint32_t kChangeSampleRate = 0x10;
inline constexpr uint32_t kChangeChannels = 0x20;
inline constexpr uint32_t kChangeByteRate = 0x40;

uint32_t CompareVideoFormat(const TFormatInfo& before, const TFormatInfo& after);
uint32_t CompareAudioFormat(const TFormatInfo& before, const TFormatInfo& after);

// Aspect codes, also the aspect code of `TMpgInfo`.
enum class TAspectCode : uint8_t {
  Other = 0,
  Square = 1,  // set by the players only
  R4x3 = 2,
  R14x9 = 3,
  R16x9 = 4,
  R221x100 = 5,
  R235x100 = 6,
};

// "4:3", "14:9", "16:9", "2.21:1", "2.35:1", "1:1"; "" for Other.
const char* AspectName(TAspectCode code);

// The class of a ratio × 100 (rounded): 130–136 4:3, 152–158 14:9, 173–181
// 16:9, 218–224 2.21:1, 232–238 2.35:1, else Other.
TAspectCode ClassifyRatio(uint32_t ratioTimes100);

// Classifies the picture's aspect (the stored aspect when set and not 1,
// else width / height, else 4:3) and, when a class is found, replaces the
// stored aspect by 4:3, 14:9, 16:9, 221:100 or 235:100.
TAspectCode ClassifyAspect(TFormatInfo& info);
// The same without changing the record.
TAspectCode AspectClassOf(const TFormatInfo& info);

// "MPEG Audio Stereo, 48 kHz, 192 kbps", "E-AC3 Audio 5.1, 48 kHz, 448 kbps", …
std::string AudioDisplayText(const TFormatInfo& info);
// The channel part alone: "", "Mono", "Stereo", "J. Stereo", "Dual Ch.",
// "Stereo Surround", "5.1", …
std::string ChannelText(const TFormatInfo& info);
// "16:9, MPEG2 Video, 720x576, 25 fps", …
std::string VideoDisplayText(const TFormatInfo& info);

// A thousandths value as a decimal without trailing zeros: 44100 → "44.1",
// 48000 → "48", 29970 → "29.97".
std::string ThousandthsText(uint32_t value);

}  // namespace vantoro::ts
