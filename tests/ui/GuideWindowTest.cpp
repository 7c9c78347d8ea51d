// The programme guide window on the offscreen platform: a store with the
// events of two channels, the channel view, the event table, the search box,
// the details pane, the refresh when the store changes and the double click
// that asks for a channel.

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <memory>

#include "channels/ChannelList.h"
#include "channels/ChannelTestData.h"
#include "core/Clock.h"
#include "epg/EPGBuffer.h"
#include "epg/EPGTestEvents.h"
#include "ui/GuideWindow.h"

namespace {

using namespace vantoro;
using epg::TEPGClass;
using test::Day;
using test::MakeEvent;
using test::ServiceKey;
using ui::GuideWindow;

// The wait allows five of the window's once-a-second store checks before qWaitFor gives up.
constexpr int kRefreshWaitMs = 5000;  // the window checks the store once a second

// Returns a copy with a "deu" description, the text that search and the details pane read.
TEPGClass Described(TEPGClass e, const std::string& description) {
  e.descriptions.Set("deu", description);
  return e;
}

// 10 March 2024, 12:00 CET, watching Das Erste.
class GuideWindowTest : public ::testing::Test {
 protected:
  core::ManualClock clock{test::UtcInstant(2024, 3, 10, 11)};
  // The store reads wall time from the manual clock, so time stays fixed for the whole test.
  epg::TEPGBuffer store{epg::TEPGBufferPorts{&clock.wall(), nullptr, {}}};
  channels::TChannelList list;
  // SatRecord(1) goes with ServiceKey(1), so events 1 to 3 belong to ZDF and events 10 to 13 to
  // Das Erste.
  channels::TBaseChannel* zdf = list.AddChannel(test::Channel(test::SatRecord(1), "ZDF"));
  channels::TBaseChannel* ard = list.AddChannel(test::Channel(test::SatRecord(2), "Das Erste"));
  std::unique_ptr<GuideWindow> window;

  void SetUp() override {
    // The offset must be set before the window is made; the table's times such as 20:00 depend on
    // it.
    store.SetUTCOffset(60 * epg::kOneMinute);
    Add(Described(MakeEvent(1, Day(19), 20, "heute", ServiceKey(1)), "Nachrichten aus aller Welt"));
    Add(MakeEvent(2, Day(20, 15), 90, "Tatort", ServiceKey(1)));
    Add(MakeEvent(10, Day(18), 30, "Sportschau", ServiceKey(2)));
    Add(Described(MakeEvent(11, Day(20), 15, "Tagesschau", ServiceKey(2)), "Die Nachrichten des Tages"));
    // Marking Das Erste as current makes the window open on channel row 1.
    store.SetCurrentChannel(ServiceKey(2));
    window = std::make_unique<GuideWindow>(store, list, "deu");
    window->resize(640, 360);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  // A failed ASSERT here returns only from Add, not from the test that called it.
  void Add(const TEPGClass& e) { ASSERT_EQ(store.AddEvent(e, true, 1), epg::EPGAddResult::Added); }

  // "channel/title" of each row as the table shows it.
  std::vector<std::string> Rows() const {
    // Column 0 holds the channel and column 4 the title, as the headings test shows.
    const QAbstractItemModel& m = *window->eventTable()->model();
    std::vector<std::string> out;
    for (int r = 0; r < m.rowCount(); ++r)
      out.push_back(m.index(r, 0).data().toString().toStdString() + "/" + m.index(r, 4).data().toString().toStdString());
    return out;
  }

  QPoint CellCentre(int row, int column) const {
    QTableView* t = window->eventTable();
    // visualRect is in viewport coordinates, which is why the clicks are sent to the viewport.
    return t->visualRect(t->model()->index(row, column)).center();
  }
  void ClickRow(int row) { QTest::mouseClick(window->eventTable()->viewport(), Qt::LeftButton, {}, CellCentre(row, 4)); }
  // The view takes a double click for the item the first press was on.
  void DoubleClickRow(int row) {
    ClickRow(row);
    QTest::mouseDClick(window->eventTable()->viewport(), Qt::LeftButton, {}, CellCentre(row, 4));
  }
  void Search(const QString& text) {
    window->searchBox()->setText(text);
    // Search applies on Return, not while typing.
    QTest::keyClick(window->searchBox(), Qt::Key_Return);
  }
};

TEST_F(GuideWindowTest, OpensOnTheWatchedChannel) {
  EXPECT_EQ(window->windowTitle(), "TV Guide");
  EXPECT_FALSE(window->isModal());
  const QListWidget* channels = window->channelView();
  ASSERT_EQ(channels->count(), 2);
  EXPECT_EQ(channels->item(0)->text(), "ZDF");
  EXPECT_EQ(channels->item(1)->text(), "Das Erste");
  EXPECT_EQ(channels->currentRow(), 1);
  // The rows follow start time: Sportschau at 18:00 comes before Tagesschau at 20:00.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Das Erste/Sportschau", "Das Erste/Tagesschau"}));

  const QAbstractItemModel& m = *window->eventTable()->model();
  QStringList headings, cells;
  for (int c = 0; c < m.columnCount(); ++c) {
    headings << m.headerData(c, Qt::Horizontal).toString();
    cells << m.index(1, c).data().toString();
  }
  EXPECT_EQ(headings, QStringList({"Channel", "Date", "Time", "Duration", "Title", "Event"}));
  // A 15-minute duration reads "0:15", and the Event column stays empty for this event.
  EXPECT_EQ(cells, QStringList({"Das Erste", "10.03.2024", "20:00", "0:15", "Tagesschau", ""}));
  // No timers to add to yet.
  EXPECT_FALSE(window->findChild<QPushButton*>("btnAdd")->isVisible());
}

TEST_F(GuideWindowTest, ClickingAChannelListsItsEvents) {
  QListWidget* channels = window->channelView();
  QTest::mouseClick(channels->viewport(), Qt::LeftButton, {}, channels->visualItemRect(channels->item(0)).center());
  EXPECT_EQ(Rows(), (std::vector<std::string>{"ZDF/heute", "ZDF/Tatort"}));
}

TEST_F(GuideWindowTest, SearchNarrowsTheRowsToEveryChannelsMatches) {
  // Matching ignores case and covers descriptions: "heute" matches through "Nachrichten aus aller
  // Welt".
  Search("NACHRICHTEN");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"ZDF/heute", "Das Erste/Tagesschau"}));
  EXPECT_TRUE(window->isVisible()) << "Enter in the search box closed the window";
  Search("tatort");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"ZDF/Tatort"}));
  // An empty search goes back to the channel.
  Search("");
  // An empty search lists the selected channel again, not every event.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Das Erste/Sportschau", "Das Erste/Tagesschau"}));
}

