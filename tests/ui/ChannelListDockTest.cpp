// The docked channel list on the offscreen platform: typing a search,
// filters and group modes from its menu, the edit mode's rename, drag and
// drop and delete reaching "channels.dat", the "Channel Info" window and the
// view settings in "dvboptions.ini".

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <cstring>
#include <memory>

#include "app/Settings.h"
#include "channels/ChannelList.h"
#include "channels/SampleChannels.h"
#include "support/TempDir.h"
#include "ui/ChannelInfoDialog.h"
#include "ui/ChannelListDock.h"

namespace {

using namespace vantoro;
using channels::TBaseChannel;
using channels::TChannelList;
using test::Channel;
using test::SatRecord;
using test::TempDir;
using ui::ChannelListDock;

// What the tree shows: a line a node, indented by level, with the count of
// its children after a bar where it has any.
void Render(const QAbstractItemModel& m, const QModelIndex& parent, int depth, std::string& out) {
  // Walks the rows under parent depth-first, writing each node's line before its children's lines.
  // Column 0 gives the text and column 1 the count, which is left off when empty. For example,
  // "Das Erste" with one variant at depth 3 renders as "      Das Erste | 1".
  for (int r = 0; r < m.rowCount(parent); ++r) {
    const QModelIndex i = m.index(r, 0, parent);
    const QString count = m.index(r, 1, parent).data().toString();
    out += std::string(depth * 2, ' ') + i.data().toString().toStdString() +
           (count.isEmpty() ? "" : " | " + count.toStdString()) + "\n";
    // Each level down adds two spaces of indent. The recursion stops at leaves because their
    // rowCount is 0.
    Render(m, i, depth + 1, out);
  }
}

std::string Render(const ChannelListDock& dock) {
  std::string out;
  // The invalid index stands for the root, so rendering starts at the top-level nodes with no
  // indent.
  Render(*dock.view()->model(), {}, 0, out);
  return out;
}

// The node reached by these texts from the top.
QModelIndex Find(const ChannelListDock& dock, const std::vector<QString>& texts) {
  // Each text is matched only among the children of the node found so far, starting at the top
  // level. Because the search takes one exact hit, a name repeated under one parent resolves to
  // its first row.
  const QAbstractItemModel& m = *dock.view()->model();
  QModelIndex at;
  for (const QString& text : texts) {
    const QModelIndexList hits = m.match(m.index(0, 0, at), Qt::DisplayRole, text, 1, Qt::MatchExactly);
    // If any step finds nothing, the result is an invalid index; the tests rely on this when they
    // wait with isValid().
    if (hits.isEmpty()) return {};
    at = hits.front();
  }
  return at;
}

// Writes one "name (category)" line per channel in list position order, so renamed categories and
// reordering both show in the result.
std::string Names(const TChannelList& list) {
  std::string out;
  for (size_t i = 0; i < list.Count(); ++i) {
    const TBaseChannel* c = list.ChannelAt(static_cast<int>(i));
    out += c->Name() + " (" + c->Category() + ")\n";
  }
  return out;
}

// Looks the action up by object name among the dock's children; a missing one is reported with its
// name as a non-fatal failure, and null is returned.
QAction* Action(const ChannelListDock& dock, const char* name) {
  QAction* a = dock.findChild<QAction*>(name);
  EXPECT_NE(a, nullptr) << name;
  return a;
}

class ChannelListDockTest : public ::testing::Test {
 protected:
  // Each test starts from the sample channels, and every expected tree and name list below depends
  // on that set.
  ChannelListDockTest() { test::AddSampleChannels(list); }

  // What a restart reads from the saved list.
  std::string SavedAndReloaded() {
    // Writes to the fixture's temporary directory and loads into a fresh list, so the check covers
    // what the file holds rather than the list in memory.
    EXPECT_TRUE(list.SaveChannels(dir / "channels.dat"));
    TChannelList reloaded;
    reloaded.LoadChannels(dir / "channels.dat");
    return Names(reloaded);
  }

