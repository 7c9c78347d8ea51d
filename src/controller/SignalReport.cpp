/*
 * Turns the source's statistics into the signal window's label texts and keeps the data-rate
 * history that the graph draws from. SignalReportOf formats each field through the helpers here:
 * time stamps go through TimeStampText and StreamTimeText, and the video rate through MegabitText.
 * TRateHistory is a ring buffer whose Largest sets the scale that RateY applies. Numbers are
 * formatted from integers, so no text depends on the locale's decimal point.
 */
#include "controller/SignalReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ts/FormatInfo.h"
#include "ts/TSDemuxer.h"

namespace vantoro::controller {

namespace {

constexpr const char* kFilterStates[] = {"Stopped", "Paused", "Running"};
constexpr const char* kEventNames[] = {"None", "Buffer overflow", "Audio missing", "PCR/PTS Gap", "Graph too late"};
constexpr int64_t kPTSTicksPerMs = 90;
constexpr int64_t kPCRTicksPerMs = 27000;
constexpr uint32_t kBytesPerMegabit = 125000;
constexpr double kGraphTop = 0.9;  // of the height, for the largest rate

template <size_t N>
std::string NameOf(const char* const (&names)[N], int64_t index) {
  // An index outside the table shows as its number, so state 7 reads "7".
  return index >= 0 && index < static_cast<int64_t>(N) ? names[index] : std::to_string(index);
}

// The bits of one stream in the status word.
struct TStreamBits {
  uint32_t receiving;
  uint32_t enabled;
  uint32_t reconnected;
  uint32_t connected;
};
constexpr TStreamBits kVideoBits = {ts::kStatusVideoReceiving, ts::kStatusVideoEnabled, media::kSourceVideoReconnected,
                                    media::kSourceVideoConnected};
constexpr TStreamBits kAudioBits = {ts::kStatusAudioReceiving, ts::kStatusAudioEnabled, media::kSourceAudioReconnected,
                                    media::kSourceAudioConnected};

std::string StateText(uint32_t status, const TStreamBits& bits) {
  // The receiving bit decides between "No data" and the enabled flag. The reconnected bit takes
  // precedence over the connected one.
  std::string text = (status & bits.receiving) == 0 ? "No data" : (status & bits.enabled) != 0 ? "Enabled" : "Disabled";
  if (status & bits.reconnected) return text + " / Reconnected";
  return text + ((status & bits.connected) != 0 ? " / Connected" : " / Unconnected");
}

// "%.1f MBit/s" of a byte rate, worked out in tenths so that the text does
// not depend on the locale's decimal point.
std::string MegabitText(uint32_t bytesPerSecond) {
  // Half a megabit is added before dividing, so the tenths round to nearest. 1,306,250 B/s gives
  // 105 tenths, which reads "10.5 MBit/s".
  const uint64_t tenths = (uint64_t{bytesPerSecond} * 10 + kBytesPerMegabit / 2) / kBytesPerMegabit;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MBit/s";
}

// Rounds to the nearest integer, halves away from zero.
int64_t RoundedQuotient(int64_t value, int64_t divisor) {
  const int64_t half = divisor / 2;
  // Negative values are rounded on their magnitude, so -45 ticks at 90 a millisecond give -1, just
  // as 45 gives 1.
  return value >= 0 ? (value + half) / divisor : -((-value + half) / divisor);
}

}  // namespace

std::string StreamTimeText(int64_t milliseconds) {
  // The magnitude as unsigned, so that even the lowest number has one.
  const uint64_t m = milliseconds < 0 ? 0 - static_cast<uint64_t>(milliseconds) : static_cast<uint64_t>(milliseconds);
  char text[48];
  // Hours are padded to two digits but not wrapped, so 90,061,001 ms reads "25:01:01.001".
  std::snprintf(text, sizeof text, "%s%.2llu:%.2llu:%.2llu.%.3llu", milliseconds < 0 ? "-" : "",
                static_cast<unsigned long long>(m / 3600000), static_cast<unsigned long long>(m % 3600000 / 60000),
                static_cast<unsigned long long>(m % 60000 / 1000), static_cast<unsigned long long>(m % 1000));
  return text;
}

std::string TimeStampText(int64_t ticks, int64_t ticksPerMs) {
  if (ticks == media::kSourceTimeUnset) return {};
  return StreamTimeText(RoundedQuotient(ticks, ticksPerMs));
}

TSignalReport SignalReportOf(const std::optional<media::TSourceStats>& stats) {
  TSignalReport r;
  if (!stats) {
    r.videoStream = "Video: Error";
    r.audioStream = "Audio: Error";
    r.videoState = r.audioState = "Disabled / Unconnected";
    return r;
  }
  const media::TSourceStats& s = *stats;
  r.filterState = NameOf(kFilterStates, s.state);
  r.lastError = NameOf(kEventNames, s.lastEvent);
  // The count is appended only when an event has occurred, so "None" stays bare.
  if (s.lastEvent != 0) r.lastError += " (" + std::to_string(s.lastEventCount) + ")";
  r.discontinuities = std::to_string(s.discontinuities);
  r.videoQueued = std::to_string(s.videoQueued);
  r.audioQueued = std::to_string(s.audioQueued);
  r.buffersAllocated = std::to_string(s.buffersAllocated);
  r.videoPTS = TimeStampText(s.videoPTS, kPTSTicksPerMs);
  r.audioPTS = TimeStampText(s.audioPTS, kPTSTicksPerMs);
  r.clockPCR = TimeStampText(s.rawPCR, kPCRTicksPerMs);
  // The no-drift marker shows as "-" so it is never printed as a number of milliseconds.
  r.clockDrift = s.clockDriftMs == media::kSourceNoDrift ? "-" : std::to_string(s.clockDriftMs) + " ms";
  r.videoLegend = (s.status & ts::kStatusVideoDelivering) != 0;
  r.audioLegend = (s.status & ts::kStatusAudioDelivering) != 0;
  // A stream that is not delivering keeps an empty line and no legend. Only the video line carries
  // a rate.
  if (r.videoLegend) {
    r.videoStream = (s.status & ts::kStatusVideoFormatKnown) != 0 ? ts::VideoDisplayText(s.videoFormat) : "Video  ???";
    r.videoStream += "   " + MegabitText(s.videoByteRate);
  }
  if (r.audioLegend)
    r.audioStream = (s.status & ts::kStatusAudioFormatKnown) != 0 ? ts::AudioDisplayText(s.audioFormat) : "Audio  ???";
  r.videoState = StateText(s.status, kVideoBits);
  r.audioState = StateText(s.status, kAudioBits);
  return r;
}

std::string ReceptionText(const hardware::TReceptionCounts& counts) {
  return "RTP lost " + std::to_string(counts.lost) + ", reordered " + std::to_string(counts.reordered);
}

std::string SignalLevelText(int32_t level) { return std::to_string(level) + "%"; }

int SignalBarSplit(int32_t level, int width) { return static_cast<int>(int64_t{level} * width / 100); }

// At least one slot is kept, so the modulo in Push and At never divides by zero.
TRateHistory::TRateHistory(size_t length) : samples_(std::max<size_t>(length, 1)) {}

void TRateHistory::Push(TRateSample sample) {
  samples_[first_] = sample;
  // first_ steps past the slot just written, which makes that slot the newest and the next one the
  // oldest.
  first_ = (first_ + 1) % samples_.size();
}

uint32_t TRateHistory::Largest() const {
  uint32_t largest = 0;
  for (const TRateSample& s : samples_) largest = std::max({largest, s.video, s.audio});
  return largest;
}

int RateY(uint32_t rate, uint32_t largest, int height) {
  // There is no scale without a largest rate or a height. As an example, a rate of 500 against a
  // largest of 1000 at height 100 gives 500 / (1000 / 90) = 45, so y = 55.
  if (largest == 0 || height <= 0) return height;
  return height - static_cast<int>(std::lround(rate / (largest / (kGraphTop * height))));
}

}  // namespace vantoro::controller
