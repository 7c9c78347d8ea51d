#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "channels/ChannelTree.h"

namespace vantoro::channels {

class TBaseChannel;
class TChannelList;

// Where a node sits in a ChannelTree: its child index on every level, from
// the roots down.
using NodePath = std::vector<size_t>;

// Null when the path leads nowhere.
ChannelTreeNode* NodeAt(ChannelTree& tree, const NodePath& path);
const ChannelTreeNode* NodeAt(const ChannelTree& tree, const NodePath& path);

// The view's settings while the list is edited: by satellite and category
// with TV and Radio nodes, nothing searched, filtered or sorted. Names show
// without channel numbers, as they are what is renamed and every move
// renumbers the channels.
ChannelViewOptions EditModeOptions();

// Number of channel nodes in the tree (the channels it lists).
size_t ChannelNodeCount(const ChannelTree& tree);

// Whether the channel (a main channel or a variant) is still in the list, so
// that a node built before the list changed may use it.
bool IsListed(const TChannelList& list, const TBaseChannel* c);

enum class DropResult { None, Moved, Merged, Swapped };

// Edits the channel list through the tree its view shows in edit mode
// (built with EditModeOptions). Every operation changes the list and the tree
// together and sets the list's Modified, so that the edit reaches the channel
// file. A node whose channel has left the list meanwhile is left alone.
class ChannelTreeEditor {
 public:
  ChannelTreeEditor(TChannelList& list, ChannelTree& tree) : list_(list), tree_(tree) {}

  // Top, category, channel and variant nodes; not the TV and Radio nodes.
  bool CanRename(const NodePath& path) const;
  // A top node renames the Root of every channel under it, a category node
  // sets their Category, a channel or variant node its Name. An empty text
  // is refused.
  bool Rename(const NodePath& path, const std::string& text);

  // A node with children is deleted only after the user agreed.
  bool NeedsConfirmation(const NodePath& path) const;
  // Deletes every channel under the node, or the variant it shows.
  bool Delete(const NodePath& path);

  // Channels and variants can be dragged.
  bool CanDrag(const NodePath& path) const;
  // Drops the source node on the target node, or with a row between the
  // target's children before that row:
  // - a channel on a category (or between a category's channels) moves
  //   there, taking the category's Category and Root;
  // - a channel on another channel of the same service whose audio PID that
  //   channel lacks becomes its variant (with its own variants) and leaves
  //   the list; on any other channel it moves before it;
  // - a variant on its channel or on a sibling variant swaps places with it.
  // After a drop the list holds the channels in tree order, renumbered.
  DropResult Drop(const NodePath& source, const NodePath& target, std::optional<size_t> row = std::nullopt);

  // Adds an empty category node named base (made unique among its siblings)
  // beside or under the node at path; the path of the new node.
  std::optional<NodePath> AddCategory(const NodePath& at, const std::string& base);

 private:
  DropResult MoveChannel(const NodePath& source, const NodePath& category, size_t row);
  DropResult Merge(const NodePath& source, const NodePath& target);
  DropResult Swap(const NodePath& source, const NodePath& target);
  // Empties the list and adds its channels again in tree order.
  void Refill();

  TChannelList& list_;
  ChannelTree& tree_;
};

}  // namespace vantoro::channels