TEST_F(GuideWindowTest, DetailsShowTheSelectedEvent) {
  // With no row selected the pane is empty.
  EXPECT_TRUE(window->detailsPane()->toPlainText().isEmpty());
  ClickRow(1);
  const QString details = window->detailsPane()->toPlainText();
  EXPECT_TRUE(details.startsWith("Tagesschau\n")) << details.toStdString();
  EXPECT_TRUE(details.contains("20:00 - 20:15")) << details.toStdString();
  EXPECT_TRUE(details.endsWith("Die Nachrichten des Tages")) << details.toStdString();
}

TEST_F(GuideWindowTest, EventsAddedToTheStoreAppearWithTheSelectionKept) {
  ClickRow(1);  // Tagesschau
  // Brisant starts at 17:00, so it is placed ahead of the two existing rows.
  Add(MakeEvent(12, Day(17), 60, "Brisant", ServiceKey(2)));
  // The ZDF event must not appear, so the row count of the channel view becomes 3, not 4.
  Add(MakeEvent(3, Day(21, 45), 30, "heute journal", ServiceKey(1)));  // another channel's
  EXPECT_TRUE(QTest::qWaitFor([&] { return Rows().size() == 3; }, kRefreshWaitMs));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Das Erste/Brisant", "Das Erste/Sportschau", "Das Erste/Tagesschau"}));
  // The selection follows Tagesschau from row 1 to row 2 after Brisant is inserted.
  EXPECT_EQ(window->eventTable()->currentIndex().row(), 2);
  EXPECT_TRUE(window->detailsPane()->toPlainText().startsWith("Tagesschau\n"));
}

TEST_F(GuideWindowTest, SearchResultsFollowTheStoreToo) {
  Search("nachrichten");
  // The description matches "nachrichten", so the refresh adds the event to the search rows:
  // heute, Tagesschau and Nachtmagazin.
  Add(Described(MakeEvent(13, Day(23), 30, "Nachtmagazin", ServiceKey(2)), "Nachrichten am Abend"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return Rows().size() == 3; }, kRefreshWaitMs));
  EXPECT_EQ(Rows().back(), "Das Erste/Nachtmagazin");
}

TEST_F(GuideWindowTest, DoubleClickOnAnEventAsksForItsChannel) {
  std::vector<const channels::TBaseChannel*> switched;
  QObject::connect(window.get(), &GuideWindow::switchTo,
                   [&](const channels::TBaseChannel* c) { switched.push_back(c); });
  Search("nachrichten");
  // In these search rows, row 1 is Tagesschau on Das Erste and row 0 is heute on ZDF.
  DoubleClickRow(1);
  DoubleClickRow(0);
  EXPECT_EQ(switched, (std::vector<const channels::TBaseChannel*>{ard, zdf}));

  // A channel deleted from the list is not asked for.
  list.DeleteChannel(zdf);
  // Row 0 still shows heute, but its channel is gone, so no switchTo is sent.
  DoubleClickRow(0);
  EXPECT_EQ(switched.size(), 2u);
  // The channel view rebuilds only when told; afterwards only Das Erste remains.
  window->ChannelListChanged();
  EXPECT_EQ(window->channelView()->count(), 1);
  EXPECT_EQ(window->channelView()->currentRow(), 0);  // Das Erste stays selected
}

}  // namespace

namespace {

TEST_F(GuideWindowTest, AddAsksForATimerOfTheSelectedEvent) {
  // The add button stays hidden until timers are available.
  window->SetTimersAvailable(true);
  QPushButton* add = window->addButton();
  ASSERT_TRUE(add->isVisible());
  std::vector<std::tuple<const channels::TBaseChannel*, double, double, QString>> asked;
  QObject::connect(window.get(), &GuideWindow::addTimer,
                   [&](const channels::TBaseChannel* c, double start, double end, const QString& title) {
                     asked.emplace_back(c, start, end, title);
                   });
  ClickRow(1);  // Tagesschau, 20:00 to 20:15
  QTest::mouseClick(add, Qt::LeftButton);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(std::get<0>(asked[0]), ard);
  EXPECT_DOUBLE_EQ(std::get<1>(asked[0]), Day(20));
  // The end time is compared within 1e-9 instead of exactly.
  EXPECT_NEAR(std::get<2>(asked[0]), Day(20, 15), 1e-9);
  EXPECT_EQ(std::get<3>(asked[0]), "Tagesschau");
}

}  // namespace
