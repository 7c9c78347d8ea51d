/*
 * Runs the format header searches on a span of bytes and copies what an accepted header gave into
 * a TMpgInfo. The three video searches share one routine that takes the search function, and asks
 * for sequence data only when the caller wants it. Each audio routine sets its search options and
 * on success hands the result to a shared copy routine with the channel mode of its format. On a
 * miss nothing is written.
 */
#include "ts/MpgInfo.h"

#include "ts/AudioHeaders.h"
#include "ts/VideoHeaders.h"

namespace vantoro::ts {

namespace {

// A lone frame in a short sample is still taken: the analyser and the
// recorder look at one PES or one block, not at a stream.
constexpr uint8_t kAudioOptions = kOptionAcceptAtEnd;

using TSearch = std::ptrdiff_t (*)(const uint8_t*, size_t, TFormatInfo&);

bool Video(TSearch search, const uint8_t* data, size_t count, TMpgInfo& info) {
  TFormatInfo f;
  // The in-depth search is asked for only when sequence data is wanted.
  if (info.CaptureSequenceData) f.Options = kOptionInDepth;
  if (search(data, count, f) == kHeaderNotFound) return false;
  info.FormatCode = f.FormatCode;
  info.Width = f.Width;
  info.Height = f.Height;
  info.BitRate = f.BitRate;
  info.AspectX = f.AspectX;
  info.AspectY = f.AspectY;
  info.FrameRate = f.FrameRate;
  info.FrameRateStated = f.FrameRateStated;
  info.Interlaced = f.Interlaced;
  info.Profile = f.Profile;
  info.Level = f.Level;
  if (info.CaptureSequenceData) info.SequenceData = std::move(f.SequenceData);
  return true;
}

void Audio(const TFormatInfo& f, uint8_t channelMode, TMpgInfo& info) {
  info.FormatCode = f.FormatCode;
  // Bytes per second to kbit/s: times 8, divided by 1000, that is divided by 125. Example: 24000
  // B/s gives 192.
  info.AudioBitRate = f.ByteRate / 125;
  info.SampleRate = f.SampleRate;
  info.ChannelMode = channelMode;
  info.FrameSize = f.FrameSize;
  info.Channels = f.Channels;
  info.AudioSequenceData = f.SequenceData;
}

}  // namespace

bool MpgInfoMPEG2Video(const uint8_t* data, size_t count, TMpgInfo& info) {
  return Video(FindMPEG2VideoHeader, data, count, info);
}

bool MpgInfoH264Video(const uint8_t* data, size_t count, TMpgInfo& info) {
  return Video(FindH264SPS, data, count, info);
}

bool MpgInfoHEVCVideo(const uint8_t* data, size_t count, TMpgInfo& info) {
  return Video(FindHEVCSPS, data, count, info);
}

bool MpgInfoMPEGAudio(const uint8_t* data, size_t count, TMpgInfo& info) {
  TFormatInfo f;
  f.Options = kAudioOptions;  // neither all versions nor Layer III: MPEG-1 Layer II only
  if (FindMPEGAudioHeader(data, count, f) == kHeaderNotFound) return false;
  // MPEG audio passes the header's own mode (0–3) as channel mode.
  Audio(f, f.Mode, info);
  info.MPEGVersion = f.SubType;
  return true;
}

bool MpgInfoAC3Audio(const uint8_t* data, size_t count, TMpgInfo& info) {
  TFormatInfo f;
  f.Options = kAudioOptions;
  if (FindAC3Header(data, count, f) == kHeaderNotFound) return false;
  Audio(f, kChannelModeAC3, info);
  return true;
}

bool MpgInfoDTSAudio(const uint8_t* data, size_t count, TMpgInfo& info) {
  TFormatInfo f;
  f.Options = kAudioOptions;
  if (FindDTSHeader(data, count, f) == kHeaderNotFound) return false;
  Audio(f, kChannelModeDTS, info);
  return true;
}

bool MpgInfoAACAudio(const uint8_t* data, size_t count, TMpgInfo& info) {
  TFormatInfo f;
  f.Options = kAudioOptions;
  if (FindADTSHeader(data, count, f) != kHeaderNotFound) {
    Audio(f, kChannelModeAAC, info);
    return true;
  }
  // LATM is tried only after ADTS fails, with the in-depth option added.
  f.Options = kAudioOptions | kOptionInDepth;
  if (FindLATMHeader(data, count, f) != kHeaderNotFound) {
    Audio(f, kChannelModeLATM, info);
    return true;
  }
  return false;
}

}  // namespace vantoro::ts
