/*
 * Tests BuildChannelTree over the five sample channels. Each test sets ChannelViewOptions, builds
 * the tree and compares it with the expected layout, rendered as indented text. Rendering adds two
 * spaces per level and marks bold nodes with a trailing asterisk, so a channel's AC3 variant shows
 * one level below it. The tests cover grouping, sorting, channel numbers, filters, search, the
 * status line and favourites in turn.
 */
#include "channels/ChannelTree.h"

#include <gtest/gtest.h>

#include "SampleChannels.h"
#include "channels/ChannelList.h"

namespace {

using namespace vantoro::channels;

// Renders the tree as indented lines, which is what the view shows.
void Render(const std::vector<ChannelTreeNode>& nodes, int depth, std::string& out) {
  // Walks depth first, so each node's subtree comes straight after its own line; a childless node
  // adds one line only.
  for (const auto& n : nodes) {
    out += std::string(depth * 2, ' ') + n.text + (n.bold ? " *" : "") + "\n";
    Render(n.children, depth + 1, out);
  }
}

std::string Render(const ChannelTree& t) {
  std::string out;
  Render(t.roots, 0, out);
  return out;
}

class ChannelTreeTest : public ::testing::Test {
 protected:
  // Each test gets a fresh list filled in the same order, and the unsorted expectations rely on
  // that order.
  ChannelTreeTest() { vantoro::test::AddSampleChannels(list); }
  TChannelList list;
};

TEST_F(ChannelTreeTest, GroupModes) {
  ChannelViewOptions o;
  EXPECT_EQ(Render(BuildChannelTree(list, o)),
            "Astra 19.2E\n  TV\n    ZDFvision\n      ZDF\n    ARD\n      Das Erste\n        Das Erste AC3\n"
            "    Sky\n      Sky\n  Radio\n    ARD\n      Bayern 3\nKabel\n  TV\n    Kabel\n      arte\n");
  // The default layout is root, then TV or Radio, then category; the next layout has no TV/Radio
  // level and groups by frequency text, while the cable root shows the bare frequency.
  o.useAVID = false;
  o.groupMode = GroupMode::SatFrequency;
  EXPECT_EQ(Render(BuildChannelTree(list, o)),
            "Astra 19.2E\n  11836 H\n    ZDF\n    Das Erste\n      Das Erste AC3\n    Bayern 3\n  12031 H\n    Sky\n"
            "Kabel\n  346\n    arte\n");
  o.groupMode = GroupMode::Category;
  o.sortCategories = true;
  o.sortChannels = true;
  EXPECT_EQ(Render(BuildChannelTree(list, o)),
            "ARD\n  Bayern 3\n  Das Erste\n    Das Erste AC3\nKabel\n  arte\nSky\n  Sky\nZDFvision\n  ZDF\n");
  o.groupMode = GroupMode::None;
  o.showChannelNr = true;
  o.sortChannels = false;
  // Without grouping, showChannelNr puts the list index in brackets before each top-level channel;
  // the variant below Das Erste gets no number.
  EXPECT_EQ(Render(BuildChannelTree(list, o)),
            "[0]  ZDF\n[1]  Das Erste\n  Das Erste AC3\n[2]  Bayern 3\n[3]  Sky\n[4]  arte\n");
}

TEST_F(ChannelTreeTest, FiltersSearchAndStatus) {
  struct Case {
    TFilterTypes filters;
    const char* search;
    const char* expected;
    const char* status;
  } cases[] = {
      {0, "", "ZDF\nDas Erste\n  Das Erste AC3\nBayern 3\nSky\narte\n", "5 channel(s)"},
      {ftTV, "", "Bayern 3\n", "1 channel(s)  filtered (T)"},
      {ftRadio, "", "ZDF\nDas Erste\n  Das Erste AC3\nSky\narte\n", "4 channel(s)  filtered (R)"},
      {ftFTA, "", "Sky\n", "1 channel(s)  filtered (F)"},
      {ftEncrypted | ftAC3, "", "Das Erste\n  Das Erste AC3\n", "1 channel(s)  filtered (EA)"},
      {ftCanTune, "", "ZDF\nDas Erste\n  Das Erste AC3\nBayern 3\nSky\narte\n", "5 channel(s)  filtered (C)"},
      {0, "erste", "Das Erste\n  Das Erste AC3\n", "1 channel(s)"},
  };
  // The status counts top-level channels only, so the AC3 variant never adds to it, and it names
  // the active filters by letter, as in EA for ftEncrypted | ftAC3.
  for (const auto& c : cases) {
    ChannelViewOptions o;
    o.groupMode = GroupMode::None;
    o.filters = c.filters;
    o.search = c.search;
    const ChannelTree t = BuildChannelTree(list, o);
    EXPECT_EQ(Render(t), c.expected) << int(c.filters) << c.search;
    EXPECT_EQ(t.status, c.status);
  }
  // A search lists matches flat, whatever the group mode.
  ChannelViewOptions o;
  o.search = "ZDF";
  EXPECT_EQ(Render(BuildChannelTree(list, o)), "ZDF\n");
}

TEST_F(ChannelTreeTest, FavouritesAreBoldUnlessFiltered) {
  // Only Sky counts as a favourite: it is bold in the full list, but under ftFavorite it stands
  // alone and is not marked.
  auto favourite = [](const TBaseChannel& c) { return c.Name() == "Sky"; };
  ChannelViewOptions o;
  o.groupMode = GroupMode::None;
  EXPECT_EQ(Render(BuildChannelTree(list, o, favourite)),
            "ZDF\nDas Erste\n  Das Erste AC3\nBayern 3\nSky *\narte\n");
  o.filters = ftFavorite;
  EXPECT_EQ(Render(BuildChannelTree(list, o, favourite)), "Sky\n");
}

TEST(ChannelTreeText, UpperCaseForSearch) {
  // The input mixes ASCII with escaped multi-byte sequences, and each must come out as the
  // expected bytes.
  EXPECT_EQ(UpperCaseText("m\xC3\xBCnchen \xC5\x82\xC3\xB3" "d\xC5\xBA"), "M\xC3\x9CNCHEN \xC5\x81\xC3\x93" "D\xC5\xB9");
}

}  // namespace