  // The dock over the list, shown on the offscreen screen.
  ChannelListDock& ShownDock() {
    // Built without a settings object or a parent. Waiting for the window to be exposed lets later
    // clicks and visualRect act on a laid-out view.
    dock = std::make_unique<ChannelListDock>(list, nullptr);
    dock->resize(320, 480);
    dock->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dock.get()));
    return *dock;
  }

  // Members are destroyed in reverse order, so the dock built over the list goes first and the
  // temporary directory last.
  TempDir dir;
  TChannelList list;
  std::unique_ptr<ChannelListDock> dock;
};

// The default tree groups by satellite, then TV or Radio, then category. "Das Erste AC3" hangs
// under "Das Erste" as a subchannel. The status line counts 5 channels, so the variant is not
// counted.
const char* const kAllByCategory =
    "Astra 19.2E | 2\n"
    "  TV | 3\n"
    "    ZDFvision | 1\n"
    "      ZDF\n"
    "    ARD | 1\n"
    "      Das Erste | 1\n"
    "        Das Erste AC3\n"
    "    Sky | 1\n"
    "      Sky\n"
    "  Radio | 1\n"
    "    ARD | 1\n"
    "      Bayern 3\n"
    "Kabel | 1\n"
    "  TV | 1\n"
    "    Kabel | 1\n"
    "      arte\n";

TEST_F(ChannelListDockTest, SearchFiltersAndGroupModesRebuildTheTree) {
  ChannelListDock& dock = ShownDock();
  EXPECT_EQ(Render(dock), kAllByCategory);
  EXPECT_EQ(dock.statusLine()->text(), "5 channel(s)");

  // Matches are listed flat.
  QTest::keyClicks(dock.searchBox(), "erste");
  // A search lists matches flat, without satellite or category nodes; the variant still counts as
  // no channel of its own.
  EXPECT_EQ(Render(dock), "Das Erste | 1\n  Das Erste AC3\n");
  EXPECT_EQ(dock.statusLine()->text(), "1 channel(s)");
  dock.searchBox()->clear();

  Action(dock, "actHideRadio")->trigger();
  Action(dock, "actHideFTA")->trigger();
  EXPECT_EQ(Render(dock), "Astra 19.2E | 1\n  TV | 1\n    Sky | 1\n      Sky\n");
  // Hiding Radio and FTA leaves only Sky. The status suffix lists one letter per active filter,
  // here R then F.
  EXPECT_EQ(dock.statusLine()->text(), "1 channel(s)  filtered (RF)");
  // F3 is the "FTA" entry's key while the list has the focus.
  dock.view()->setFocus();
  QTest::keyClick(dock.view(), Qt::Key_F3);
  // F3 turns the FTA filter off again, leaving 4 channels: all 5 minus the radio channel Bayern 3.
  EXPECT_EQ(dock.statusLine()->text(), "4 channel(s)  filtered (R)");
  // Turns Radio hiding back off so the group-mode checks below see all five channels.
  Action(dock, "actHideRadio")->trigger();

  Action(dock, "actGroupMode0")->trigger();
  Action(dock, "actSortChannels")->trigger();
  // In flat mode sorting ignores case: "arte" comes before "Bayern 3" even though 'B' precedes 'a'
  // in ASCII.
  EXPECT_EQ(Render(dock), "arte\nBayern 3\nDas Erste | 1\n  Das Erste AC3\nSky\nZDF\n");
  // Turns sorting back off, so the numbers follow list order 0 to 4 and only top-level channels
  // get one.
  Action(dock, "actSortChannels")->trigger();
  Action(dock, "actShowChannelNr")->trigger();
  EXPECT_EQ(Render(dock), "[0]  ZDF\n[1]  Das Erste | 1\n  Das Erste AC3\n[2]  Bayern 3\n[3]  Sky\n[4]  arte\n");
}

