#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

struct AVFrame;

// Plays a TS, PS or audio file through the demultiplexer and the decoders
// without a window: what `vantoro-cli play` runs. The file is analysed first
// (services, stream kinds), the chosen service's video and audio are decoded
// as fast as the decoders take them, and pictures can be written as PNG.

namespace vantoro::media {

struct TPlayOptions {
  uint16_t serviceId = 0;    // 0: the first service
  double seconds = 0;        // stream time to play; 0: to the end
  int frames = 0;            // pictures to decode; 0: no limit
  std::filesystem::path dumpFolder;  // empty: no pictures written
  bool audio = true;
  // Shows and plays in real time (the sound through the audio output, which
  // paces the pictures) instead of decoding as fast as possible.
  bool realtime = false;
  const std::atomic<bool>* interrupt = nullptr;  // set to stop early
  // Every decoded picture, on the video decoding thread.
  std::function<void(const AVFrame* frame, int64_t pts)> onVideoFrame;
};

struct TStreamReport {
  bool present = false;
  std::string format;        // as the demultiplexer detected it
  uint64_t decoded = 0;      // frames out of the decoder
  int64_t firstPTS = INT64_MIN;  // 90 kHz
  int64_t lastPTS = INT64_MIN;
};

struct TPlayReport {
  bool ok = false;
  std::string error;  // why it failed
  uint16_t serviceId = 0;
  std::string serviceName;
  TStreamReport video;
  TStreamReport audio;
  uint64_t picturesWritten = 0;
  uint32_t discontinuities = 0;  // gaps the demultiplexer met
  // Last audio PTS minus last video PTS, in milliseconds, when both ran; in
  // real time the last shown picture's time minus the clock.
  double avOffsetMs = 0;
  // Real time only: pictures shown and dropped as late, sound underruns,
  // and why there was no sound when there was none.
  uint64_t shown = 0;
  uint64_t dropped = 0;
  uint64_t underruns = 0;
  std::string soundError;
};

TPlayReport PlayFile(const std::filesystem::path& file, const TPlayOptions& options);

// Keeps libavcodec's own messages (about damaged pictures at the start of a
// capture and the like) off the terminal.
void SilenceLibraryLog();

}  // namespace vantoro::media
