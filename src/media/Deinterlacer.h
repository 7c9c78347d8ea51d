#pragma once

#include <functional>

#include "media/FFmpegHolders.h"

// Deinterlacing of decoded video with libavfilter's bwdif.
//
// Threads: one object is used by one thread at a time (the decoder thread).

namespace vantoro::media {

class TDeinterlacer {
 public:
  enum class TRate {
    Field,  // one output frame per field: 25i becomes 50p, full motion
    Frame,  // one output frame per input frame
  };
  // Receives each output frame; it belongs to the deinterlacer and is valid
  // only during the call (av_frame_ref it to keep it). Its pts is in 90 kHz.
  using Output = std::function<void(AVFrame*)>;

  explicit TDeinterlacer(TRate rate = TRate::Field);
  ~TDeinterlacer();
  TDeinterlacer(const TDeinterlacer&) = delete;
  TDeinterlacer& operator=(const TDeinterlacer&) = delete;

  // Takes one decoded frame (pts in 90 kHz; the frame is not consumed) and
  // hands on what the filter has ready; bwdif holds one frame back, as it
  // needs the next frame to rebuild the current one. Progressive frames pass
  // through unchanged. A new picture size or format finishes the old
  // filter first. A format bwdif cannot take is passed through as it is.
  void Push(const AVFrame* frame, const Output& out);
  // Hands on the frame held back (end of stream).
  void Drain(const Output& out);
  // Drops the frame held back (after a gap in the stream).
  void Reset();

  TRate Rate() const { return rate_; }

 private:
  bool Configure(const AVFrame* frame);
  void Pull(const Output& out);

  TRate rate_;
  FilterGraphPtr graph_;
  AVFilterContext* source_ = nullptr;  // owned by graph_
  AVFilterContext* sink_ = nullptr;    // owned by graph_
  FramePtr out_;
  // What the graph was built for.
  int width_ = 0;
  int height_ = 0;
  int format_ = -1;
  AVRational aspect_{0, 1};
  bool unusable_ = false;  // the current format cannot be filtered
};

}  // namespace vantoro::media