TEST_F(ChannelListDockTest, EditModeRenamesMovesAndRestoresTheView) {
  ChannelListDock& dock = ShownDock();
  QSignalSpy edited(&dock, &ChannelListDock::channelListEdited);
  QTest::keyClicks(dock.searchBox(), "zdf");
  Action(dock, "actIsAC3")->trigger();
  Action(dock, "actShowChannelNr")->trigger();
  // No channel both matches "zdf" and passes the AC3 filter, so nothing is shown.
  EXPECT_EQ(Render(dock), "");

  // Edit mode drops the search, the filter and the numbers, shows the full default tree and
  // disables the AC3 filter entry.
  Action(dock, "actEditmode")->trigger();
  ASSERT_TRUE(dock.editMode());
  EXPECT_EQ(Render(dock), kAllByCategory);
  EXPECT_TRUE(dock.searchBox()->text().isEmpty());
  EXPECT_FALSE(Action(dock, "actIsAC3")->isEnabled());

  // Renamed in place, as the view's editor commits it.
  QAbstractItemModel& model = *dock.view()->model();
  ASSERT_TRUE(model.setData(Find(dock, {"Astra 19.2E", "TV", "ZDFvision", "ZDF"}), "ZDF HD"));
  // Renaming this ARD node changes Das Erste's category only; the Radio branch's ARD node and
  // Bayern 3 keep "ARD".
  ASSERT_TRUE(model.setData(Find(dock, {"Astra 19.2E", "TV", "ARD"}), "ARD HD"));
  // The TV node is no name of the list.
  EXPECT_FALSE(model.flags(Find(dock, {"Astra 19.2E", "TV"})) & Qt::ItemIsEditable);
  // One signal per committed edit: two renames give 2.
  EXPECT_EQ(edited.count(), 2);

  // Dragged onto the "Sky" category: the mime data the view's drag carries.
  const QModelIndex zdf = Find(dock, {"Astra 19.2E", "TV", "ZDFvision", "ZDF HD"});
  ASSERT_TRUE(model.flags(zdf) & Qt::ItemIsDragEnabled);
  // Row and column -1 drop onto the target node itself rather than between its rows.
  std::unique_ptr<QMimeData> drag(model.mimeData({zdf}));
  ASSERT_TRUE(model.canDropMimeData(drag.get(), Qt::MoveAction, -1, -1, Find(dock, {"Astra 19.2E", "TV", "Sky"})));
  ASSERT_TRUE(model.dropMimeData(drag.get(), Qt::MoveAction, -1, -1, Find(dock, {"Astra 19.2E", "TV", "Sky"})));
  // The move counts as a third edit. In edit mode the emptied ZDFvision node stays, with no count.
  EXPECT_EQ(edited.count(), 3);
  EXPECT_EQ(Render(dock),
            "Astra 19.2E | 2\n"
            "  TV | 3\n"
            "    ZDFvision\n"
            "    ARD HD | 1\n"
            "      Das Erste | 1\n"
            "        Das Erste AC3\n"
            "    Sky | 2\n"
            "      Sky\n"
            "      ZDF HD\n"
            "  Radio | 1\n"
            "    ARD | 1\n"
            "      Bayern 3\n"
            "Kabel | 1\n"
            "  TV | 1\n"
            "    Kabel | 1\n"
            "      arte\n");
  // The list now follows the tree's order: ZDF HD moves from position 0 to 2, and Sky moves from 3
  // to 1, ahead of the radio channel.
  EXPECT_EQ(Names(list), "Das Erste (ARD HD)\nSky (Sky)\nZDF HD (Sky)\nBayern 3 (ARD)\narte (Kabel)\n");

  // Leaving brings the search, the filter and the numbers back.
  Action(dock, "actEditmode")->trigger();
  EXPECT_FALSE(dock.editMode());
  EXPECT_EQ(dock.searchBox()->text(), "zdf");
  EXPECT_TRUE(Action(dock, "actIsAC3")->isChecked());
  dock.searchBox()->clear();
  Action(dock, "actIsAC3")->trigger();
  // The numbers follow the new list order, and the empty ZDFvision node is gone, so TV counts 2.
  EXPECT_EQ(Render(dock),
            "Astra 19.2E | 2\n"
            "  TV | 2\n"
            "    ARD HD | 1\n"
            "      [0]  Das Erste | 1\n"
            "        Das Erste AC3\n"
            "    Sky | 2\n"
            "      [1]  Sky\n"
            "      [2]  ZDF HD\n"
            "  Radio | 1\n"
            "    ARD | 1\n"
            "      [3]  Bayern 3\n"
            "Kabel | 1\n"
            "  TV | 1\n"
            "    Kabel | 1\n"
            "      [4]  arte\n");
  EXPECT_TRUE(list.Modified);
  // The file keeps both renames, the move and the new order.
  EXPECT_EQ(SavedAndReloaded(), "Das Erste (ARD HD)\nSky (Sky)\nZDF HD (Sky)\nBayern 3 (ARD)\narte (Kabel)\n");
}

