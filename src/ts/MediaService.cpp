/*
 * Derives names, timing and defaults for found streams. It names an element's class and codec,
 * computes a service's duration and byte rate from PTS spans, and gives properties by kind when
 * payload analysis found none.
 */
#include "ts/MediaService.h"

#include "ts/MpgInfo.h"
#include "ts/StreamTypes.h"

namespace vantoro::ts {

const char* StreamClassName(uint8_t kind) {
  if (kind == kKindVideoUnrecognised || IsVideoKind(kind)) return "video";
  if (IsAudioKind(kind)) return "audio";
  switch (kind) {
    case kKindTeletext: return "teletext";
    case kKindSubtitles: return "subtitles";
    case kKindPrivate: return "private";
    default: return "unknown";
  }
}

const char* CodecName(const TElement& e) {
  // Layer III decodes like the other layers but has a name of its own.
  if (e.Kind == kKindMPEGAudio && e.Format == kFormatMP3Audio) return "mp3";
  return CodecInfo(CodecOfElement(e)).name.data();
}

void ComputeDurationAndByteRate(TService& service, uint64_t fileSize) {
  service.Duration = 0;
  service.ByteRate = 0;
  for (const TElement& e : service.Elements) {
    if (e.FirstPTS == kPTSUnset || e.LastPTS == kPTSUnset) continue;
    int64_t diff = e.LastPTS - e.FirstPTS;
    // PTS wrap at 2^33. Example: first 8589930000 and last 2000 give -8589928000 + 8589934592 =
    // 6592 ticks, about 0.073 s.
    if (diff < 0) diff += kPTSWrap;
    // A stream with a single stamp (span 0) must not wipe out what an
    // earlier stream measured.
    const double duration = static_cast<double>(diff) / 90000.0;
    if (duration > 0) {
      service.Duration = duration;
      service.ByteRate = static_cast<double>(fileSize) / service.Duration;
      // The first audio element with a span stops the loop. Before it, each element with a span
      // overwrites the last, and without audio the last such element decides.
      if (IsAudioKind(e.Kind)) break;
    }
  }
}

void SetDefaultProperties(TElement& element, uint8_t kind) {
  auto& p = element.Props;
  // Reset first, so kinds not listed end with all properties zero.
  p = {};
  element.Format = kFormatUnknown;
  // AC-3 defaults to 6 channels, other audio to 2, everything else to 0.
  element.Channels = kind == kKindAC3Audio ? 6 : IsAudioKind(kind) ? 2 : 0;
  switch (kind) {
    case kKindMPEG2Video:
      // Width, height, frame rate, aspect x:y, interlaced, profile and level: 720×576, 25 fps,
      // 4:3, interlaced.
      p = {720, 576, 25000, 4, 3, 1, 2, 2};
      element.SequenceData.clear();
      break;
    case kKindH264Video:
    case kKindHEVCVideo:
      p = {1920, 1088, 25000, 16, 9, 1, 0, 0};
      break;
    case kKindMPEGAudio:
      // Channel mode, kbit/s, sample rate and frame size, here 192 kbit/s at 48 kHz.
      p = {0, 192, 48000, 576};
      break;
    case kKindAC3Audio:
      p = {kChannelModeAC3, 448, 48000, 1792};
      break;
    case kKindAACAudio:
      p = {kChannelModeAAC, 64, 48000, 0};
      break;
    case kKindDTSAudio:
      p = {kChannelModeDTS, 768, 48000, 0};
      break;
    default:
      break;
  }
}

}  // namespace vantoro::ts
