// Editing the channel list through the edit mode's tree: every edit changes
// the list, marks it modified and is in "channels.dat" after a save and a
// reload.

#include "channels/ChannelEdit.h"

#include <gtest/gtest.h>

#include <functional>

#include "SampleChannels.h"
#include "channels/ChannelList.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro::channels;
using vantoro::test::Channel;
using vantoro::test::SatRecord;
using vantoro::test::TempDir;

// The list as the file holds it: a line a channel, "name APID category@root"
// and its variants in brackets.
std::string Render(const TChannelList& list) {
  std::string out;
  for (size_t i = 0; i < list.Count(); ++i) {
    const TBaseChannel* c = list.ChannelAt(static_cast<int>(i));
    out += c->Name() + " " + std::to_string(c->Rec.APID) + " " + c->Category() + "@" + c->Root();
    for (size_t v = 1; v < c->SubchannelCount(); ++v)
      out += " [" + c->Subchannel(v)->Name() + " " + std::to_string(c->Subchannel(v)->Rec.APID) + "]";
    out += "\n";
  }
  return out;
}

// The path of the node reached by these texts from the top.
NodePath PathTo(const ChannelTree& tree, const std::vector<std::string>& texts) {
  NodePath path;
  const std::vector<ChannelTreeNode>* level = &tree.roots;
  for (const std::string& text : texts) {
    size_t i = 0;
    while (i < level->size() && (*level)[i].text != text) ++i;
    if (i == level->size()) ADD_FAILURE() << "no node " << text;
    path.push_back(i);
    level = i < level->size() ? &(*level)[i].children : level;
  }
  return path;
}

const std::string kAstra = "Astra 19.2E";

// The sample channels and two more of Das Erste's service. The edit mode's
// tree shows them in another order:
//   Astra 19.2E / TV / ZDFvision: ZDF; ARD: Das Erste (+ Das Erste AC3); Sky: Sky;
//                      Extra: Das Erste eng, Das Erste copy
//               / Radio / ARD: Bayern 3
//   Kabel / TV / Kabel: arte
const std::string kInitial =
    "ZDF 102 ZDFvision@Astra 19.2E\n"
    "Das Erste 102 ARD@Astra 19.2E [Das Erste AC3 104]\n"
    "Bayern 3 200 ARD@Astra 19.2E\n"
    "Sky 102 Sky@Astra 19.2E\n"
    "arte 102 Kabel@Kabel\n"
    "Das Erste eng 106 Extra@Astra 19.2E\n"
    "Das Erste copy 104 Extra@Astra 19.2E\n";

class ChannelEditTest : public ::testing::Test {
 protected:
  ChannelEditTest() {
    TChannelList made;
    vantoro::test::AddSampleChannels(made);
    made.AddChannel(Channel(SatRecord(2, 106), "Das Erste eng", "Extra"));
    made.AddChannel(Channel(SatRecord(2, 104), "Das Erste copy", "Extra"));
    made.Modified = true;
    EXPECT_TRUE(made.SaveChannels(file));
    std::filesystem::copy_file(file, original);

    list.LoadChannels(file);
    EXPECT_EQ(Render(list), kInitial);
    tree = BuildChannelTree(list, EditModeOptions());
  }

  // What a restart finds in "channels.dat" after the list was saved.
  std::string SavedAndReloaded() {
    EXPECT_TRUE(list.SaveChannels(file));
    TChannelList reloaded;
    reloaded.LoadChannels(file);
    return Render(reloaded);
  }

  TempDir dir;
  const std::filesystem::path file = dir / "channels.dat";
  const std::filesystem::path original = dir / "original.dat";
  TChannelList list;
  ChannelTree tree;
};

struct EditCase {
  const char* name;
  std::function<bool(ChannelTreeEditor&, const ChannelTree&)> edit;
  const char* expected;  // the reloaded list
};

