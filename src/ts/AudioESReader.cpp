/*
 * Builds the single-service description of a bare audio file from at most its first 8192 bytes:
 * the header parser for the given kind supplies channels, sample rate and bit rate, and the
 * duration follows from the file size over the byte rate. Both constructors end in Analyse. When
 * no usable header or rate is found, error_ is set and no service is given.
 */
#include "ts/AudioESReader.h"

#include <cmath>
#include <vector>

#include "ts/AudioHeaders.h"
#include "ts/MpgInfo.h"

namespace vantoro::ts {

namespace {

constexpr size_t kHeadSize = 8192;
constexpr uint16_t kAudioStreamId = 0xC0;
constexpr uint16_t kAC3StreamId = 0xBD;

// Any kind other than AC-3 or AAC is read as MPEG audio, as Analyse does too.
uint8_t ModeOf(uint8_t kind) {
  switch (kind) {
    case kKindAC3Audio:
      return kModeAC3;
    case kKindAACAudio:
      return kModeAAC;
    default:
      return kModeMPEGAudio;
  }
}

// ADTS carries no bit rate, and the frames of variable-rate AAC differ in
// size: the rate in bytes per second is measured over the run of frames at
// the start. 0 when there is no frame.
uint32_t MeasuredADTSByteRate(const uint8_t* data, size_t count) {
  // The run stops at the first frame that does not parse, changes sample rate or goes past the
  // bytes given.
  TFormatInfo first;
  const std::ptrdiff_t start = FindADTSHeader(data, count, first);
  if (start < 0 || first.SampleRate == 0) return 0;
  uint64_t bytes = 0;
  uint64_t frames = 0;
  for (size_t pos = static_cast<size_t>(start); pos < count;) {
    TFormatInfo f;
    if (!ParseADTSHeader(data + pos, count - pos, f) || f.SampleRate != first.SampleRate) break;
    if (f.FrameSize > count - pos) break;
    bytes += f.FrameSize;
    ++frames;
    pos += f.FrameSize;
  }
  if (frames == 0) return 0;
  // Bytes per second are bytes × rate / (frames × 1024), the frames × 512 rounding to nearest;
  // example: 10 frames of 384 bytes at 48000 Hz give 18000.
  return static_cast<uint32_t>((bytes * first.SampleRate + frames * 512) / (frames * 1024));
}

}  // namespace

TAudioESReader::TAudioESReader(const std::filesystem::path& fileName, uint8_t kind)
    : TSingleServiceReader(ModeOf(kind)) {
  if (Open(fileName)) Analyse(kind);
}

TAudioESReader::TAudioESReader(ReadFn read, uint64_t size, uint8_t kind) : TSingleServiceReader(ModeOf(kind)) {
  UseSource(std::move(read), size);
  Analyse(kind);
}

void TAudioESReader::Analyse(uint8_t kind) {
  std::vector<uint8_t> head(kHeadSize);
  size_t have = 0;
  // Read is called until the head is full or it returns 0, so a short file gives a short head.
  while (have < head.size()) {
    const size_t got = Read(have, head.data() + have, head.size() - have);
    if (got == 0) break;
    have += got;
  }
  TMpgInfo info;
  bool found = false;
  if (kind == kKindAC3Audio) {
    found = MpgInfoAC3Audio(head.data(), have, info);
  } else if (kind == kKindAACAudio) {
    found = MpgInfoAACAudio(head.data(), have, info);
    // AAC carries no bit rate of its own: without one the usual values stand.
    if (!found || info.AudioBitRate == 0) {
      TElement defaults;
      SetDefaultProperties(defaults, kKindAACAudio);
      // Only the fields the header could not give come from the defaults; the bit rate is always
      // taken from them on this path.
      info.SampleRate = found && info.SampleRate ? info.SampleRate : defaults.Props[kPropSampleRate];
      info.AudioBitRate = defaults.Props[kPropBitRate];
      info.ChannelMode = found ? info.ChannelMode : static_cast<uint8_t>(defaults.Props[kPropChannelMode]);
      info.Channels = found ? info.Channels : defaults.Channels;
      found = true;
    }
  } else {
    kind = kKindMPEGAudio;
    found = MpgInfoMPEGAudio(head.data(), have, info);
  }
  // kbit/s to bytes/s: 192 gives 24000.
  uint32_t byteRate = info.AudioBitRate * 1000 / 8;
  if (kind == kKindAACAudio) {
    // For ADTS the measured rate replaces the default one, and the bit rate is rounded back to
    // kbit/s: 18000 bytes/s gives 144.
    if (const uint32_t measured = MeasuredADTSByteRate(head.data(), have)) {
      byteRate = measured;
      info.AudioBitRate = (measured * 8 + 500) / 1000;
    }
  }
  // A header without a bit rate gives no duration.
  if (!found || byteRate == 0) {
    error_ = kReaderNoStreams;
    return;
  }
  TElement e;
  // The PID field holds a PES stream id here, the AC-3 one for AC-3.
  e.PID = kind == kKindAC3Audio ? kAC3StreamId : kAudioStreamId;
  e.Kind = kind;
  e.Props = {info.ChannelMode, info.AudioBitRate, info.SampleRate, info.FrameSize, 0, 0, 0, 0};
  e.Channels = info.Channels;
  e.Format = info.FormatCode;
  e.SequenceData = info.AudioSequenceData;

  TService service;
  service.PMTPID = 1;
  service.Name = "Audio Elementary Stream";
  service.ByteRate = byteRate;
  // Seconds are fileSize_ over the byte rate; LastPTS counts whole seconds at 90 kHz: 3600000
  // bytes at 24000 bytes/s give 150 s and 13500000.
  service.Duration = static_cast<double>(fileSize_) / byteRate;
  e.FirstPTS = 0;
  e.LastPTS = static_cast<int64_t>(std::llround(service.Duration)) * 90000;
  service.Elements.push_back(std::move(e));
  SetService(std::move(service));
}

}  // namespace vantoro::ts
