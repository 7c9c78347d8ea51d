#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "channels/TuningRecord.h"
#include "core/Clock.h"
#include "ts/DVBDescriptors.h"

// Portal links: some pay-TV event tables point from the running event of a
// portal channel to the sub-channels that carry it now (linkage type 0xB0,
// the private bytes naming the entry). The main window offers the running
// ones as a menu. Shared by every device's guide parser and the window, so
// the list has a lock of its own.

namespace vantoro::epg {

struct TPortalLink {
  std::string name;
  std::chrono::sys_seconds start{};  // UTC
  std::chrono::seconds duration{0};  // 0: open-ended
  channels::TChannelKey target;      // the sub-channel
  channels::TChannelKey source;      // the service whose event carried the link
};

class TPremierePortal {
 public:
  static constexpr uint8_t kPortalLinkage = 0xB0;

  explicit TPremierePortal(const core::WallClock& clock = core::SystemWall()) : clock_(clock) {}
  TPremierePortal(const TPremierePortal&) = delete;
  TPremierePortal& operator=(const TPremierePortal&) = delete;

  // From a guide parser: one linkage of an event of the service `source`
  // (whose kind is the tuner type + 1). Only portal links of running events
  // are kept; a link to the same sub-channel replaces the older one.
  void AddLink(const ts::TLinkageDescriptor& link, std::chrono::sys_seconds start, std::chrono::seconds duration,
               const channels::TChannelKey& source);
  // A new tuning: the links stay while it is one of their sub-channels,
  // otherwise they go. The first link after it is announced.
  void OnTuned(const channels::TTuningRecord& record);
  void Clear();

  // The links of events still running, in the order they came.
  std::vector<TPortalLink> Links();
  size_t Count() { return Links().size(); }

  // Called (on the parser's thread) when the first link after a tuning
  // arrives; the window posts itself a rebuild.
  void SetNotify(std::function<void()> notify);

 private:
  bool Running(const TPortalLink& link, std::chrono::sys_seconds now) const;
  void PurgeEnded();

  const core::WallClock& clock_;
  std::mutex mutex_;
  std::vector<TPortalLink> links_;
  bool tuningChanged_ = false;
  std::function<void()> notify_;
};

}  // namespace vantoro::epg
