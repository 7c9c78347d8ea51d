#pragma once

#include <QDialog>
#include <QPointer>
#include <cstdint>

#include "ui/TimerEditor.h"

class QListWidget;
class QPushButton;
class QTableWidget;
class QTimer;

namespace vantoro::channels {
class TChannelList;
}
namespace vantoro::record {
class TVCR;
}

namespace vantoro::ui {

// The timer list ("Recorder", the window frmRecorder): the channels on the
// left (Ctrl+H hides and shows them), the timers in a table with an enabled
// box per row, conflicting timers in red, disabled ones in italics and the
// state of each (recording, failed with its reason). "Add" (Insert), "Edit" (Ctrl+U)
// open the editor as a dialog; "Remove" (Ctrl+R) deletes; "Save" (Ctrl+S)
// writes "recordings.ini"; "Close" saves and closes. The table follows the
// timer list once a second while shown (a change made by `vantoro-cli
// timers` appears too).
//
// Threads: UI thread. Borrows the timer list and the channel list.
class RecorderWindow final : public QDialog {
  Q_OBJECT

 public:
  RecorderWindow(record::TVCR& vcr, const channels::TChannelList& channels, QWidget* parent = nullptr);

  QTableWidget* timerTable() const { return table_; }
  QListWidget* channelView() const { return channels_; }
  // The editor open now, if any.
  TimerEditor* editor() const { return editor_; }

  void Refresh();
  // Opens the editor for a new timer (number -1) or the timer of that number.
  void OpenEditor(int number);
  void RemoveSelected();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int SelectedNumber() const;
  void FillChannels();

  record::TVCR& vcr_;
  const channels::TChannelList& list_;
  QListWidget* channels_;
  QTableWidget* table_;
  QTimer* timer_;
  QPointer<TimerEditor> editor_;
  uint64_t shownRevision_ = UINT64_MAX;
  bool filling_ = false;
};

}  // namespace vantoro::ui
