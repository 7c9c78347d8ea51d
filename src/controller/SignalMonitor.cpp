/*
 * Feeds the signal window. Each tick pulls the source's statistics into the rate history. The
 * slower device query and the statistics texts are renewed only once more than the refresh
 * interval has passed.
 */
#include "controller/SignalMonitor.h"

#include <algorithm>

#include "controller/MainController.h"

namespace vantoro::controller {

TSignalReading TControllerSignalSource::Signal() {
  const TDeviceHandle device = controller_.Device();
  if (device == TDeviceHandle::None) return {};
  return {devices_.DeviceName(device), devices_.SignalLevel(device), devices_.ReceptionCounts(device)};
}

std::optional<media::TSourceStats> TControllerSignalSource::Stats() {
  const player::IPlayer* player = controller_.Player();
  if (!player) return std::nullopt;
  return player->SourceStats();
}

void TSignalMonitor::Tick() {
  const std::optional<media::TSourceStats> stats = source_.Stats();
  history_.Push(stats ? TRateSample{stats->videoByteRate, stats->audioByteRate} : TRateSample{});

  const auto now = clock_.now();
  // The first tick always refreshes, since lastRefresh_ starts empty.
  const bool refresh = !lastRefresh_ || now - *lastRefresh_ > kSignalRefreshInterval;
  if (refresh) {
    lastRefresh_ = now;
    reading_ = source_.Signal();
    // The bar covers 0..100 %; a device that says more stays on the bar.
    reading_.level = std::clamp(reading_.level, 0, 100);
  }
  // Without statistics, the error texts are set on every tick. With statistics, the texts change
  // only on a refresh, so the labels do not flicker at the tick rate.
  if (!stats || refresh) report_ = SignalReportOf(stats);
}

}  // namespace vantoro::controller
