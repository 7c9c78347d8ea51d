#pragma once

#include <cstdint>

struct AVFrame;

// Where decoded frames go: the presentation of a playing graph. The frame is
// lent for the call (a sink that keeps it takes its own reference); times are
// 90 kHz stream time.
//
// Threads: VideoFrame on the video decoding thread, AudioFrame on the audio
// decoding thread (or both on one thread); EndOfStream once per stream.

namespace vantoro::media {

class IFrameSink {
 public:
  virtual ~IFrameSink() = default;
  // Both may wait while the output is full; false means the output is
  // stopping or flushing and the decoder should stop handing this frame in.
  virtual bool VideoFrame(const AVFrame* frame, int64_t pts) = 0;
  virtual bool AudioFrame(const AVFrame* frame, int64_t pts) = 0;
  // The stream ended (video: true for the video stream); everything handed
  // in before is still shown or heard.
  virtual void EndOfStream(bool video) = 0;
};

}  // namespace vantoro::media
