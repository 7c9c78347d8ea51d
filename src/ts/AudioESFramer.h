#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ts/FormatInfo.h"

// Cuts a bare audio stream (an .mp2, .ac3, .aac or .dts file) into its
// frames, whatever the sizes of the blocks it comes in. A stream has no
// clock of its own, so the frames are stamped by one (27 MHz) that their
// durations advance from 0. Bytes that hold no frame are not kept for long.
// One thread at a time.

namespace vantoro::ts {

// The first header of the format's kind in the bytes (-1 when none); an
// unspecified audio format tries MPEG audio, AC-3 and ADTS.
std::ptrdiff_t FindAudioHeader(uint8_t formatCode, const uint8_t* data, size_t count, TFormatInfo& format);

class TAudioESFramer {
 public:
  struct TFrame {
    const uint8_t* data;  // valid during the call
    size_t size;
    const TFormatInfo& format;
    int64_t start;  // 27 MHz
    int64_t end;
  };

  void Configure(uint8_t formatCode) {
    format_ = formatCode;
    Reset();
  }
  void Reset() {
    work_.clear();
    clock_ = 0;
  }

  template <class OnFrame>
  void Push(const uint8_t* data, size_t length, OnFrame&& onFrame) {
    work_.insert(work_.end(), data, data + length);
    size_t pos = 0;
    for (;;) {
      TFormatInfo f;
      const uint8_t* p = work_.data() + pos;
      const size_t n = work_.size() - pos;
      const std::ptrdiff_t at = FindAudioHeader(format_, p, n, f);
      if (at < 0) {
        // A frame is confirmed by the next one: wait for more, but do not
        // keep more than a frame or two of bytes that hold none.
        if (n > 2 * kMaxFrame) pos = work_.size() - kMaxFrame;
        break;
      }
      if (at > 0) {
        pos += static_cast<size_t>(at);
        continue;
      }
      const size_t frame = f.FrameSize;
      if (frame == 0) {
        ++pos;  // a header without a frame length cannot be cut out
        continue;
      }
      if (frame > n) break;
      const int64_t start = clock_;
      clock_ += Duration(f, frame);
      onFrame(TFrame{p, frame, f, start, clock_});
      pos += frame;
    }
    work_.erase(work_.begin(), work_.begin() + static_cast<std::ptrdiff_t>(pos < work_.size() ? pos : work_.size()));
  }

 private:
  static constexpr size_t kMaxFrame = 8192;
  // AAC frames hold 1024 samples; the others last their bytes at the byte rate.
  static int64_t Duration(const TFormatInfo& f, size_t frame);

  uint8_t format_ = kFormatAudio;
  std::vector<uint8_t> work_;
  int64_t clock_ = 0;
};

}  // namespace vantoro::ts