TEST_F(ChannelListDockTest, DeleteAsksForNodesWithChildren) {
  ChannelListDock& dock = ShownDock();
  Action(dock, "actEditmode")->trigger();

  // Each case gives the node to select, the answer to the question and the list that should remain
  // afterwards.
  struct Case {
    std::vector<QString> node;
    QMessageBox::StandardButton answer;  // NoButton: nobody is asked
    const char* left;
  } cases[] = {
      {{"Astra 19.2E", "TV", "ARD"},
       QMessageBox::Cancel,
       "ZDF (ZDFvision)\nDas Erste (ARD)\nBayern 3 (ARD)\nSky (Sky)\narte (Kabel)\n"},
      {{"Astra 19.2E", "TV", "ARD"}, QMessageBox::Ok, "ZDF (ZDFvision)\nBayern 3 (ARD)\nSky (Sky)\narte (Kabel)\n"},
      {{"Astra 19.2E", "TV", "Sky", "Sky"}, QMessageBox::NoButton, "ZDF (ZDFvision)\nBayern 3 (ARD)\narte (Kabel)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left);
    dock.view()->setCurrentIndex(Find(dock, c.node));
    QTest::keyClick(dock.view(), Qt::Key_Delete);
    // The question is found by object name among the dock's children.
    auto* box = dock.findChild<QMessageBox*>("DeleteConfirmation");
    if (c.answer == QMessageBox::NoButton) {
      EXPECT_EQ(box, nullptr);
    } else {
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->text(), "Do you really want to delete ARD?");
      QTest::mouseClick(box->button(c.answer), Qt::LeftButton);
      // Waits until the box has left the dock's children, so the next case cannot find this one.
      QTRY_VERIFY(dock.findChild<QMessageBox*>("DeleteConfirmation") == nullptr);
    }
    // Cancel keeps everything. Ok removes TV's ARD node with Das Erste and its variant, while
    // Bayern 3 under Radio's ARD stays. The leaf Sky is deleted without a question.
    EXPECT_EQ(Names(list), c.left);
  }
  EXPECT_EQ(SavedAndReloaded(), "ZDF (ZDFvision)\nBayern 3 (ARD)\narte (Kabel)\n");
}

