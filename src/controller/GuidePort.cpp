/*
 * Builds the now/next lines and a progress fraction for a channel from the guide store's events,
 * and lists the portal links when a portal was supplied.
 */
#include "controller/GuidePort.h"

#include <algorithm>

#include "epg/EPGBuffer.h"
#include "epg/EPGText.h"
#include "epg/PremierePortal.h"

namespace vantoro::controller {

namespace {

std::string Line(const epg::TEPGClass& e, const std::string& language) {
  // A line is the start time's text, a space, then the title in the preferred language.
  return epg::TimeText(e.start) + " " + epg::Title(e, language);
}

}  // namespace

TNowNext TGuidePort::NowNext(const channels::TTuningRecord& record) {
  const epg::TDateTime now = store_.LocalNow();
  const epg::TEPGNowNext found = store_.NowNext(channels::TChannelKey::Of(record), now);
  TNowNext out;
  if (found.now) {
    out.now = Line(*found.now, language_);
    out.nowTitle = epg::Title(*found.now, language_);
    // Progress is elapsed time over duration, clamped to 0..1: an event of duration 2 started 0.5
    // ago gives 0.25. Events with no positive duration keep TNowNext's default progress.
    if (found.now->duration > 0) out.progress = std::clamp((now - found.now->start) / found.now->duration, 0.0, 1.0);
  }
  if (found.next) out.next = Line(*found.next, language_);
  return out;
}

std::vector<TPortalEntry> TGuidePort::PortalEntries() {
  std::vector<TPortalEntry> entries;
  // Without a portal the list is empty.
  if (!portal_) return entries;
  for (const epg::TPortalLink& link : portal_->Links()) entries.push_back({link.name, link.target});
  return entries;
}

}  // namespace vantoro::controller
