/*
 * Collects portal links handed in by the guide parsers and keeps only those whose event is running
 * now, dropping ended ones each time the list is read. All state sits under mutex_, since parsers
 * and the window call in from different threads. OnTuned arms a one-shot flag, and the first
 * AddLink after it copies the notify callback and calls it once the lock is released. A new tuning
 * empties the list unless it goes to one of the listed sub-channels.
 */
#include "epg/PremierePortal.h"

#include <algorithm>

namespace vantoro::epg {

namespace {

// The private bytes are plain 8-bit text; anything that is not printable
// would only break the menu.
std::string NameOf(const std::vector<uint8_t>& bytes) {
  std::string name;
  for (uint8_t b : bytes) {
    if (b < 0x20 || b == 0x7F || (b >= 0x80 && b < 0xA0)) continue;
    if (b < 0x80) {
      name += static_cast<char>(b);
    } else {  // Latin-1 to UTF-8
      name += static_cast<char>(0xC0 | b >> 6);
      name += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return name;
}

// Keys compare equal only when service, stream, network and kind all match.
bool SameKey(const channels::TChannelKey& a, const channels::TChannelKey& b) {
  return a.SID == b.SID && a.TID == b.TID && a.NID == b.NID && a.Kind == b.Kind;
}

}  // namespace

// A zero duration counts as running at any time; otherwise the span is half-open, so at exactly
// start+duration the link has ended.
bool TPremierePortal::Running(const TPortalLink& link, std::chrono::sys_seconds now) const {
  return link.duration.count() == 0 || (now >= link.start && now < link.start + link.duration);
}

void TPremierePortal::AddLink(const ts::TLinkageDescriptor& link, std::chrono::sys_seconds start,
                              std::chrono::seconds duration, const channels::TChannelKey& source) {
  // The target takes the ids from the descriptor but the kind from the source service, since the
  // descriptor carries no tuner kind.
  if (link.linkage_type != kPortalLinkage) return;
  TPortalLink entry{NameOf(link.private_data), start, duration,
                    channels::TChannelKey{link.service_id, link.transport_stream_id, link.original_network_id, source.Kind},
                    source};
  // The clock is read before the lock is taken; a link whose event is not running right now is
  // never stored.
  const auto now = std::chrono::time_point_cast<std::chrono::seconds>(clock_.now());
  if (!Running(entry, now)) return;
  std::function<void()> notify;
  {
    std::lock_guard lock(mutex_);
    const auto same = std::find_if(links_.begin(), links_.end(),
                                   [&](const TPortalLink& l) { return SameKey(l.target, entry.target); });
    // Replacing in place keeps the entry's original position, so Links() keeps the order of first
    // arrival.
    if (same != links_.end())
      *same = std::move(entry);
    else
      links_.push_back(std::move(entry));
    // The callback is copied under the lock and called after it is released, so a callback that
    // calls Links() does not block on mutex_.
    if (tuningChanged_) {
      tuningChanged_ = false;
      notify = notify_;
    }
  }
  if (notify) notify();
}

void TPremierePortal::OnTuned(const channels::TTuningRecord& record) {
  const channels::TChannelKey key = channels::TChannelKey::Of(record);
  std::lock_guard lock(mutex_);
  // The flag is set even when the links are kept, so the next link after any tuning is announced.
  tuningChanged_ = true;
  if (std::none_of(links_.begin(), links_.end(), [&](const TPortalLink& l) { return SameKey(l.target, key); }))
    links_.clear();
}

void TPremierePortal::Clear() {
  std::lock_guard lock(mutex_);
  links_.clear();
}

// Callers must hold mutex_.
void TPremierePortal::PurgeEnded() {
  const auto now = std::chrono::time_point_cast<std::chrono::seconds>(clock_.now());
  std::erase_if(links_, [&](const TPortalLink& l) { return !Running(l, now); });
}

std::vector<TPortalLink> TPremierePortal::Links() {
  std::lock_guard lock(mutex_);
  PurgeEnded();
  return links_;
}

void TPremierePortal::SetNotify(std::function<void()> notify) {
  std::lock_guard lock(mutex_);
  notify_ = std::move(notify);
}

}  // namespace vantoro::epg
