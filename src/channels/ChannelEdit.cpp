/*
 * Edits a channel list through the tree that edit mode shows, addressing nodes by NodePath. Every
 * operation first looks up a node's channel pointer in the list with FindListed, so a node whose
 * channel has left the list is ignored. Drop hands over to MoveChannel, Merge or Swap; each of
 * these changes both the list and the tree and then calls Refill, which rebuilds the list in the
 * order the channel nodes appear in the tree. Rename and Delete change the list directly and keep
 * its order.
 */
#include "channels/ChannelEdit.h"

#include <algorithm>
#include <unordered_map>

#include "channels/ChannelList.h"

namespace vantoro::channels {

namespace {

using Kind = ChannelTreeNode::Kind;

// A channel object as the list holds it: a main channel and the position of
// the object among its variants (0 for the main channel itself).
struct Listed {
  TBaseChannel* main;
  size_t index;
};

std::optional<Listed> FindListed(const TChannelList& list, const TBaseChannel* c) {
  if (!c) return std::nullopt;
  // This is a linear search over every channel and variant, so each lookup costs the full size of
  // the list.
  for (size_t i = 0; i < list.Count(); ++i) {
    TBaseChannel* m = list.ChannelAt(static_cast<int>(i));
    for (size_t v = 0; v < m->SubchannelCount(); ++v)
      if (m->Subchannel(v) == c) return Listed{m, v};
  }
  return std::nullopt;
}

// The main channel a channel node shows, when it is still in the list.
TBaseChannel* ListedMain(const TChannelList& list, const ChannelTreeNode& node) {
  if (node.kind != Kind::Channel) return nullptr;
  const auto found = FindListed(list, node.channel);
  // A channel node counts only while its pointer is a main channel; if the channel has since
  // become another channel's variant, the result is null.
  return found && found->index == 0 ? found->main : nullptr;
}

template <class Fn>
void ForEachChannelNode(const std::vector<ChannelTreeNode>& nodes, const Fn& fn) {
  for (const ChannelTreeNode& n : nodes) {
    // The recursion stops at channel nodes, so the variant nodes under them are never visited.
    if (n.kind == Kind::Channel) fn(n);
    else ForEachChannelNode(n.children, fn);
  }
}

template <class Fn>
void ForEachChannelUnder(const ChannelTreeNode& node, const Fn& fn) {
  if (node.kind == Kind::Channel) fn(node);
  else ForEachChannelNode(node.children, fn);
}

NodePath ParentOf(NodePath path) {
  if (!path.empty()) path.pop_back();
  return path;
}

std::vector<ChannelTreeNode>& ChildrenOf(ChannelTree& tree, const NodePath& parent) {
  // An empty parent path stands for the tree's roots.
  return parent.empty() ? tree.roots : NodeAt(tree, parent)->children;
}

// The variant nodes under a channel node, as the channel has them now.
void RefreshChannelNode(ChannelTreeNode& node) {
  TBaseChannel* c = node.channel;
  node.text = c->Name();
  node.children.clear();
  // The loop starts at 1 because index 0 is the channel itself, which the node already shows.
  for (size_t v = 1; v < c->SubchannelCount(); ++v)
    node.children.push_back({Kind::Variant, c->Subchannel(v)->Name(), c->Subchannel(v), false, false, {}});
}

// Same as a prefix: the path of a node's ancestor (or the node itself).
bool IsPrefix(const NodePath& prefix, const NodePath& path) {
  // Example: {1,2} is a prefix of {1,2,0} and of itself, but not of {1}.
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

}  // namespace

ChannelTreeNode* NodeAt(ChannelTree& tree, const NodePath& path) {
  return const_cast<ChannelTreeNode*>(NodeAt(static_cast<const ChannelTree&>(tree), path));
}

// An out-of-range index on any level gives null; the empty path also gives null, because no node
// is reached.
const ChannelTreeNode* NodeAt(const ChannelTree& tree, const NodePath& path) {
  const std::vector<ChannelTreeNode>* level = &tree.roots;
  const ChannelTreeNode* node = nullptr;
  for (size_t i : path) {
    if (i >= level->size()) return nullptr;
    node = &(*level)[i];
    level = &node->children;
  }
  return node;
}

ChannelViewOptions EditModeOptions() {
  ChannelViewOptions o;
  o.groupMode = GroupMode::SatCategory;
  o.useAVID = true;
  return o;
}

size_t ChannelNodeCount(const ChannelTree& tree) {
  size_t count = 0;
  ForEachChannelNode(tree.roots, [&](const ChannelTreeNode&) { ++count; });
  return count;
}

bool IsListed(const TChannelList& list, const TBaseChannel* c) { return FindListed(list, c).has_value(); }

bool ChannelTreeEditor::CanRename(const NodePath& path) const {
  const ChannelTreeNode* n = NodeAt(tree_, path);
  return n && n->kind != Kind::TVRadio && n->kind != Kind::Frequency;
}

bool ChannelTreeEditor::Rename(const NodePath& path, const std::string& text) {
  if (text.empty() || !CanRename(path)) return false;
  ChannelTreeNode& node = *NodeAt(tree_, path);
  if (node.kind == Kind::Channel || node.kind == Kind::Variant) {
    // A channel or variant that is no longer in the list is refused, and the node's text stays as
    // it was.
    if (!FindListed(list_, node.channel)) return false;
    node.channel->SetName(text);
    list_.Modified = true;
  } else {
    // Top and category nodes pass the text to every listed main channel beneath them, and SetRoot
    // and SetCategory carry it on to the variants.
    ForEachChannelUnder(node, [&](const ChannelTreeNode& n) {
      TBaseChannel* c = ListedMain(list_, n);
      if (!c) return;
      if (node.kind == Kind::Top) c->SetRoot(text);
      else c->SetCategory(text);
      list_.Modified = true;
    });
  }
  node.text = text;
  return true;
}

bool ChannelTreeEditor::NeedsConfirmation(const NodePath& path) const {
  const ChannelTreeNode* n = NodeAt(tree_, path);
  return n && !n->children.empty();
}

bool ChannelTreeEditor::Delete(const NodePath& path) {
  ChannelTreeNode* node = NodeAt(tree_, path);
  if (!node) return false;
  if (node->kind == Kind::Variant) {
    const auto found = FindListed(list_, node->channel);
    // A variant node is deleted only while its channel is still a variant (index above 0) of a
    // listed main channel.
    if (!found || found->index == 0) return false;
    found->main->RemoveSubchannel(found->index);
    list_.Modified = true;
  } else {
    // All the deletions below run while a single TUpdate on the list is alive.
    TChannelList::TUpdate update(list_);
    ForEachChannelUnder(*node, [&](const ChannelTreeNode& n) {
      if (TBaseChannel* c = ListedMain(list_, n)) list_.DeleteChannel(c);
    });
  }
  auto& siblings = ChildrenOf(tree_, ParentOf(path));
  // The node leaves the tree even when some channels under it were no longer listed.
  siblings.erase(siblings.begin() + static_cast<ptrdiff_t>(path.back()));
  return true;
}

bool ChannelTreeEditor::CanDrag(const NodePath& path) const {
  const ChannelTreeNode* n = NodeAt(tree_, path);
  return n && (n->kind == Kind::Channel || n->kind == Kind::Variant);
}

DropResult ChannelTreeEditor::Drop(const NodePath& source, const NodePath& target, std::optional<size_t> row) {
  const ChannelTreeNode* s = NodeAt(tree_, source);
  const ChannelTreeNode* t = NodeAt(tree_, target);
  // IsPrefix refuses a drop onto the source itself or onto one of its descendants.
  if (!s || !t || IsPrefix(source, target) || !CanDrag(source)) return DropResult::None;
  if (row) {
    if (t->kind == Kind::Category) {
      // Only main channels can be placed between a category's children; a row equal to the child
      // count appends at the end.
      if (s->kind != Kind::Channel || *row > t->children.size()) return DropResult::None;
      return MoveChannel(source, target, *row);
    }
    // Between other nodes the drop counts as one on the node below.
    if (*row >= t->children.size()) return DropResult::None;
    NodePath below = target;
    below.push_back(*row);
    // Example: a drop on target {0,0} at row 2 is handled as a drop on node {0,0,2}.
    return Drop(source, below);
  }
  // A dragged variant can only swap within its own channel, and Swap refuses every other target.
  if (s->kind == Kind::Variant) return Swap(source, target);
  if (t->kind == Kind::Category) return MoveChannel(source, target, t->children.size());
  // A drop on a variant acts as a drop on the channel that holds it.
  if (t->kind == Kind::Variant) return Drop(source, ParentOf(target));
  if (t->kind != Kind::Channel) return DropResult::None;

  const TBaseChannel* from = ListedMain(list_, *s);
  const TBaseChannel* onto = ListedMain(list_, *t);
  if (!from || !onto) return DropResult::None;
  // A merge needs the same service and an APID the target lacks; otherwise the channel moves in
  // front of the target, in the target's category.
  if (SameService(onto->Rec, from->Rec) && onto->IndexOfAPID(from->Rec.APID) < 0) return Merge(source, target);
  const NodePath category = ParentOf(target);
  const ChannelTreeNode* c = NodeAt(tree_, category);
  if (!c || c->kind != Kind::Category) return DropResult::None;
  // target.back() is the target channel's row, so the moved channel is inserted just before it.
  return MoveChannel(source, category, target.back());
}

DropResult ChannelTreeEditor::MoveChannel(const NodePath& source, const NodePath& category, size_t row) {
  TBaseChannel* c = ListedMain(list_, *NodeAt(tree_, source));
  if (!c || category.empty()) return DropResult::None;
  c->SetCategory(NodeAt(tree_, category)->text);
  // The root is set only when the top-level node above the category is a Top node.
  if (const ChannelTreeNode& top = tree_.roots[category.front()]; top.kind == Kind::Top) c->SetRoot(top.text);

  // Take the node out, then find the insert position again: taking it out
  // shifts its later siblings (and the category, when it is one of them).
  auto& from = ChildrenOf(tree_, ParentOf(source));
  ChannelTreeNode moving = std::move(from[source.back()]);
  from.erase(from.begin() + static_cast<ptrdiff_t>(source.back()));
  NodePath to = category;
  const NodePath sourceParent = ParentOf(source);
  // Example: with source {0,2} and category {0,5,1}, removing child 2 of {0} shifts the category's
  // ancestor from index 5 to 4, so the path becomes {0,4,1}.
  if (to.size() > sourceParent.size() && IsPrefix(sourceParent, to) && to[sourceParent.size()] > source.back())
    --to[sourceParent.size()];
  // Example: moving row 1 to before row 4 of the same category inserts at 3, where the old row 4
  // now sits.
  if (to == sourceParent && row > source.back()) --row;
  auto& into = NodeAt(tree_, to)->children;
  // The row is clamped to the child count, so a row that is too large appends at the end.
  into.insert(into.begin() + static_cast<ptrdiff_t>(std::min(row, into.size())), std::move(moving));
  Refill();
  return DropResult::Moved;
}

DropResult ChannelTreeEditor::Merge(const NodePath& source, const NodePath& target) {
  TBaseChannel* from = ListedMain(list_, *NodeAt(tree_, source));
  TBaseChannel* onto = ListedMain(list_, *NodeAt(tree_, target));
  std::unique_ptr<TBaseChannel> owned = list_.RemoveChannel(from);
  // Its variants come along as variants of their own.
  std::vector<std::unique_ptr<TBaseChannel>> variants;
  while (owned->SubchannelCount() > 1) variants.push_back(owned->DetachSubchannel(1));
  // The variants were detached so that each one reaches AddSubchannel on its own. The source's
  // APID was checked as new, so the source becomes a new variant, while a variant whose APID the
  // target already has updates that existing entry.
  onto->AddSubchannel(std::move(owned));
  for (auto& v : variants) onto->AddSubchannel(std::move(v));
  RefreshChannelNode(*NodeAt(tree_, target));

  auto& siblings = ChildrenOf(tree_, ParentOf(source));
  // The target node is refreshed before the source node is erased, because erasing an earlier
  // sibling would shift the target's path.
  siblings.erase(siblings.begin() + static_cast<ptrdiff_t>(source.back()));
  Refill();
  return DropResult::Merged;
}

DropResult ChannelTreeEditor::Swap(const NodePath& source, const NodePath& target) {
  const NodePath channelPath = ParentOf(source);
  const ChannelTreeNode* t = NodeAt(tree_, target);
  // The target has to be the channel node that holds the source, or another variant node under
  // that channel.
  if (target != channelPath && !(t->kind == Kind::Variant && ParentOf(target) == channelPath)) return DropResult::None;
  const auto a = FindListed(list_, NodeAt(tree_, source)->channel);
  const auto b = FindListed(list_, t->channel);
  if (!a || !b || a->main != b->main || a->index == b->index) return DropResult::None;
  // SwapSubchannels exchanges contents, not objects, so the node's children are rebuilt from the
  // same channel.
  a->main->SwapSubchannels(a->index, b->index);
  RefreshChannelNode(*NodeAt(tree_, channelPath));
  Refill();
  return DropResult::Swapped;
}

void ChannelTreeEditor::Refill() {
  TChannelList::TUpdate update(list_);
  // byObject maps each channel to its slot in all. A slot emptied by an earlier move is skipped,
  // so a channel shown twice is added only once.
  std::vector<std::unique_ptr<TBaseChannel>> all = list_.TakeAll();
  std::unordered_map<const TBaseChannel*, std::unique_ptr<TBaseChannel>*> byObject;
  for (auto& c : all) byObject[c.get()] = &c;
  ForEachChannelNode(tree_.roots, [&](const ChannelTreeNode& n) {
    auto it = byObject.find(n.channel);
    if (it != byObject.end() && *it->second) list_.AddChannel(std::move(*it->second));
  });
  // Channels the tree does not show (none, unless the list changed beneath
  // the view) keep their order behind the others.
  for (auto& c : all)
    if (c) list_.AddChannel(std::move(c));
  list_.Modified = true;
}

std::optional<NodePath> ChannelTreeEditor::AddCategory(const NodePath& at, const std::string& base) {
  const ChannelTreeNode* node = NodeAt(tree_, at);
  if (!node) return std::nullopt;
  NodePath parent = at;
  switch (node->kind) {
    case Kind::Top:
      // A Top node that holds TV and Radio nodes gets the new category under the first of them.
      if (!node->children.empty() && node->children.front().kind == Kind::TVRadio) parent.push_back(0);
      break;
    case Kind::TVRadio: break;
    case Kind::Category: parent = ParentOf(at); break;
    case Kind::Channel: parent = ParentOf(ParentOf(at)); break;
    case Kind::Variant: parent = ParentOf(ParentOf(ParentOf(at))); break;
    case Kind::Frequency: return std::nullopt;
  }
  const ChannelTreeNode* p = NodeAt(tree_, parent);
  // Categories are added only directly below a Top or TVRadio node.
  if (!p || (p->kind != Kind::Top && p->kind != Kind::TVRadio)) return std::nullopt;

  auto& children = NodeAt(tree_, parent)->children;
  std::string name = base;
  // Example: if "New" and "New 2" are taken, the loop tries both and settles on "New 3"; n starts
  // at 2, so the first suffix is " 2".
  for (int n = 2;; ++n) {
    bool taken = false;
    for (const auto& c : children) taken |= c.text == name;
    if (!taken) break;
    name = base + " " + std::to_string(n);
  }
  children.push_back({Kind::Category, name, nullptr, false, false, {}});
  parent.push_back(children.size() - 1);
  return parent;
}

}  // namespace vantoro::channels
