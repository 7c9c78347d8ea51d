#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hardware/ReceptionCounts.h"
#include "media/SourceGraph.h"

// What the signal window shows, without the toolkit: the texts of the
// source's statistics, the data-rate history behind the graph and the
// graph's vertical scale, the signal bar's split and text.

namespace vantoro::controller {

// The graph holds one sample per pixel of its width.
inline constexpr size_t kRateHistoryLength = 330;

// The statistics as the window's labels show them.
struct TSignalReport {
  std::string filterState;
  std::string lastError;
  std::string discontinuities;
  std::string videoQueued;
  std::string audioQueued;
  std::string buffersAllocated;
  std::string videoPTS;
  std::string audioPTS;
  std::string clockPCR;
  std::string clockDrift;
  std::string videoStream;  // the video stream line
  std::string audioStream;
  std::string videoState;
  std::string audioState;
  bool videoLegend = false;  // the small panels in the lines' colours
  bool audioLegend = false;

  bool operator==(const TSignalReport&) const = default;
};

// The texts of statistics, or of statistics that cannot be read (none): the
// streams read "Video: Error" and "Audio: Error", both states
// "Disabled / Unconnected", and the other labels are empty, so nothing of a
// player that is gone stays on show.
TSignalReport SignalReportOf(const std::optional<media::TSourceStats>& stats);

// Milliseconds as "%.2d:%.2d:%.2d.%.3d" (hours, minutes, seconds,
// milliseconds); a time before zero gets a leading "-" in front of its
// magnitude, so "-00:00:01.500" is not mistaken for 1.5 s.
std::string StreamTimeText(int64_t milliseconds);
// A time stamp of ticksPerMs ticks a millisecond (90 for PTS, 27000 for the
// PCR), rounded to milliseconds; the unset time gives an empty text.
std::string TimeStampText(int64_t ticks, int64_t ticksPerMs);

// A network device's counts: "RTP lost %d, reordered %d".
std::string ReceptionText(const hardware::TReceptionCounts& counts);
// The bar's text for a level: "%d%%".
std::string SignalLevelText(int32_t level);
// Where the uncovered part of the bar ends: level × width / 100 from its left
// edge, in integer arithmetic.
int SignalBarSplit(int32_t level, int width);

// One sample of the graph: bytes per second.
struct TRateSample {
  uint32_t video = 0;
  uint32_t audio = 0;
  bool operator==(const TRateSample&) const = default;
};

// The last kRateHistoryLength samples, oldest first; it starts full of zeros.
class TRateHistory {
 public:
  explicit TRateHistory(size_t length = kRateHistoryLength);

  // Every sample moves one place to the left; the new one takes the last.
  void Push(TRateSample sample);
  size_t Size() const { return samples_.size(); }
  // i = 0 is the oldest.
  const TRateSample& At(size_t i) const { return samples_[(first_ + i) % samples_.size()]; }
  const TRateSample& Newest() const { return At(samples_.size() - 1); }
  // The largest rate of the whole history, video and audio together.
  uint32_t Largest() const;

 private:
  std::vector<TRateSample> samples_;
  size_t first_ = 0;  // the oldest sample's slot
};

// The graph's y for a rate: the largest rate reaches 90 % of the height,
// y = height − round(rate / (largest / (0.9 × height))); everything lies on
// the bottom line (y = height) when the largest rate is 0.
int RateY(uint32_t rate, uint32_t largest, int height);

}  // namespace vantoro::controller
