#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "channels/BaseChannel.h"
#include "core/Status.h"

namespace vantoro::channels {

// Channels ordered by key for binary search. The first channel of a key
// wins; later ones with an equal key (wildcards included) are not indexed.
// It does not own its entries.
class TSortedChanlList {
 public:
  void Add(TBaseChannel* c);
  void Remove(const TBaseChannel* c);
  void Clear() { items_.clear(); }
  TBaseChannel* Find(const TChannelKey& key) const;
  size_t size() const { return items_.size(); }

 private:
  std::vector<TBaseChannel*> items_;  // strictly ordered by key
};

// The program's channels in their order; positions are channel numbers.
// Used on the user-interface thread, except EPGFlagsOf.
class TChannelList {
 public:
  TChannelList();
  ~TChannelList();

  size_t Count() const { return channels_.size(); }
  TBaseChannel* ChannelAt(int i) const;
  bool Modified = false;

  TBaseChannel* AddChannel(std::unique_ptr<TBaseChannel> c);
  void DeleteChannel(TBaseChannel* c);
  // Takes a channel out without freeing it (when it becomes another's variant).
  std::unique_ptr<TBaseChannel> RemoveChannel(TBaseChannel* c);
  void ClearAndFree();
  // Empties the list without freeing; the caller took the channels with TakeAll.
  std::vector<std::unique_ptr<TBaseChannel>> TakeAll();

  TBaseChannel* FindByID(const std::string& name, int64_t id) const;
  TBaseChannel* FindByIDString(const std::string& text) const;
  TBaseChannel* FindByKey(const TChannelKey& key, const std::string& name = {}) const;
  TBaseChannel* FindByNetwork(uint8_t tunerType, uint16_t tid, uint16_t nid) const;
  TBaseChannel* FindEquivalent(const TBaseChannel& c) const;
  std::vector<TBaseChannel*> ListSameService(const TTuningRecord& r) const;

  // Any thread: reads a snapshot published by the user-interface thread, so
  // device threads never walk the list while it changes.
  uint8_t EPGFlagsOf(const TChannelKey& key) const;
  // Publishes the snapshot again (after EPG flags were edited).
  void PublishEPGFlags();
  // Changes made while one lives publish the snapshot once, when the last
  // one ends (loading a file, an edit that refills the whole list).
  class TUpdate {
   public:
    explicit TUpdate(TChannelList& list) : list_(list) { ++list_.updates_; }
    ~TUpdate() {
      if (--list_.updates_ == 0) list_.PublishEPGFlags();
    }
    TUpdate(const TUpdate&) = delete;
    TUpdate& operator=(const TUpdate&) = delete;

   private:
    TChannelList& list_;
  };

  // "channels.dat" and settings-text channel files.
  TBaseChannel* LoadChannels(const std::filesystem::path& path);
  TBaseChannel* ImportChannels(const std::filesystem::path& path);
  core::Status SaveChannels(const std::filesystem::path& path);

  // Channels read from a file are added through this: as a variant of the
  // channel before when the record says so and it is the same service.
  TBaseChannel* AddLoaded(std::unique_ptr<TBaseChannel> c, TBaseChannel*& previousMain);

 private:
  struct EPGFlagEntry {
    TChannelKey key;
    uint8_t flag;
  };

  std::vector<std::unique_ptr<TBaseChannel>> channels_;
  TSortedChanlList index_;
  mutable std::mutex snapshotMutex_;
  std::shared_ptr<const std::vector<EPGFlagEntry>> epgFlags_;
  int updates_ = 0;  // live TUpdate objects
  void Changed() {
    if (updates_ == 0) PublishEPGFlags();
  }
};

// The process-wide list, created at start-up.
TChannelList& ChannelList();

}  // namespace vantoro::channels