TEST_F(ChannelEditTest, EditsReachTheChannelFile) {
  const EditCase cases[] = {
      {"rename a channel",
       [](ChannelTreeEditor& e, const ChannelTree& t) {
         return e.Rename(PathTo(t, {kAstra, "TV", "ZDFvision", "ZDF"}), "ZDF HD");
       },
       "ZDF HD 102 ZDFvision@Astra 19.2E\n"
       "Das Erste 102 ARD@Astra 19.2E [Das Erste AC3 104]\n"
       "Bayern 3 200 ARD@Astra 19.2E\n"
       "Sky 102 Sky@Astra 19.2E\n"
       "arte 102 Kabel@Kabel\n"
       "Das Erste eng 106 Extra@Astra 19.2E\n"
       "Das Erste copy 104 Extra@Astra 19.2E\n"},
      {"rename a variant",
       [](ChannelTreeEditor& e, const ChannelTree& t) {
         return e.Rename(PathTo(t, {kAstra, "TV", "ARD", "Das Erste", "Das Erste AC3"}), "Das Erste DD");
       },
       "ZDF 102 ZDFvision@Astra 19.2E\n"
       "Das Erste 102 ARD@Astra 19.2E [Das Erste DD 104]\n"
       "Bayern 3 200 ARD@Astra 19.2E\n"
       "Sky 102 Sky@Astra 19.2E\n"
       "arte 102 Kabel@Kabel\n"
       "Das Erste eng 106 Extra@Astra 19.2E\n"
       "Das Erste copy 104 Extra@Astra 19.2E\n"},
      // Only the TV channels under the node: the radio ones of ARD keep theirs.
      {"rename a category",
       [](ChannelTreeEditor& e, const ChannelTree& t) {
         return e.Rename(PathTo(t, {kAstra, "TV", "ARD"}), "ARD HD");
       },
       "ZDF 102 ZDFvision@Astra 19.2E\n"
       "Das Erste 102 ARD HD@Astra 19.2E [Das Erste AC3 104]\n"
       "Bayern 3 200 ARD@Astra 19.2E\n"
       "Sky 102 Sky@Astra 19.2E\n"
       "arte 102 Kabel@Kabel\n"
       "Das Erste eng 106 Extra@Astra 19.2E\n"
       "Das Erste copy 104 Extra@Astra 19.2E\n"},
      {"rename a top node",
       [](ChannelTreeEditor& e, const ChannelTree& t) { return e.Rename(PathTo(t, {kAstra}), "Astra 1"); },
       "ZDF 102 ZDFvision@Astra 1\n"
       "Das Erste 102 ARD@Astra 1 [Das Erste AC3 104]\n"
       "Bayern 3 200 ARD@Astra 1\n"
       "Sky 102 Sky@Astra 1\n"
       "arte 102 Kabel@Kabel\n"
       "Das Erste eng 106 Extra@Astra 1\n"
       "Das Erste copy 104 Extra@Astra 1\n"},
      {"delete a channel",
       [](ChannelTreeEditor& e, const ChannelTree& t) { return e.Delete(PathTo(t, {kAstra, "TV", "Sky", "Sky"})); },
       "ZDF 102 ZDFvision@Astra 19.2E\n"
       "Das Erste 102 ARD@Astra 19.2E [Das Erste AC3 104]\n"
       "Bayern 3 200 ARD@Astra 19.2E\n"
       "arte 102 Kabel@Kabel\n"
       "Das Erste eng 106 Extra@Astra 19.2E\n"
       "Das Erste copy 104 Extra@Astra 19.2E\n"},
      {"delete a variant",
       [](ChannelTreeEditor& e, const ChannelTree& t) {
         return e.Delete(PathTo(t, {kAstra, "TV", "ARD", "Das Erste", "Das Erste AC3"}));
       },
       "ZDF 102 ZDFvision@Astra 19.2E\n"
       "Das Erste 102 ARD@Astra 19.2E\n"
       "Bayern 3 200 ARD@Astra 19.2E\n"
       "Sky 102 Sky@Astra 19.2E\n"
       "arte 102 Kabel@Kabel\n"
       "Das Erste eng 106 Extra@Astra 19.2E\n"
       "Das Erste copy 104 Extra@Astra 19.2E\n"},
      {"delete a category",
       [](ChannelTreeEditor& e, const ChannelTree& t) { return e.Delete(PathTo(t, {kAstra, "TV", "Extra"})); },
       "ZDF 102 ZDFvision@Astra 19.2E\n"
       "Das Erste 102 ARD@Astra 19.2E [Das Erste AC3 104]\n"
       "Bayern 3 200 ARD@Astra 19.2E\n"
       "Sky 102 Sky@Astra 19.2E\n"
       "arte 102 Kabel@Kabel\n"},
      {"delete a top node",
       [](ChannelTreeEditor& e, const ChannelTree& t) { return e.Delete(PathTo(t, {kAstra})); },
       "arte 102 Kabel@Kabel\n"},
      // Moves refill the list in tree order.
      {"drop a channel on another category",
       [](ChannelTreeEditor& e, const ChannelTree& t) {
         return e.Drop(PathTo(t, {kAstra, "TV", "ZDFvision", "ZDF"}), PathTo(t, {kAstra, "TV", "Sky"})) ==
                DropResult::Moved;
       },
       "Das Erste 102 ARD@Astra 19.2E [Das Erste AC3 104]\n"
       "Sky 102 Sky@Astra 19.2E\n"
       "ZDF 102 Sky@Astra 19.2E\n"
       "Das Erste eng 106 Extra@Astra 19.2E\n"
       "Das Erste copy 104 Extra@Astra 19.2E\n"
       "Bayern 3 200 ARD@Astra 19.2E\n"
       "arte 102 Kabel@Kabel\n"},
      {"drop a channel between a category's channels",
       [](ChannelTreeEditor& e, const ChannelTree& t) {
         return e.Drop(PathTo(t, {kAstra, "TV", "Extra", "Das Erste copy"}), PathTo(t, {kAstra, "TV", "Extra"}), 0) ==
                DropResult::Moved;
       },
       "ZDF 102 ZDFvision@Astra 19.2E\n"
       "Das Erste 102 ARD@Astra 19.2E [Das Erste AC3 104]\n"
       "Sky 102 Sky@Astra 19.2E\n"
       "Das Erste copy 104 Extra@Astra 19.2E\n"
       "Das Erste eng 106 Extra@Astra 19.2E\n"
       "Bayern 3 200 ARD@Astra 19.2E\n"
       "arte 102 Kabel@Kabel\n"},
      {"drop a channel on a channel of another service of another root",
       [](ChannelTreeEditor& e, const ChannelTree& t) {
         return e.Drop(PathTo(t, {"Kabel", "TV", "Kabel", "arte"}), PathTo(t, {kAstra, "TV", "Sky", "Sky"})) ==
                DropResult::Moved;
       },
       "ZDF 102 ZDFvision@Astra 19.2E\n"
       "Das Erste 102 ARD@Astra 19.2E [Das Erste AC3 104]\n"
       "arte 102 Sky@Astra 19.2E\n"
       "Sky 102 Sky@Astra 19.2E\n"
       "Das Erste eng 106 Extra@Astra 19.2E\n"
       "Das Erste copy 104 Extra@Astra 19.2E\n"
       "Bayern 3 200 ARD@Astra 19.2E\n"},
      {"drop a channel on the same service with another audio PID",
       [](ChannelTreeEditor& e, const ChannelTree& t) {
         return e.Drop(PathTo(t, {kAstra, "TV", "Extra", "Das Erste eng"}),
                       PathTo(t, {kAstra, "TV", "ARD", "Das Erste"})) == DropResult::Merged;
       },
       "ZDF 102 ZDFvision@Astra 19.2E\n"
       "Das Erste 102 ARD@Astra 19.2E [Das Erste AC3 104] [Das Erste eng 106]\n"
       "Sky 102 Sky@Astra 19.2E\n"
       "Das Erste copy 104 Extra@Astra 19.2E\n"
       "Bayern 3 200 ARD@Astra 19.2E\n"
       "arte 102 Kabel@Kabel\n"},
      // The channel has that audio PID already: no merge, a move before it.
      {"drop a channel on the same service with an audio PID it has",
       [](ChannelTreeEditor& e, const ChannelTree& t) {
         return e.Drop(PathTo(t, {kAstra, "TV", "Extra", "Das Erste copy"}),
                       PathTo(t, {kAstra, "TV", "ARD", "Das Erste"})) == DropResult::Moved;
       },
       "ZDF 102 ZDFvision@Astra 19.2E\n"
       "Das Erste copy 104 ARD@Astra 19.2E\n"
       "Das Erste 102 ARD@Astra 19.2E [Das Erste AC3 104]\n"
       "Sky 102 Sky@Astra 19.2E\n"
       "Das Erste eng 106 Extra@Astra 19.2E\n"
       "Bayern 3 200 ARD@Astra 19.2E\n"
       "arte 102 Kabel@Kabel\n"},
      {"drop a variant on its channel",
       [](ChannelTreeEditor& e, const ChannelTree& t) {
         return e.Drop(PathTo(t, {kAstra, "TV", "ARD", "Das Erste", "Das Erste AC3"}),
                       PathTo(t, {kAstra, "TV", "ARD", "Das Erste"})) == DropResult::Swapped;
       },
       "ZDF 102 ZDFvision@Astra 19.2E\n"
       "Das Erste AC3 104 ARD@Astra 19.2E [Das Erste 102]\n"
       "Sky 102 Sky@Astra 19.2E\n"
       "Das Erste eng 106 Extra@Astra 19.2E\n"
       "Das Erste copy 104 Extra@Astra 19.2E\n"
       "Bayern 3 200 ARD@Astra 19.2E\n"
       "arte 102 Kabel@Kabel\n"},
      {"drop a channel into a new group",
       [](ChannelTreeEditor& e, const ChannelTree& t) {
         const auto group = e.AddCategory(PathTo(t, {kAstra}), "New group");
         return group && e.Drop(PathTo(t, {kAstra, "TV", "ZDFvision", "ZDF"}), *group) == DropResult::Moved;
       },
       "Das Erste 102 ARD@Astra 19.2E [Das Erste AC3 104]\n"
       "Sky 102 Sky@Astra 19.2E\n"
       "Das Erste eng 106 Extra@Astra 19.2E\n"
       "Das Erste copy 104 Extra@Astra 19.2E\n"
       "ZDF 102 New group@Astra 19.2E\n"
       "Bayern 3 200 ARD@Astra 19.2E\n"
       "arte 102 Kabel@Kabel\n"},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::copy_file(original, file, std::filesystem::copy_options::overwrite_existing);
    list.LoadChannels(file);
    tree = BuildChannelTree(list, EditModeOptions());
    ChannelTreeEditor editor(list, tree);
    ASSERT_TRUE(c.edit(editor, tree));
    EXPECT_TRUE(list.Modified);
    EXPECT_EQ(Render(list), c.expected);
    EXPECT_EQ(SavedAndReloaded(), c.expected);
  }
}

