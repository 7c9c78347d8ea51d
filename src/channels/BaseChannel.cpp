/*
 * Implements a channel that owns its audio variants. Index 0 stands for the channel itself, and
 * index i from 1 on stands for variants_[i-1]. Each variant's Owner points at its main channel.
 * FollowMain copies the main's record onto a variant but keeps the variant's APID, AC3, flags,
 * volume, audio channel and language. Root and category changes are passed down to the variants.
 */
#include "channels/BaseChannel.h"

namespace vantoro::channels {

TBaseChannel::TBaseChannel() = default;

TBaseChannel::TBaseChannel(const TBaseChannel& other)
    : Rec(other.Rec),
      Index(other.Index),
      Owner(other.Owner == &other ? this : other.Owner),
      Mark(other.Mark),
      category_(other.category_),
      root_(other.root_),
      name_(other.name_) {
  for (const auto& v : other.variants_) {
    auto copy = std::make_unique<TBaseChannel>(*v);
    // This is needed because copying a variant leaves its Owner on the original main channel.
    copy->Owner = this;
    variants_.push_back(std::move(copy));
  }
}

TBaseChannel::TBaseChannel(const TTuningRecord& record, std::string root, std::string name, std::string category,
                           TBaseChannel* owner)
    : Rec(record), Owner(owner ? owner : this), category_(std::move(category)), root_(std::move(root)),
      name_(std::move(name)) {}

TBaseChannel::~TBaseChannel() = default;

void TBaseChannel::SetRoot(const std::string& root) {
  if (root == root_) return;
  root_ = root;
  for (auto& v : variants_) v->root_ = root;
}

void TBaseChannel::SetCategory(const std::string& category) {
  if (category == category_) return;
  category_ = category;
  for (auto& v : variants_) v->category_ = category;
}

void TBaseChannel::FollowMain(TBaseChannel& v) const {
  const TTuningRecord own = v.Rec;
  v.Rec = Rec;
  v.Rec.APID = own.APID;
  v.Rec.AC3 = own.AC3;
  v.Rec.Flags = own.Flags;
  v.Rec.Volume = own.Volume;
  v.Rec.Audiochannel = own.Audiochannel;
  v.Rec.Language = own.Language;
  v.root_ = root_;
  v.category_ = category_;
  v.Index = Index;
  v.Owner = const_cast<TBaseChannel*>(this);
}

TBaseChannel* TBaseChannel::AddSubchannel(std::unique_ptr<TBaseChannel> v) {
  TBaseChannel* entry;
  const int existing = IndexOfAPID(v->Rec.APID);
  // On an APID that is already known, the entry takes v's record and name but keeps its own
  // volume, audio channel and EPG flag; v is then freed on return.
  if (existing >= 0) {
    entry = Subchannel(static_cast<size_t>(existing));
    const TTuningRecord old = entry->Rec;
    entry->Rec = v->Rec;
    entry->Rec.Volume = old.Volume;
    entry->Rec.Audiochannel = old.Audiochannel;
    entry->Rec.EPGFlag = old.EPGFlag;
    entry->name_ = v->name_;
  } else {
    entry = v.get();
    variants_.push_back(std::move(v));
  }
  // Index 0 means the APID was the main channel's own, so the main record itself has changed.
  if (entry == this) {
    Rec.Flags &= ~kFlagVariant;
    Owner = this;
    // The channel's own tuning data changed: the variants must follow it.
    UpdateSubchannels();
  } else {
    entry->Rec.Flags |= kFlagVariant;
    FollowMain(*entry);
  }
  return entry;
}

void TBaseChannel::UpdateSubchannels() {
  for (auto& v : variants_) {
    const uint8_t flags = v->Rec.Flags;
    // Only the low nibble of AC3 and the flag bits other than encrypted stay the variant's own.
    // Example: main AC3 0x20 and variant AC3 0x13 give 0x23.
    const uint8_t audio = v->Rec.AC3 & 0x0F;
    FollowMain(*v);
    v->Rec.Flags = static_cast<uint8_t>((flags & ~kFlagEncrypted) | (Rec.Flags & kFlagEncrypted));
    v->Rec.AC3 = static_cast<uint8_t>((Rec.AC3 & 0xF0) | audio);
  }
}

void TBaseChannel::SwapSubchannels(size_t i, size_t j) {
  TBaseChannel* a = Subchannel(i);
  TBaseChannel* b = Subchannel(j);
  if (!a || !b || a == b) return;
  // Only records and names move, so index 0 stays this same object; the loop then flags every
  // index except 0 as a variant.
  std::swap(a->Rec, b->Rec);
  std::swap(a->name_, b->name_);
  for (size_t k = 0; k < SubchannelCount(); ++k) {
    TBaseChannel* v = Subchannel(k);
    if (k == 0) v->Rec.Flags &= ~kFlagVariant;
    else v->Rec.Flags |= kFlagVariant;
  }
}

void TBaseChannel::RemoveSubchannel(size_t i) { DetachSubchannel(i); }

std::unique_ptr<TBaseChannel> TBaseChannel::DetachSubchannel(size_t i) {
  if (i == 0 || i > variants_.size()) return nullptr;
  auto v = std::move(variants_[i - 1]);
  variants_.erase(variants_.begin() + static_cast<ptrdiff_t>(i - 1));
  // A detached channel has no owner until AddSubchannel gives it one through FollowMain.
  v->Owner = nullptr;
  return v;
}

TBaseChannel* TBaseChannel::Subchannel(size_t i) {
  if (i == 0) return this;
  return i <= variants_.size() ? variants_[i - 1].get() : nullptr;
}

const TBaseChannel* TBaseChannel::Subchannel(size_t i) const {
  return const_cast<TBaseChannel*>(this)->Subchannel(i);
}

int TBaseChannel::IndexOfAPID(uint16_t pid) const {
  for (size_t i = 0; i < SubchannelCount(); ++i)
    if (Subchannel(i)->Rec.APID == pid) return static_cast<int>(i);
  return -1;
}

bool TBaseChannel::HasAC3Variant() const {
  for (size_t i = 0; i < SubchannelCount(); ++i)
    if (Subchannel(i)->Rec.AudioType() == 1) return true;
  return false;
}

bool TBaseChannel::HasVariantNamed(const std::string& name) const {
  for (size_t i = 0; i < SubchannelCount(); ++i)
    if (Subchannel(i)->name_ == name) return true;
  return false;
}

}  // namespace vantoro::channels
