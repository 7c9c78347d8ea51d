// The timer list window on the offscreen platform: adding, editing and
// removing timers through its editor, the rows that say a timer failed or
// has no device, a change made by another copy appearing, and a timer from
// a guide event with the lead and follow-up minutes; the main window's part
// (a recording in progress in the status line, the menu entry that stops it).

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimeEdit>

#include "channels/BaseChannel.h"
#include "channels/ChannelList.h"
#include "hardware/DeviceList.h"
#include "../hardware/FakeDevice.h"
#include "record/TimerTime.h"
#include "record/VCR.h"
#include "support/TempDir.h"
#include "ui/RecorderWindow.h"
#include "ui/TimerEditor.h"
#include "ui/TimerFront.h"

namespace {

using namespace vantoro;
using ui::RecorderWindow;
using ui::TimerEditor;

// Each test builds the window over a fresh temporary folder, so recordings.ini starts absent and
// the timer table starts empty.
class RecorderWindowTest : public ::testing::Test {
 protected:
  RecorderWindowTest() {
    // Both channels share tuner type and frequency and differ only by SID; added in this order,
    // "One" is index 0 and "Two" index 1 of the editor's channel box.
    for (const auto& [name, sid] : {std::pair{"One", 1}, std::pair{"Two", 2}}) {
      channels::TTuningRecord r;
      r.TunerType = channels::kTerrestrial;
      r.Frequency = 506000;
      r.SID = static_cast<uint16_t>(sid);
      list.AddChannel(std::make_unique<channels::TBaseChannel>(r, "", name, ""));
    }
  }
  void SetUp() override {
    // Runs after the constructor has filled the list, so the recorder sees both channels; the
    // window must be exposed before mouse clicks reach its widgets.
    vcr = Make();
    window = std::make_unique<RecorderWindow>(*vcr, list);
    window->resize(640, 360);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  // Each call gives an independent recorder over the same recordings.ini and "rec" folder, so a
  // test can use a second one as another running copy.
  std::unique_ptr<record::TVCR> Make() {
    record::TVCREnvironment env;
    env.channels = &list;
    env.file = dir / "recordings.ini";
    env.recordingFolder = [this] { return dir / "rec"; };
    return std::make_unique<record::TVCR>(env);
  }
  // "channel/date/start/end/description/state" of each row.
  std::vector<std::string> Rows() const {
    QTableWidget* t = window->timerTable();
    std::vector<std::string> out;
    for (int r = 0; r < t->rowCount(); ++r) {
      std::string row;
      // Column 1 is skipped, and the slash goes before every column but the first; a timer with an
      // empty state leaves a trailing "/", as in "Two/<date>/20:15/21:00/News late/".
      for (int c : {0, 2, 3, 4, 5, 6}) row += (c ? "/" : "") + t->item(r, c)->text().toStdString();
      out.push_back(row);
    }
    return out;
  }
  // Returns null when the click opened no editor, and the callers assert on that.
  TimerEditor* OpenEditorWith(QPushButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    TimerEditor* e = window->editor();
    if (e) EXPECT_TRUE(QTest::qWaitForWindowExposed(e));
    return e;
  }
  void Accept(TimerEditor* e) {
    QTest::mouseClick(e->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
  }
  void SelectRow(int row) {
    QTableWidget* t = window->timerTable();
    // Clicks the centre of the description cell rather than column 0, whose item carries the
    // enabled check state.
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(t->item(row, 5)).center());
  }

  test::TempDir dir;
  channels::TChannelList list;
  std::unique_ptr<record::TVCR> vcr;
  std::unique_ptr<RecorderWindow> window;
  // The table shows dates as dd.MM.yyyy, so the expected rows are built with that format.
  QDate tomorrow = QDate::currentDate().addDays(1);
  std::string tomorrowText = tomorrow.toString("dd.MM.yyyy").toStdString();
};

TEST_F(RecorderWindowTest, AddsEditsAndRemovesTimers) {
  EXPECT_EQ(window->windowTitle(), "Recorder");
  EXPECT_EQ(window->timerTable()->rowCount(), 0);
  // A new timer through the editor.
  TimerEditor* editor = OpenEditorWith(window->findChild<QPushButton*>("btnAdd"));
  ASSERT_NE(editor, nullptr);
  editor->dateEdit()->setDate(tomorrow);
  editor->startEdit()->setTime(QTime(20, 15));
  editor->endEdit()->setTime(QTime(21, 0));
  editor->channelBox()->setCurrentIndex(1);
  QTest::keyClicks(editor->descriptionEdit(), "News; late");
  // The typed ';' is dropped and the space is kept; in the saved file the description is followed
  // by ';'.
  EXPECT_EQ(editor->descriptionEdit()->text(), "News late") << "\";\" cannot be typed";
  Accept(editor);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Two/" + tomorrowText + "/20:15/21:00/News late/"}));
  EXPECT_NE(test::ReadText(dir / "recordings.ini").find("News late;"), std::string::npos);

  // Edited: another end and repeat days.
  SelectRow(0);
  editor = OpenEditorWith(window->findChild<QPushButton*>("btnUpdate"));
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->channelBox()->currentText(), "Two");
  editor->endEdit()->setTime(QTime(21, 30));
  editor->dayBox(0)->setChecked(true);
  // dayOfWeek runs from 1 to 7, so the date's own weekday box is one less; box 0 is ticked as
  // well, and the expected days[0] of 'T' comes from that box.
  editor->dayBox(tomorrow.dayOfWeek() - 1)->setChecked(true);
  Accept(editor);
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0], "Two/" + tomorrowText + "/20:15/21:30/News late/");
  EXPECT_EQ(vcr->Timers()[0].entry.days[0], 'T');

  // Unchecked: disabled, in italics.
  QTableWidgetItem* box = window->timerTable()->item(0, 0);
  // Unchecking the cell in the table disables the timer in the recorder without opening an editor.
  box->setCheckState(Qt::Unchecked);
  EXPECT_FALSE(vcr->Timers()[0].entry.enabled);
  EXPECT_TRUE(window->timerTable()->item(0, 0)->font().italic());

  // Removed.
  SelectRow(0);
  QTest::mouseClick(window->findChild<QPushButton*>("btnRemove"), Qt::LeftButton);
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(vcr->Timers().empty());
}

