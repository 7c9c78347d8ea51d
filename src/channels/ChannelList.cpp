/*
 * Owns the channels in numbered order and keeps a non-owning index, sorted by TChannelKey, in
 * which the first channel of each key wins. Every structural change calls Changed, which rebuilds
 * the EPG-flag snapshot at once unless a TUpdate is alive, in which case the last TUpdate to end
 * rebuilds it. EPGFlagsOf reads only that snapshot, behind a mutex, so other threads never touch
 * channels_. The Find methods scan channels_ linearly, each with its own matching rule. AddLoaded
 * rebuilds the grouping of mains and variants from the order in which records come out of a file.
 */
#include "channels/ChannelList.h"

#include <algorithm>

namespace vantoro::channels {

namespace {
// Only the Main part is compared, so lower_bound stops at the first entry of that Main, and
// wildcard matching is then done by a linear scan over that run.
bool KeyLess(const TBaseChannel* a, const TChannelKey& k) { return TChannelKey::Of(a->Rec).Main() < k.Main(); }
}  // namespace

void TSortedChanlList::Add(TBaseChannel* c) {
  const TChannelKey key = TChannelKey::Of(c->Rec);
  // Equal keys (with their wildcards) can only sit among the same TID and SID.
  auto it = std::lower_bound(items_.begin(), items_.end(), key, KeyLess);
  // If any indexed entry already matches the new key, the new channel is left out, so the earlier
  // channel keeps answering lookups.
  for (auto j = it; j != items_.end() && TChannelKey::Of((*j)->Rec).Main() == key.Main(); ++j)
    if (TChannelKey::Of((*j)->Rec).Matches(key)) return;
  // The insertion point uses the full key order, which keeps items_ strictly ordered for the
  // Main-based searches.
  auto at = std::lower_bound(items_.begin(), items_.end(), key,
                             [](const TBaseChannel* a, const TChannelKey& k) { return TChannelKey::Of(a->Rec) < k; });
  items_.insert(at, c);
}

// Removing a channel that was never indexed does nothing.
void TSortedChanlList::Remove(const TBaseChannel* c) { std::erase(items_, c); }

TBaseChannel* TSortedChanlList::Find(const TChannelKey& key) const {
  auto it = std::lower_bound(items_.begin(), items_.end(), key, KeyLess);
  for (; it != items_.end() && TChannelKey::Of((*it)->Rec).Main() == key.Main(); ++it)
    if (TChannelKey::Of((*it)->Rec).Matches(key)) return *it;
  return nullptr;
}

TChannelList::TChannelList() { PublishEPGFlags(); }

TChannelList::~TChannelList() = default;

TBaseChannel* TChannelList::ChannelAt(int i) const {
  return (i >= 0 && static_cast<size_t>(i) < channels_.size()) ? channels_[static_cast<size_t>(i)].get() : nullptr;
}

TBaseChannel* TChannelList::AddChannel(std::unique_ptr<TBaseChannel> c) {
  // A channel's number is its position at the time it is added; variants from 1 upward take the
  // same number.
  c->Index = static_cast<int32_t>(channels_.size());
  for (size_t i = 1; i < c->SubchannelCount(); ++i) c->Subchannel(i)->Index = c->Index;
  TBaseChannel* raw = c.get();
  channels_.push_back(std::move(c));
  index_.Add(raw);
  Changed();
  return raw;
}

std::unique_ptr<TBaseChannel> TChannelList::RemoveChannel(TBaseChannel* c) {
  // A channel that is not in the list gives nullptr and leaves the list, index and Modified
  // unchanged.
  auto it = std::find_if(channels_.begin(), channels_.end(), [&](const auto& p) { return p.get() == c; });
  if (it == channels_.end()) return nullptr;
  auto owned = std::move(*it);
  channels_.erase(it);
  index_.Remove(c);
  // Another channel of the same key may now take its place in the index.
  const uint32_t main = TChannelKey::Of(c->Rec).Main();
  // Add skips keys that are already indexed, so this re-indexes only the first remaining channel,
  // in list order, that now has no matching entry.
  for (const auto& other : channels_)
    if (TChannelKey::Of(other->Rec).Main() == main) index_.Add(other.get());
  Changed();
  return owned;
}

void TChannelList::DeleteChannel(TBaseChannel* c) {
  // Modified is set only when the channel was actually in the list.
  if (RemoveChannel(c)) Modified = true;
}

void TChannelList::ClearAndFree() {
  channels_.clear();
  index_.Clear();
  Modified = true;
  Changed();
}

std::vector<std::unique_ptr<TBaseChannel>> TChannelList::TakeAll() {
  // Unlike ClearAndFree, this does not set Modified.
  index_.Clear();
  auto all = std::move(channels_);
  channels_.clear();
  Changed();
  return all;
}

TBaseChannel* TChannelList::FindByID(const std::string& name, int64_t id) const {
  ParsedChannelID p;
  p.id = id;
  // Each present criterion counts once; for example, name "X" with SID 5 and APID and TID both 0
  // gives required = 2.
  const int required = !name.empty() + (p.SID() != 0) + (p.APID() != 0) + (p.TID() != 0);
  if (required == 0) return nullptr;
  // A criterion of 0 is absent: it must not score against channels whose
  // SID, audio PID or transport stream id is still unknown (0).
  const auto same = [](uint16_t wanted, uint16_t have) { return wanted != 0 && wanted == have; };
  TBaseChannel* candidate = nullptr;
  int best = 0;
  for (const auto& c : channels_) {
    // The tuner type is stored plus one so that 0 means any type; an orbital position filters only
    // when both sides know it.
    if (p.TunerTypePlusOne() != 0 && p.TunerTypePlusOne() != c->Rec.TunerType + 1) continue;
    if (p.OrbitalPos() != 0 && c->Rec.OrbitalPos != 0 && p.OrbitalPos() != c->Rec.OrbitalPos) continue;
    for (size_t i = 0; i < c->SubchannelCount(); ++i) {
      TBaseChannel* v = c->Subchannel(i);
      int s = same(p.SID(), v->Rec.SID) + same(p.APID(), v->Rec.APID) + same(p.TID(), v->Rec.StreamID);
      // The name adds a point only to a variant already level with the best, so it breaks ties;
      // with required = 2, a SID match plus the name returns at once.
      if (s >= best && !name.empty() && name == v->Name()) ++s;
      if (s > best) {
        candidate = v;
        best = s;
        if (best >= required) return v;
      }
    }
  }
  // With no full match, this is the best partial match, or nullptr if no variant scored at all.
  return candidate;
}

TBaseChannel* TChannelList::FindByIDString(const std::string& text) const {
  const ParsedChannelID p = ParseIDString(text);
  return FindByID(p.name, p.id);
}

// With no name the first matching main channel is returned; with a name, the search moves on to
// later matching channels when none of a channel's variants has that name.
TBaseChannel* TChannelList::FindByKey(const TChannelKey& key, const std::string& name) const {
  for (const auto& c : channels_) {
    if (!TChannelKey::Of(c->Rec).Matches(key)) continue;
    if (name.empty()) return c.get();
    for (size_t i = 0; i < c->SubchannelCount(); ++i)
      if (c->Subchannel(i)->Name() == name) return c->Subchannel(i);
  }
  return nullptr;
}

// The match is exact on the main record of each channel, with no wildcards, and the first such
// channel in list order is returned.
TBaseChannel* TChannelList::FindByNetwork(uint8_t tunerType, uint16_t tid, uint16_t nid) const {
  for (const auto& c : channels_)
    if (c->Rec.TunerType == tunerType && c->Rec.StreamID == tid && c->Rec.NetworkID == nid) return c.get();
  return nullptr;
}

TBaseChannel* TChannelList::FindEquivalent(const TBaseChannel& c) const {
  auto matches = [&](TBaseChannel& other) {
    return other.Category() == c.Category() && other.Rec.Group == c.Rec.Group && SameService(other.Rec, c.Rec);
  };
  auto variantOf = [&](TBaseChannel& other) -> TBaseChannel* {
    const int i = other.IndexOfAPID(c.Rec.APID);
    return i < 0 ? nullptr : other.Subchannel(static_cast<size_t>(i));
  };
  // The channel at c's own number is tried first; otherwise the scan stops at the first matching
  // channel, and returns null if that channel has no variant with c's audio PID.
  if (TBaseChannel* first = ChannelAt(c.Index); first && matches(*first)) return variantOf(*first);
  for (const auto& other : channels_)
    if (matches(*other)) return variantOf(*other);
  return nullptr;
}

std::vector<TBaseChannel*> TChannelList::ListSameService(const TTuningRecord& r) const {
  std::vector<TBaseChannel*> out;
  for (const auto& c : channels_)
    if (SameTransponder(c->Rec, r) && c->Rec.SID == r.SID) out.push_back(c.get());
  return out;
}

uint8_t TChannelList::EPGFlagsOf(const TChannelKey& key) const {
  // Only the shared pointer is copied under the lock. A publisher swaps in a new vector rather
  // than changing this one, so the copy stays alive and unchanged while the search runs.
  std::shared_ptr<const std::vector<EPGFlagEntry>> snapshot;
  {
    std::lock_guard lock(snapshotMutex_);
    snapshot = epgFlags_;
  }
  auto it = std::lower_bound(snapshot->begin(), snapshot->end(), key,
                             [](const EPGFlagEntry& e, const TChannelKey& k) { return e.key.Main() < k.Main(); });
  for (; it != snapshot->end() && it->key.Main() == key.Main(); ++it)
    if (it->key.Matches(key)) return it->flag;
  return 0;
}

void TChannelList::PublishEPGFlags() {
  auto entries = std::make_shared<std::vector<EPGFlagEntry>>();
  // Built from the index, so lookups answer as the index does.
  for (const auto& c : channels_) {
    // Only the channel the index returns for its key contributes, so a lookup here agrees with
    // index_.Find.
    if (index_.Find(TChannelKey::Of(c->Rec)) != c.get()) continue;
    entries->push_back({TChannelKey::Of(c->Rec), c->Rec.EPGFlag});
  }
  // Sorting by full key lets EPGFlagsOf binary-search by Main and then scan the run for a wildcard
  // match.
  std::sort(entries->begin(), entries->end(), [](const EPGFlagEntry& a, const EPGFlagEntry& b) { return a.key < b.key; });
  // The lock covers only the pointer swap; the vector is built outside it.
  std::lock_guard lock(snapshotMutex_);
  epgFlags_ = std::move(entries);
}

TBaseChannel* TChannelList::AddLoaded(std::unique_ptr<TBaseChannel> c, TBaseChannel*& previousMain) {
  // A record becomes a variant only if it is flagged as one and the previous main is the same
  // service; otherwise the flag is cleared and the record becomes a main, which owns itself.
  if ((c->Rec.Flags & kFlagVariant) && previousMain && SameService(previousMain->Rec, c->Rec)) {
    c->Owner = previousMain;
    return previousMain->AddSubchannel(std::move(c));
  }
  c->Rec.Flags &= ~kFlagVariant;
  c->Owner = c.get();
  previousMain = AddChannel(std::move(c));
  return previousMain;
}

TChannelList& ChannelList() {
  // Function-local static, created on the first call and shared by every caller afterwards.
  static TChannelList list;
  return list;
}

}  // namespace vantoro::channels
