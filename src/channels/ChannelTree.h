#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vantoro::channels {

class TBaseChannel;
class TChannelList;

// Channel-list filters; the letters in the status line follow this order.
enum TFilterType : uint8_t {
  ftTV = 1 << 0,         // hides channels with video
  ftRadio = 1 << 1,      // hides channels without video
  ftFTA = 1 << 2,        // hides unencrypted channels
  ftEncrypted = 1 << 3,  // hides encrypted channels
  ftAC3 = 1 << 4,        // only channels with an AC3 variant
  ftFavorite = 1 << 5,   // only favourites
  ftCanTune = 1 << 6,    // stored, not applied
};
using TFilterTypes = uint8_t;

enum class GroupMode { None = 0, Category = 1, SatCategory = 2, SatFrequency = 3 };

struct ChannelViewOptions {
  GroupMode groupMode = GroupMode::SatCategory;
  bool useAVID = true;  // "TV" and "Radio" nodes under each root
  bool showChannelNr = false;
  bool sortChannels = false;
  bool sortCategories = false;
  TFilterTypes filters = 0;
  std::string search;
};

// One node of the channel tree the desktop shell shows.
struct ChannelTreeNode {
  enum class Kind { Top, TVRadio, Category, Frequency, Channel, Variant };
  Kind kind = Kind::Top;
  std::string text;
  TBaseChannel* channel = nullptr;  // Channel and Variant nodes
  bool bold = false;                // a favourite, when no filter is active
  bool blue = false;                // a second-generation channel
  std::vector<ChannelTreeNode> children;
  // The second column: number of children.
  size_t ChildCount() const { return children.size(); }
};

struct ChannelTree {
  std::vector<ChannelTreeNode> roots;
  size_t channelCount = 0;  // channels listed
  std::string status;       // "%d channel(s)  filtered (TR)"
};

using FavouriteTest = std::function<bool(const TBaseChannel&)>;

// Builds the tree from the list with the view's options, as the view does
// on every change.
ChannelTree BuildChannelTree(const TChannelList& list, const ChannelViewOptions& options,
                             const FavouriteTest& isFavourite = {});
std::string ChannelListStatus(size_t count, TFilterTypes filters);
// Upper case for the search, for the letters Latin scripts use.
std::string UpperCaseText(std::string_view s);

}  // namespace vantoro::channels
