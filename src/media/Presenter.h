#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
}

// Where the video scheduler hands the picture that is due. The frame is
// lent for the call; a presenter that keeps it takes its own reference.
//
// Threads: called on the presentation thread only.

namespace vantoro::media {

class IPresenter {
 public:
  virtual ~IPresenter() = default;
  // pts: 90 kHz stream time of the picture.
  virtual void Present(const AVFrame* frame, int64_t pts) = 0;
};

}  // namespace vantoro::media