TEST_F(RecorderWindowTest, ATimerAddedByAnotherCopyAppearsAndFailuresShowInRed) {
  {
    // The inner scope ends this second copy before the window's recorder reads the file again.
    auto other = Make();
    record::TTimerEntry e;
    e.channelId = "99|Gone";
    e.title = "Lost";
    const record::TLocalTime now = record::SystemToLocal(std::chrono::system_clock::now());
    e.date = now.date;
    // The times 0 to 86399 span the whole of today, so the timer is due now, and "99|Gone" matches
    // neither channel in the list.
    e.startTime = 0;
    e.endTime = 86399;
    ASSERT_GE(other->AddTimer(e), 0);
  }
  // The window's list takes it over at its next check; a due timer whose
  // channel is gone says so in red.
  vcr->Check();
  // Polls for up to 5 seconds while events are processed, because the row appears only after the
  // change is taken over.
  QTRY_COMPARE_WITH_TIMEOUT(window->timerTable()->rowCount(), 1, 5000);
  const QTableWidgetItem* state = window->timerTable()->item(0, 6);
  EXPECT_TRUE(state->text().startsWith("failed: ")) << state->text().toStdString();
  EXPECT_TRUE(state->text().contains("not in the channel list")) << state->text().toStdString();
  EXPECT_EQ(window->timerTable()->item(0, 0)->foreground().color(), QColor(Qt::red));
}

TEST(TimerFromEventTest, LeadAndFollowUpMinutesWidenTheEvent) {
  // 20:00 to 20:15 on day 46000 with 2 and 5 minutes: 19:58 to 20:20.
  const double day = 46000;
  const record::TTimerEntry e =
      record::TimerFromEvent("1|One", "Tages;schau", day + 20.0 / 24, day + 20.25 / 24, 2, 5);
  EXPECT_EQ(e.date, 46000);
  EXPECT_EQ(e.startTime, 19 * 3600 + 58 * 60);
  EXPECT_EQ(e.endTime, 20 * 3600 + 20 * 60);
  EXPECT_EQ(e.title, "Tagesschau");
  // Just after midnight with a lead time: the day before.
  const record::TTimerEntry early = record::TimerFromEvent("1|One", "Late", day + 1.0 / 1440, day + 30.0 / 1440, 2, 5);
  EXPECT_EQ(early.date, 45999);
  EXPECT_EQ(early.startTime, 86400 - 60);
}

TEST(TimerFrontTest, TheMainWindowShowsARecordingInProgressAndOffersToStopIt) {
  test::TempDir dir;
  channels::TChannelList list;
  channels::TTuningRecord r;
  r.TunerType = channels::kTerrestrial;
  r.Frequency = 506000;
  r.SID = 1;
  list.AddChannel(std::make_unique<channels::TBaseChannel>(r, "", "One", ""));
  // A fake device class registered for the BDA type backs one present terrestrial entry, so
  // "Record now" on the terrestrial channel "One" can get hardware.
  hardware::test::TFakeDeviceClass cls;
  hardware::TDeviceClassTable table;
  table.Set(hardware::kDeviceTypeBDA, &cls);
  hardware::TDVBDevice devices(table, {});
  hardware::TDeviceEntry* e = devices.NewEntry(hardware::kDeviceTypeBDA);
  e->Key = e->Name = e->InstID = "dev0";
  e->TunerType = channels::kTerrestrial;
  e->Present = true;
  record::TVCREnvironment env;
  env.devices = &devices;
  env.channels = &list;
  env.file = dir / "recordings.ini";
  env.recordingFolder = [&dir] { return dir / "rec"; };
  record::TVCR vcr(env);
  QWidget window;
  std::vector<std::string> notices;
  // Each notice text is collected, so a failed start can report the last message.
  ui::TimerFront front(vcr, list, [&](const std::string& text, int) { notices.push_back(text); }, &window, nullptr);
  window.show();
  EXPECT_FALSE(front.statusLabel()->isVisible());

  QMenu menu;
  front.AddMenuEntries(menu, list.ChannelAt(0));
  QAction* record = menu.findChild<QAction*>("actRecord");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->text(), "Record now");
  record->trigger();
  ASSERT_TRUE(vcr.IsRecording()) << (notices.empty() ? "" : notices.back());
  // The status label changes only when Tick runs, not when the action is triggered.
  front.Tick();
  EXPECT_TRUE(front.statusLabel()->isVisible());
  EXPECT_EQ(front.statusLabel()->text(), "REC One");

  QMenu during;
  // A second menu is built because the action's text depends on whether a recording is running
  // when the entries are added.
  front.AddMenuEntries(during, list.ChannelAt(0));
  QAction* stop = during.findChild<QAction*>("actRecord");
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(stop->text(), "Stop recording");
  stop->trigger();
  EXPECT_FALSE(vcr.IsRecording());
  EXPECT_TRUE(vcr.Timers().empty()) << "a stopped instant recording goes";
  EXPECT_FALSE(front.statusLabel()->isVisible());
  // Stopping hands the device back: the entry's Hardware is null again.
  EXPECT_EQ(devices.EntryAt(0).Hardware, nullptr);
}

}  // namespace
