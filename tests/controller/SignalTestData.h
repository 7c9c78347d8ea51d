#pragma once

// What the signal window's tests feed it: the statistics of a running
// MPEG-2 service and a source whose answers the test sets.

#include <optional>

#include "controller/SignalMonitor.h"
#include "ts/TSDemuxer.h"

namespace vantoro::controller::test {

// A picture and a sound format the display texts know.
inline ts::TFormatInfo Mpeg2Video() {
  ts::TFormatInfo f;
  f.FormatCode = ts::kFormatMPEG2Video;
  f.Width = 720;
  f.Height = 576;
  f.AspectX = 16;
  f.AspectY = 9;
  f.FrameRate = 25000;
  return f;
}
inline ts::TFormatInfo Mpeg1Audio() {
  ts::TFormatInfo f;
  f.FormatCode = ts::kFormatMPEGAudio;
  f.SampleRate = 48000;
  f.ByteRate = 24000;
  return f;
}

// Running at 4 MBit/s of video and 192 kbit/s of audio; the rest unset.
inline media::TSourceStats RunningStats() {
  media::TSourceStats s;
  s.state = media::kSourceRunning;
  s.videoFormat = Mpeg2Video();
  s.audioFormat = Mpeg1Audio();
  s.videoByteRate = 500000;
  s.audioByteRate = 24000;
  return s;
}

// Counts how often the device is asked.
struct FakeSignalSource final : ISignalSource {
  TSignalReading reading{"DVB File Device", 61};
  std::optional<media::TSourceStats> stats = RunningStats();
  int signalReads = 0;
  TSignalReading Signal() override {
    ++signalReads;
    return reading;
  }
  std::optional<media::TSourceStats> Stats() override { return stats; }
};

}  // namespace vantoro::controller::test
