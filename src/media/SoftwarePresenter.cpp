/*
 * Converts each presented frame to packed RGBA of the same size with swscale into a buffer it
 * owns, and records the size, the time and a count of pictures shown.
 */
#include "media/SoftwarePresenter.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace vantoro::media {

TSoftwarePresenter::~TSoftwarePresenter() { sws_freeContext(sws_); }

void TSoftwarePresenter::Present(const AVFrame* frame, int64_t pts) {
  if (!frame || frame->width <= 0 || frame->height <= 0) return;
  // The cached context is reused while the size and format stay the same, and rebuilt when they
  // change.
  sws_ = sws_getCachedContext(sws_, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                              frame->width, frame->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws_) return;
  width_ = frame->width;
  height_ = frame->height;
  // Four bytes a pixel: 1920×1080 takes 8294400 bytes.
  picture_.resize(static_cast<size_t>(width_) * height_ * 4);
  uint8_t* planes[] = {picture_.data()};
  const int strides[] = {width_ * 4};
  sws_scale(sws_, frame->data, frame->linesize, 0, frame->height, planes, strides);
  lastPts_ = pts;
  ++framesShown_;
}

}  // namespace vantoro::media