TEST_F(ChannelListDockTest, NewGroupTakesDroppedChannels) {
  ChannelListDock& dock = ShownDock();
  Action(dock, "actEditmode")->trigger();
  dock.view()->setCurrentIndex(Find(dock, {"Astra 19.2E"}));
  // With the satellite selected, the new group appears under that satellite's TV node.
  Action(dock, "actNewGroup")->trigger();
  // The new group is open for its name.
  auto* editor = dock.view()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->text(), "New group");
  // The editor opens with "New group"; selecting it all makes the typed name replace it.
  editor->selectAll();
  QTest::keyClicks(editor, "News");
  QTest::keyClick(editor, Qt::Key_Return);
  // Retries, since the committed name may reach the model only after the event loop runs.
  QTRY_VERIFY(Find(dock, {"Astra 19.2E", "TV", "News"}).isValid());

  QAbstractItemModel& model = *dock.view()->model();
  std::unique_ptr<QMimeData> drag(model.mimeData({Find(dock, {"Astra 19.2E", "TV", "Sky", "Sky"})}));
  ASSERT_TRUE(model.dropMimeData(drag.get(), Qt::MoveAction, -1, -1, Find(dock, {"Astra 19.2E", "TV", "News"})));
  // Only Sky's category changes. The list moves Sky ahead of Bayern 3, following the tree with TV
  // before Radio.
  EXPECT_EQ(SavedAndReloaded(), "ZDF (ZDFvision)\nDas Erste (ARD)\nSky (News)\nBayern 3 (ARD)\narte (Kabel)\n");
}

TEST_F(ChannelListDockTest, NotificationsRebuildOutsideEditMode) {
  // This dock is never shown; only the status line is checked.
  ChannelListDock dock(list, nullptr);
  Action(dock, "actGroupMode0")->trigger();
  list.AddChannel(Channel(SatRecord(9), "tagesschau24", "ARD"));
  dock.ChannelListChanged();
  // Outside edit mode a notification rebuilds the view: 5 + 1 = 6.
  EXPECT_EQ(dock.statusLine()->text(), "6 channel(s)");

  Action(dock, "actEditmode")->trigger();
  list.AddChannel(Channel(SatRecord(10), "3sat", "ZDFvision"));
  dock.ChannelListChanged();
  // In edit mode the notification leaves the view as it is; leaving edit mode rebuilds it and
  // counts 7.
  EXPECT_EQ(dock.statusLine()->text(), "6 channel(s)");
  Action(dock, "actEditmode")->trigger();
  EXPECT_EQ(dock.statusLine()->text(), "7 channel(s)");
}

TEST_F(ChannelListDockTest, ClicksSelectEnterChoosesAndInfoShowsTheChannel) {
  ChannelListDock& dock = ShownDock();
  std::vector<const TBaseChannel*> selected, changed, chosen;
  QObject::connect(&dock, &ChannelListDock::channelSelected, [&](const TBaseChannel* c) { selected.push_back(c); });
  QObject::connect(&dock, &ChannelListDock::channelChanged, [&](const TBaseChannel* c) { changed.push_back(c); });
  QObject::connect(&dock, &ChannelListDock::channelChosen, [&](const TBaseChannel* c) { chosen.push_back(c); });

  // Index 3 is Sky in the sample order.
  const TBaseChannel* sky = list.ChannelAt(3);
  const QRect at = dock.view()->visualRect(Find(dock, {"Astra 19.2E", "TV", "Sky", "Sky"}));
  QTest::mouseClick(dock.view()->viewport(), Qt::LeftButton, {}, at.center());
  // A click emits both channelSelected and channelChanged, once each.
  EXPECT_EQ(selected, std::vector{sky});
  EXPECT_EQ(changed, std::vector{sky});

  const TBaseChannel* variant = list.ChannelAt(1)->Subchannel(1);
  dock.view()->setCurrentIndex(Find(dock, {"Astra 19.2E", "TV", "ARD", "Das Erste", "Das Erste AC3"}));
  // Changing the current index without a click emits only channelChanged; selected stays {sky}.
  EXPECT_EQ(changed, (std::vector{sky, variant}));
  // Return emits channelChosen for the current node, here the subchannel.
  QTest::keyClick(dock.view(), Qt::Key_Return);
  EXPECT_EQ(chosen, std::vector{variant});

  Action(dock, "actInfo")->trigger();
  auto* info = dock.findChild<ui::ChannelInfoDialog*>();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->windowTitle(), "Channel Info");
  QStringList texts;
  // Fields are matched by accessible name, and each must be read-only.
  for (const QLineEdit* e : info->findChildren<QLineEdit*>()) texts << e->accessibleName() + "=" + e->text();
  EXPECT_TRUE(texts.contains("Name=Das Erste AC3")) << texts.join(", ").toStdString();
  EXPECT_TRUE(texts.contains("Audio Type=AC3"));
  EXPECT_TRUE(texts.contains("Polarity=H"));
  for (const QLineEdit* e : info->findChildren<QLineEdit*>()) EXPECT_TRUE(e->isReadOnly());
}

