#pragma once

#include <QDialog>
#include <string>

#include "epg/GuideModel.h"

class QListWidget;
class QLineEdit;
class QModelIndex;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace vantoro::channels {
class TBaseChannel;
class TChannelList;
}  // namespace vantoro::channels

namespace vantoro::epg {
class TEPGBuffer;
}

namespace vantoro::ui {

// The programme guide window ("TV Guide"): the channels on the left, the
// events of the selected channel in a table, the selected event's details
// below it. Enter in the search box lists today's events of every channel
// whose texts hold the search; Enter on an empty box goes back to the
// channel. The table follows the store: a timer checks its revision once a
// second while the window is shown. A double click on an event asks for its
// channel (switchTo).
//
// Threads: UI thread only. Borrows the store and the channel list, which
// must outlive the window; after the list changed, call ChannelListChanged.
class GuideWindow final : public QDialog {
  Q_OBJECT

 public:
  // Not modal: the caller shows it with show(). preferredLanguage picks the
  // texts of events sent in several languages (three lower-case letters).
  GuideWindow(const epg::TEPGBuffer& store, const channels::TChannelList& list, std::string preferredLanguage,
              QWidget* parent = nullptr);
  ~GuideWindow() override;

  // What the timer does: builds the table again when the store changed.
  void RefreshIfChanged();
  const epg::TGuideModel& Model() const { return model_; }

  QListWidget* channelView() const { return channels_; }
  QTableView* eventTable() const { return table_; }
  QLineEdit* searchBox() const { return search_; }
  QPlainTextEdit* detailsPane() const { return details_; }
  QPushButton* addButton() const { return add_; }
  // Shows "Add" (the program keeps timers).
  void SetTimersAvailable(bool on);

 public slots:
  // The channel list changed: its view is built again, keeping the selected
  // channel when it is still there.
  void ChannelListChanged();

 signals:
  // The user asked for the channel of an event.
  void switchTo(const channels::TBaseChannel* channel);
  // "Add" for the selected event: its channel, local start and end, title.
  void addTimer(const channels::TBaseChannel* channel, double start, double end, const QString& title);

 protected:
  // The timer runs while the window is shown.
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  class EventTableModel;

  // The channel view from the list, keeping the selected channel (without
  // reacting to the selection).
  void FillChannels();
  // The channel a row of the channel view stands for, when still listed.
  const channels::TBaseChannel* ChannelAtRow(int row) const;
  void ChannelSelected(int row);
  void Search();
  // Builds the rows for filter, keeping the selected event selected.
  void Show(const epg::TGuideFilter& filter);
  void ShowDetails();
  void EventDoubleClicked(const QModelIndex& index);
  void AddClicked();

  const epg::TEPGBuffer& store_;
  const channels::TChannelList& list_;
  epg::TGuideModel model_;

  QListWidget* channels_;
  QLineEdit* search_;
  QTableView* table_;
  EventTableModel* tableModel_;
  QPlainTextEdit* details_;
  QPushButton* add_;
  QTimer* timer_;
};

}  // namespace vantoro::ui
