// The pop-up menu's command entries, made from the controller's command
// table and clicked on the offscreen platform as a user clicks them.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Log.h"
#include "app/Notifier.h"
#include "controller/ControllerFakes.h"
#include "controller/ControllerRig.h"
#include "controller/MainController.h"
#include "channels/ChannelList.h"
#include "core/Clock.h"
#include "core/MessagePort.h"
#include "support/TempDir.h"
#include "ui/CommandActions.h"

namespace {

using namespace vantoro;
using namespace vantoro::controller;
using namespace vantoro::controller::test;
using ui::ActionFor;

// The controller over recording stand-ins, one channel playing.
struct MenuRig : Rig {
  MenuRig() : Rig(2) { ctl->SwitchChannel(At(0), true); }
};

// The command entries of the window's menu, in its order.
const std::vector<int32_t> kMenuCommands = {kCmdPlayPause, kCmdStop,       kCmdVolumeUp, kCmdVolumeDown,
                                            kCmdMute,      kCmdFullscreen, kCmdExit};

struct Menu {
  QMenu menu;
  std::vector<QAction*> entries;
};

std::unique_ptr<Menu> BuildMenu(const TCommandRegistry& commands) {
  auto m = std::make_unique<Menu>();
  for (int32_t number : kMenuCommands) m->entries.push_back(ActionFor(m->menu, commands, number));
  return m;
}

QAction* Entry(Menu& m, int32_t number) {
  for (size_t i = 0; i < kMenuCommands.size(); ++i)
    if (kMenuCommands[i] == number) return m.entries[i];
  return nullptr;
}

// Opens the menu and clicks the entry with the mouse; false when the menu
// did not open.
bool Click(Menu& m, QAction* entry) {
  m.menu.popup(QPoint(200, 200));
  if (!QTest::qWaitForWindowExposed(&m.menu)) return false;
  const QPoint at = m.menu.actionGeometry(entry).center();
  QTest::mouseMove(&m.menu, at);
  QTest::mouseClick(&m.menu, Qt::LeftButton, {}, at);
  return true;
}

TEST(DesktopMenu, EntriesShowTheTableAndAClickRunsTheCommand) {
  struct Case {
    int32_t number;
    std::function<bool(Rig&)> done;  // the command's effect is there
  };
  const std::vector<Case> cases = {
      {kCmdPlayPause, [](Rig& r) { return r.players.last->state == player::kStatePaused; }},
      {kCmdStop, [](Rig& r) { return r.ctl->Player() == nullptr && r.ctl->Device() == TDeviceHandle::None; }},
      {kCmdVolumeUp, [](Rig& r) { return r.ctl->Volume() == 55; }},
      {kCmdVolumeDown, [](Rig& r) { return r.ctl->Volume() == 45; }},
      {kCmdMute, [](Rig& r) { return r.ctl->Muted() && r.view.muted; }},
      {kCmdFullscreen, [](Rig& r) { return r.ctl->Fullscreen() && r.view.fullscreen; }},
      {kCmdExit, [](Rig& r) { return r.view.closeRequests == 1; }},
  };
  for (const Case& c : cases) {
    MenuRig rig;
    const TCommandRegistry& commands = rig.ctl->Commands();
    SCOPED_TRACE(commands.NameOf(c.number));
    rig.ctl->SetVolume(50);
    auto m = BuildMenu(commands);
    QAction* entry = Entry(*m, c.number);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text().toStdString(), commands.CaptionOf(c.number));
    EXPECT_EQ(entry->objectName().toStdString(), commands.NameOf(c.number));
    EXPECT_TRUE(entry->isEnabled());
    EXPECT_EQ(entry->isCheckable(), commands.IsCheckable(c.number));
    EXPECT_FALSE(entry->isChecked());
    ASSERT_FALSE(c.done(rig));
    ASSERT_TRUE(Click(*m, entry));
    EXPECT_TRUE(c.done(rig));
    EXPECT_FALSE(m->menu.isVisible());
    // The next menu shows the new state.
    auto next = BuildMenu(commands);
    EXPECT_EQ(Entry(*next, c.number)->isChecked(), commands.IsCheckable(c.number));
  }
}

TEST(DesktopMenu, EntriesOfCommandsThatCannotRunAreDisabled) {
  MenuRig rig;
  rig.ctl->StopPlayback(true);
  rig.recordings.runs = true;
  auto m = BuildMenu(rig.ctl->Commands());
  for (int32_t number : {kCmdPlayPause, kCmdStop, kCmdExit}) {
    SCOPED_TRACE(number);
    EXPECT_FALSE(Entry(*m, number)->isEnabled());
  }
  ASSERT_TRUE(Click(*m, Entry(*m, kCmdExit)));
  EXPECT_EQ(rig.view.closeRequests, 0);
  // No entry for a number without a command.
  QMenu empty;
  EXPECT_EQ(ActionFor(empty, rig.ctl->Commands(), 4711), nullptr);
  EXPECT_TRUE(empty.actions().isEmpty());
}

// A menu opened while the exit command could run, clicked once it cannot:
// the command's rule is asked again, as for -x6.
TEST(DesktopMenu, ExitIsRefusedWhenTheRuleChangedWhileTheMenuWasOpen) {
  struct Case {
    std::string what;
    std::function<void(Rig&)> block;
    std::function<void(Rig&)> release;
  };
  const std::vector<Case> cases = {
      {"recording", [](Rig& r) { r.recordings.runs = true; }, [](Rig& r) { r.recordings.runs = false; }},
      {"switching",
       [](Rig& r) {
         r.runner.defer = true;
         r.ctl->SwitchChannel(r.list.ChannelAt(1), true);
       },
       [](Rig& r) { r.runner.deferred.RunAll(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MenuRig rig;
    auto m = BuildMenu(rig.ctl->Commands());
    ASSERT_TRUE(Entry(*m, kCmdExit)->isEnabled());
    c.block(rig);
    ASSERT_TRUE(Click(*m, Entry(*m, kCmdExit)));
    EXPECT_EQ(rig.view.closeRequests, 0);
    c.release(rig);
    auto again = BuildMenu(rig.ctl->Commands());
    ASSERT_TRUE(Click(*again, Entry(*again, kCmdExit)));
    EXPECT_EQ(rig.view.closeRequests, 1);
  }
}

}  // namespace