TEST(ChannelListDockSettings, KeysRoundTripThroughTheSettingsFile) {
  TempDir dir;
  const auto file = dir / "dvboptions.ini";
  // ItemIndex=1 selects group mode 1. ftRadio and ftCanTune set the R and C filter letters seen in
  // the status line below.
  test::WriteText(file,
                  "[Channellist]\nUseAVID=0\nShowEPG=0\nShowChannelNr=1\nSortChannels=0\nSortCategorie=1\n"
                  "ItemIndex=1\nftTV=0\nftRadio=1\nftFTA=0\nftEncrypted=0\nftAC3=0\nftFavorite=0\nftCanTune=1\n");
  TChannelList list;
  list.AddChannel(Channel(SatRecord(1), "ZDF", "ZDFvision"));
  {
    app::TSettings settings(file);
    ChannelListDock dock(list, settings, nullptr);
    EXPECT_TRUE(Action(dock, "actGroupMode1")->isChecked());
    EXPECT_FALSE(Action(dock, "actUseAVID")->isChecked());
    EXPECT_TRUE(Action(dock, "actShowChannelNr")->isChecked());
    EXPECT_TRUE(Action(dock, "actSortCategorie")->isChecked());
    EXPECT_TRUE(Action(dock, "actHideRadio")->isChecked());
    // Mode 1 groups by category alone, with numbers shown.
    EXPECT_EQ(Render(dock), "ZDFvision | 1\n  [0]  ZDF\n");
    EXPECT_EQ(dock.statusLine()->text(), "1 channel(s)  filtered (RC)");

    Action(dock, "actGroupMode3")->trigger();
    Action(dock, "actHideRadio")->trigger();
    Action(dock, "actIsAC3")->trigger();
    // Edit mode's own settings are never stored.
    Action(dock, "actEditmode")->trigger();
    dock.StoreSettings(settings);
    ASSERT_TRUE(settings.Save());
  }
  const app::TSettings reread(file);
  namespace keys = app::keys;
  EXPECT_EQ(reread.Read(keys::ItemIndex), 3);
  EXPECT_FALSE(reread.Read(keys::UseAVID));
  EXPECT_FALSE(reread.Read(keys::ShowEPG));
  EXPECT_TRUE(reread.Read(keys::ShowChannelNr));
  EXPECT_FALSE(reread.Read(keys::SortChannels));
  EXPECT_TRUE(reread.Read(keys::SortCategorie));
  EXPECT_FALSE(reread.Read(keys::FilterRadio));
  EXPECT_TRUE(reread.Read(keys::FilterAC3));
  EXPECT_TRUE(reread.Read(keys::FilterCanTune));
  EXPECT_FALSE(reread.Read(keys::FilterTV));

  // A group mode the view does not have gives the default one.
  test::WriteText(file, "[Channellist]\nItemIndex=7\n");
  const app::TSettings odd(file);
  ChannelListDock dock(list, odd, nullptr);
  EXPECT_TRUE(Action(dock, "actGroupMode2")->isChecked());
}

}  // namespace
