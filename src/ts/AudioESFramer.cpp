/*
 * Finds the frame headers of a given audio format for the framer and gives each frame's length in
 * 27 MHz ticks.
 */
#include "ts/AudioESFramer.h"

#include "ts/AudioHeaders.h"

namespace vantoro::ts {

namespace {
constexpr int64_t kClockHz = 27000000;
constexpr int64_t kAACFrameSamples = 1024;
}  // namespace

std::ptrdiff_t FindAudioHeader(uint8_t formatCode, const uint8_t* d, size_t n, TFormatInfo& f) {
  switch (formatCode) {
    case kFormatMPEGAudio: return FindMPEGAudioHeader(d, n, f);
    case kFormatAC3Audio: return FindAC3Header(d, n, f);
    // AAC is tried as ADTS first and as LATM only when no ADTS header is found.
    case kFormatAACAudio: {
      const auto at = FindADTSHeader(d, n, f);
      return at >= 0 ? at : FindLATMHeader(d, n, f);
    }
    case kFormatAES3Audio: return FindAES3Header(d, n, f);
    case kFormatDTSAudio: return FindDTSHeader(d, n, f);
    default: {
      std::ptrdiff_t at = FindMPEGAudioHeader(d, n, f);
      if (at < 0) at = FindAC3Header(d, n, f);
      if (at < 0) at = FindADTSHeader(d, n, f);
      return at;
    }
  }
}

int64_t TAudioESFramer::Duration(const TFormatInfo& f, size_t frame) {
  if (f.FormatCode == kFormatAACAudio && f.SampleRate > 0 && f.Channels > 0)
    return kAACFrameSamples * kClockHz / f.SampleRate;
  // Example: a 576-byte frame at 24000 bytes/s lasts 648000 ticks; with no byte rate a frame has
  // no duration.
  if (f.ByteRate > 0) return static_cast<int64_t>(frame) * kClockHz / f.ByteRate;
  return 0;
}

}  // namespace vantoro::ts
