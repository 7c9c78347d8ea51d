#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "channels/TuningRecord.h"

namespace vantoro::channels {

// A channel: one service with its variants (other audio tracks of the same
// service, told apart by APID). Element 0 of the variants is the channel
// itself; the others are owned by it. Texts are UTF-8.
class TBaseChannel {
 public:
  static constexpr const char* kUnknown = "unknown";

  TBaseChannel();
  // A deep copy, variants included.
  TBaseChannel(const TBaseChannel& other);
  TBaseChannel& operator=(const TBaseChannel&) = delete;
  // A channel from stored data; without an owner it is a main channel.
  TBaseChannel(const TTuningRecord& record, std::string root, std::string name, std::string category,
               TBaseChannel* owner = nullptr);
  ~TBaseChannel();

  const std::string& Name() const { return name_; }
  const std::string& Root() const { return root_; }
  const std::string& Category() const { return category_; }
  void SetName(const std::string& name) { name_ = name; }
  // Root and category are shared by the variants.
  void SetRoot(const std::string& root);
  void SetCategory(const std::string& category);

  TTuningRecord Rec;
  int32_t Index = -1;
  TBaseChannel* Owner = nullptr;
  uint8_t Mark = 0;  // scratch mark for matching variants

  // Adds a variant, or updates the one with the same APID (v is then
  // dropped). The variant takes this channel's tuning data but keeps its
  // own audio fields.
  TBaseChannel* AddSubchannel(std::unique_ptr<TBaseChannel> v);
  // After this channel's tuning data changed: the variants follow.
  void UpdateSubchannels();
  void SwapSubchannels(size_t i, size_t j);
  void RemoveSubchannel(size_t i);
  // Takes a variant out without freeing it (null for 0 or out of range).
  std::unique_ptr<TBaseChannel> DetachSubchannel(size_t i);

  size_t SubchannelCount() const { return 1 + variants_.size(); }
  TBaseChannel* Subchannel(size_t i);
  const TBaseChannel* Subchannel(size_t i) const;
  int IndexOfAPID(uint16_t pid) const;
  bool HasAC3Variant() const;
  bool HasVariantNamed(const std::string& name) const;
  std::string IDString() const { return channels::IDString(Rec, name_); }

 private:
  // Copies the channel's record over a variant's, keeping the per-variant fields.
  void FollowMain(TBaseChannel& v) const;

  std::string category_ = kUnknown;
  std::string root_ = kUnknown;
  std::string name_ = kUnknown;
  std::vector<std::unique_ptr<TBaseChannel>> variants_;
};

}  // namespace vantoro::channels
