#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantoro::channels {

class TBaseChannel;

// One line of the "Channel Info" window: a label and a text, or a check box.
struct ChannelInfoField {
  std::string label;
  std::string text;             // empty where the record names no entry
  std::string unit;             // shown after the text ("MHz", "KHz")
  std::optional<bool> checked;  // set for check boxes
};

// The lines the "Channel Info" window shows for a channel, in its order;
// lines that do not apply to the channel's tuner type are left out.
std::vector<ChannelInfoField> ChannelInfoFields(const TBaseChannel& c);

}  // namespace vantoro::channels