TEST_F(ChannelEditTest, RefusedEditsChangeNothing) {
  const struct {
    const char* name;
    std::function<bool(ChannelTreeEditor&, const ChannelTree&)> edit;
  } cases[] = {
      {"an empty name",
       [](ChannelTreeEditor& e, const ChannelTree& t) {
         return e.Rename(PathTo(t, {kAstra, "TV", "ZDFvision", "ZDF"}), "");
       }},
      {"a TV node's name",
       [](ChannelTreeEditor& e, const ChannelTree& t) { return e.Rename(PathTo(t, {kAstra, "TV"}), "Fernsehen"); }},
      {"a channel dropped on a TV node",
       [](ChannelTreeEditor& e, const ChannelTree& t) {
         return e.Drop(PathTo(t, {kAstra, "TV", "ZDFvision", "ZDF"}), PathTo(t, {kAstra, "TV"})) != DropResult::None;
       }},
      {"a category dragged",
       [](ChannelTreeEditor& e, const ChannelTree& t) {
         return e.Drop(PathTo(t, {kAstra, "TV", "Sky"}), PathTo(t, {kAstra, "TV", "ARD"})) != DropResult::None;
       }},
      {"a variant dropped on another channel",
       [](ChannelTreeEditor& e, const ChannelTree& t) {
         return e.Drop(PathTo(t, {kAstra, "TV", "ARD", "Das Erste", "Das Erste AC3"}),
                       PathTo(t, {kAstra, "TV", "Sky", "Sky"})) != DropResult::None;
       }},
      {"a channel dropped on its own variant",
       [](ChannelTreeEditor& e, const ChannelTree& t) {
         return e.Drop(PathTo(t, {kAstra, "TV", "ARD", "Das Erste"}),
                       PathTo(t, {kAstra, "TV", "ARD", "Das Erste", "Das Erste AC3"})) != DropResult::None;
       }},
      {"a path that leads nowhere",
       [](ChannelTreeEditor& e, const ChannelTree&) { return e.Delete({7, 0}) || e.Rename({0, 9}, "x"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelTreeEditor editor(list, tree);
    EXPECT_FALSE(c.edit(editor, tree));
    EXPECT_FALSE(list.Modified);
    EXPECT_EQ(Render(list), kInitial);
  }
}

TEST_F(ChannelEditTest, NodesOfChannelsThatLeftTheListAreLeftAlone) {
  // The list changes beneath the view (an import, a scan) while it is edited.
  const NodePath zdf = PathTo(tree, {kAstra, "TV", "ZDFvision", "ZDF"});
  list.DeleteChannel(list.ChannelAt(0));
  list.Modified = false;
  ChannelTreeEditor editor(list, tree);
  EXPECT_FALSE(editor.Rename(zdf, "ZDF HD"));
  EXPECT_EQ(editor.Drop(zdf, PathTo(tree, {kAstra, "TV", "Sky"})), DropResult::None);
  EXPECT_FALSE(list.Modified);
  // A delete of its category takes what is still there: nothing.
  EXPECT_TRUE(editor.Delete(PathTo(tree, {kAstra, "TV", "ZDFvision"})));
  EXPECT_EQ(list.Count(), 6u);
}

TEST_F(ChannelEditTest, NewGroupsGetNamesOfTheirOwn) {
  ChannelTreeEditor editor(list, tree);
  struct Case {
    std::vector<std::string> at;
    std::vector<std::string> made;
  } cases[] = {
      {{kAstra}, {kAstra, "TV", "New group"}},
      {{kAstra, "TV", "Sky"}, {kAstra, "TV", "New group 2"}},
      {{kAstra, "Radio", "ARD", "Bayern 3"}, {kAstra, "Radio", "New group"}},
      {{kAstra, "TV", "ARD", "Das Erste", "Das Erste AC3"}, {kAstra, "TV", "New group 3"}},
  };
  for (const Case& c : cases) {
    const auto made = editor.AddCategory(PathTo(tree, c.at), "New group");
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, PathTo(tree, c.made));
    EXPECT_EQ(NodeAt(tree, *made)->kind, ChannelTreeNode::Kind::Category);
  }
  EXPECT_FALSE(list.Modified);
  EXPECT_TRUE(editor.NeedsConfirmation(PathTo(tree, {kAstra})));
  EXPECT_FALSE(editor.NeedsConfirmation(PathTo(tree, {kAstra, "TV", "New group"})));
}

}  // namespace
