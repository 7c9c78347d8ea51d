#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/ArgbImage.h"
#include "core/Clock.h"
#include "ts/TSPacket.h"

// Subtitle streams from the packet to the picture: one decoder per chosen
// PID reassembles its PES packets, works out when each is due from its PTS
// and the playback position, and at that time lets the display set (the
// format's own decoder) paint it into a 32-bit ARGB picture with alpha.
//
// Threads: PushPacket on the data thread (it only appends to the pending
// list, under a lock); Tick, the picture and the rest on the UI thread. The
// decoder has no timer of its own: its owner calls Tick when NextEvent says.

namespace vantoro::subtitles {

// Display-set kinds.
inline constexpr int kSubKindNone = 0;
inline constexpr int kSubKindDVB = 1;

// A CLUT entry (Y, Cr, Cb, alpha) as ARGB: 0 when Y or alpha is 0;
// components clamped to 0–255.
uint32_t YCrCbToARGB(uint8_t y, uint8_t cr, uint8_t cb, uint8_t alpha);

// One PES payload waiting for its time.
struct TSubItem {
  std::vector<uint8_t> payload;
  uint8_t stream_id = 0;
  bool lastOfBatch = false;
  int64_t due = 0;  // ms of the decoder's clock
  int64_t pts = -1;  // 90 kHz, -1 without
};

class TSubDecoder;

// The format-specific decoder behind a subtitle decoder.
class TDisplaySet {
 public:
  explicit TDisplaySet(TSubDecoder& owner) : owner_(owner) {}
  virtual ~TDisplaySet() = default;
  // Forgets everything kept between PES packets.
  virtual void Reset() = 0;
  // Removes what is shown.
  virtual void Clear() = 0;
  // Decodes one due item; true when the picture changed.
  virtual bool DecodeItem(const TSubItem& item) = 0;

  // When the current display must be cleared (decoder ms); -1 none.
  int64_t ClearTime() const { return clearTime_; }
  void SetClearTime(int64_t ms) { clearTime_ = ms; }

 protected:
  TSubDecoder& owner_;
  int64_t clearTime_ = -1;
};

// Where playback stands, for timing: the PTS (90 kHz) of what is shown now.
// False when it is not known (nothing played yet).
using TPlaybackPosition = std::function<bool(int64_t& pts)>;

class TSubDecoder {
 public:
  static constexpr int64_t kDefaultDelayMs = 1000;
  static constexpr int64_t kMaxDelayMs = 10000;
  static constexpr size_t kMaxItemsPerTick = 16;
  static constexpr size_t kMaxPending = 256;
  static constexpr size_t kMaxPES = 65536 + 6;

  TSubDecoder(int kind, const core::MonotonicClock& clock);
  ~TSubDecoder();
  TSubDecoder(const TSubDecoder&) = delete;
  TSubDecoder& operator=(const TSubDecoder&) = delete;

  // Same kind: a reset; another: a new display set.
  void SetKind(int kind);
  int Kind() const { return kind_; }
  void SetPosition(TPlaybackPosition position) { position_ = std::move(position); }
  // DVB: the composition page (low 16 bits) and ancillary page (high 16
  // bits) to show; -1 for any.
  void SetPageFilter(int64_t filter) { pageFilter_ = filter; }
  int64_t PageFilter() const { return pageFilter_; }

  // Data thread.
  void PushPacket(std::span<const uint8_t> packet);
  // A whole PES packet (from a file reader that already has them).
  void PushPES(std::span<const uint8_t> pes);

  // UI thread. Decodes what is due (at most kMaxItemsPerTick), clears an
  // expired display; true when the picture changed.
  bool Tick();
  // Milliseconds until Tick has something to do (0 at once); -1 when it
  // waits for data.
  int64_t NextEvent() const;
  // A seek or a jump in playback: what is pending and shown goes.
  void Flush();

  int64_t Now() const;
  // The PTS of the item that last changed the picture (-1 none).
  int64_t LastPTS() const { return lastPTS_; }
  const core::TArgbImage& Picture() const { return picture_; }
  core::TArgbImage& Picture() { return picture_; }
  uint32_t Background() const { return background_; }
  void SetBackground(uint32_t argb) { background_ = argb; }
  core::TRect Dirty() const { return dirty_; }
  void AddDirty(core::TRect r) { dirty_ = dirty_.United(r); }
  // Fills the painted area with the background and forgets it.
  void ClearDirty();
  // Resizes the picture (a new size clears it).
  void ResizePicture(int width, int height);

 private:
  void Queue(std::span<const uint8_t> pes);
  int64_t DelayOf(int64_t pts) const;

  int kind_ = kSubKindNone;
  const core::MonotonicClock& clock_;
  const core::MonotonicClock::time_point start_;
  std::unique_ptr<TDisplaySet> set_;
  TPlaybackPosition position_;
  int64_t pageFilter_ = -1;

  // Data thread only.
  ts::TContinuity continuity_{false};
  bool receiving_ = false;
  std::vector<uint8_t> pes_;
  size_t pesTotal_ = 0;

  mutable std::mutex mutex_;
  std::deque<TSubItem> pending_;
  mutable int64_t referencePTSms_ = -1;  // with no playback position: the first PTS
  mutable int64_t referenceMs_ = 0;

  core::TArgbImage picture_;
  int64_t lastPTS_ = -1;
  uint32_t background_ = 0;
  core::TRect dirty_;
};

}  // namespace vantoro::subtitles
