#pragma once

#include <cstdint>
#include <vector>

#include "media/Presenter.h"

struct SwsContext;

// Converts each picture to RGBA with libswscale and keeps the last one:
// for tests and for writing pictures without a window.

namespace vantoro::media {

class TSoftwarePresenter final : public IPresenter {
 public:
  TSoftwarePresenter() = default;
  ~TSoftwarePresenter() override;
  TSoftwarePresenter(const TSoftwarePresenter&) = delete;
  TSoftwarePresenter& operator=(const TSoftwarePresenter&) = delete;

  void Present(const AVFrame* frame, int64_t pts) override;

  // The last picture, rows of width * 4 bytes (R, G, B, A); empty before any.
  const std::vector<uint8_t>& Picture() const { return picture_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int64_t LastPts() const { return lastPts_; }
  uint64_t FramesShown() const { return framesShown_; }

 private:
  SwsContext* sws_ = nullptr;
  std::vector<uint8_t> picture_;
  int width_ = 0;
  int height_ = 0;
  int64_t lastPts_ = INT64_MIN;
  uint64_t framesShown_ = 0;
};

}  // namespace vantoro::media
