#pragma once

#include <memory>
#include <string>
#include <vector>

#include "epg/DateTime.h"

namespace vantoro::epg {

// One cell of the on-screen guide.
struct TEPGEvent {
  TDateTime start = 0;
  TDateTime duration = 0;
  std::string text;
};

// One row of the on-screen guide: a channel and its events in start order.
class TEPGChannel {
 public:
  explicit TEPGChannel(std::string name) : name_(std::move(name)) {}

  const std::string& Name() const { return name_; }
  size_t Count() const { return events_.size(); }
  const TEPGEvent& Event(size_t i) const { return events_.at(i); }

  // Appends an event; a previous event that runs into it is shortened to end
  // where it starts, so cells never overlap.
  void Append(TEPGEvent e);
  // Index of the first event that ends after t, or −1.
  int EventAt(TDateTime t) const;

 private:
  std::string name_;
  std::vector<TEPGEvent> events_;
};

// The on-screen guide's rows. Built and read on the user-interface thread.
class TEPGData {
 public:
  TEPGChannel& AddChannel(std::string name);
  size_t Count() const { return channels_.size(); }
  const TEPGChannel& Channel(size_t i) const { return *channels_.at(i); }
  void Clear() { channels_.clear(); }

 private:
  std::vector<std::unique_ptr<TEPGChannel>> channels_;
};

}  // namespace vantoro::epg
