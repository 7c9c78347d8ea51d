/*
 * Turns the channel list into the display tree. Each channel that passes the search text and
 * filter bits becomes a node, with its variants as children, placed under group nodes chosen by
 * the grouping mode. ChildNamed creates group nodes on demand in first-seen order, and SortKind
 * then sorts selected kinds at every level. Search and sorting compare text through UpperCaseText,
 * which folds ASCII, Latin-1 and Latin Extended-A letters. The status line counts the channels
 * shown and lists the active filters as letters.
 */
#include "channels/ChannelTree.h"

#include <algorithm>
#include <cstdio>

#include "channels/ChannelList.h"
#include "core/Text.h"
#include "core/Utf8.h"

namespace vantoro::channels {

namespace {

// Each set bit removes channels: ftTV removes those with video, ftRadio those without, ftFTA
// unencrypted ones, ftEncrypted encrypted ones, and ftAC3 those with no AC3 variant.
bool Passes(const TBaseChannel& c, TFilterTypes f, const FavouriteTest& isFavourite) {
  const bool video = c.Rec.Flags & kFlagHasVideo;
  const bool encrypted = c.Rec.Flags & kFlagEncrypted;
  if ((f & ftTV) && video) return false;
  if ((f & ftRadio) && !video) return false;
  if ((f & ftFTA) && !encrypted) return false;
  if ((f & ftEncrypted) && encrypted) return false;
  if ((f & ftAC3) && !c.HasAC3Variant()) return false;
  // With the favourite filter on and no test supplied, every channel is removed.
  if ((f & ftFavorite) && !(isFavourite && isFavourite(c))) return false;
  return true;
}

ChannelTreeNode& ChildNamed(std::vector<ChannelTreeNode>& nodes, ChannelTreeNode::Kind kind, const std::string& text) {
  for (auto& n : nodes)
    if (n.kind == kind && n.text == text) return n;
  // A missing group is appended, so groups keep the order in which their first channel was met
  // until SortKind reorders them.
  nodes.push_back({kind, text, nullptr, false, false, {}});
  return nodes.back();
}

bool TextLess(const ChannelTreeNode& a, const ChannelTreeNode& b) {
  return UpperCaseText(a.text) < UpperCaseText(b.text);
}

// A level is sorted only when its first node is of the requested kind; the recursion still visits
// every level below.
void SortKind(std::vector<ChannelTreeNode>& nodes, ChannelTreeNode::Kind kind, bool sort) {
  if (sort) {
    // Only nodes of the sorted kind move; they are all of one kind in a level.
    if (!nodes.empty() && nodes.front().kind == kind) std::stable_sort(nodes.begin(), nodes.end(), TextLess);
  }
  for (auto& n : nodes) SortKind(n.children, kind, sort);
}

}  // namespace

std::string UpperCaseText(std::string_view s) {
  std::string out;
  size_t pos = 0;
  while (pos < s.size()) {
    char32_t c = core::NextCodePoint(s, pos);
    // For example, 'é' (0xE9) becomes 'É' (0xC9), 0xF7 is skipped because it is not a letter, and
    // 'ÿ' (0xFF) maps outside Latin-1 to 0x178.
    if (c >= 'a' && c <= 'z') c -= 32;
    else if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) c -= 32;
    else if (c == 0xFF) c = 0x178;
    // Latin Extended-A pairs upper and lower case as even/odd, except in the
    // two runs where the order flips.
    else if (((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) && (c & 1)) c -= 1;
    else if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) && !(c & 1)) c -= 1;
    core::AppendUtf8(out, c);
  }
  return out;
}

std::string ChannelListStatus(size_t count, TFilterTypes filters) {
  std::string status = std::to_string(count) + " channel(s)";
  if (filters == 0) return status;
  // For example, filters ftTV|ftAC3 with 12 channels give "12 channel(s)  filtered (TA)".
  static constexpr std::pair<TFilterType, char> kLetters[] = {
      {ftTV, 'T'}, {ftRadio, 'R'}, {ftFTA, 'F'}, {ftEncrypted, 'E'}, {ftAC3, 'A'}, {ftFavorite, 'V'}, {ftCanTune, 'C'}};
  status += "  filtered (";
  for (const auto& [bit, letter] : kLetters)
    if (filters & bit) status += letter;
  return status + ")";
}

ChannelTree BuildChannelTree(const TChannelList& list, const ChannelViewOptions& o, const FavouriteTest& isFavourite) {
  ChannelTree tree;
  const std::string search = UpperCaseText(o.search);
  // A search shows matches as a flat list, with no group nodes.
  const bool flat = !search.empty() || o.groupMode == GroupMode::None;
  for (size_t i = 0; i < list.Count(); ++i) {
    TBaseChannel* c = list.ChannelAt(static_cast<int>(i));
    // Only the upper-cased name is searched, so the channel-number prefix added below never
    // matches.
    if (!search.empty() && UpperCaseText(c->Name()).find(search) == std::string::npos) continue;
    if (!Passes(*c, o.filters, isFavourite)) continue;
    ++tree.channelCount;

    ChannelTreeNode node{ChannelTreeNode::Kind::Channel, c->Name(), c, false, IsSecondGeneration(c->Rec), {}};
    if (o.showChannelNr) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "[%d]  ", c->Index);
      node.text = buf + c->Name();
    }
    // Favourites are shown in bold only when no filter is active.
    node.bold = o.filters == 0 && isFavourite && isFavourite(*c);
    for (size_t v = 1; v < c->SubchannelCount(); ++v)
      node.children.push_back({ChannelTreeNode::Kind::Variant, c->Subchannel(v)->Name(), c->Subchannel(v), false, false, {}});

    // level moves down through the group path for this channel: Root, then TV/Radio if useAVID is
    // set, then Category or Frequency.
    std::vector<ChannelTreeNode>* level = &tree.roots;
    if (!flat) {
      if (o.groupMode == GroupMode::Category) {
        level = &ChildNamed(*level, ChannelTreeNode::Kind::Category, c->Category()).children;
      } else {
        level = &ChildNamed(*level, ChannelTreeNode::Kind::Top, c->Root()).children;
        if (o.useAVID)
          level = &ChildNamed(*level, ChannelTreeNode::Kind::TVRadio, (c->Rec.Flags & kFlagHasVideo) ? "TV" : "Radio").children;
        if (o.groupMode == GroupMode::SatCategory)
          level = &ChildNamed(*level, ChannelTreeNode::Kind::Category, c->Category()).children;
        else
          level = &ChildNamed(*level, ChannelTreeNode::Kind::Frequency, FrequencyText(c->Rec)).children;
      }
    }
    level->push_back(std::move(node));
  }
  // Channels are sorted within every level they lead; categories are sorted only in the category
  // modes, and frequency groups only in SatFrequency mode.
  SortKind(tree.roots, ChannelTreeNode::Kind::Channel, o.sortChannels);
  SortKind(tree.roots, ChannelTreeNode::Kind::Category,
           o.sortCategories && (o.groupMode == GroupMode::Category || o.groupMode == GroupMode::SatCategory));
  SortKind(tree.roots, ChannelTreeNode::Kind::Frequency, o.groupMode == GroupMode::SatFrequency);
  tree.status = ChannelListStatus(tree.channelCount, o.filters);
  return tree;
}

}  // namespace vantoro::channels
