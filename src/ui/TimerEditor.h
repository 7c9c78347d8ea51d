#pragma once

#include <QDialog>
#include <array>

#include "record/TimerFile.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QTimeEdit;

namespace vantoro::channels {
class TChannelList;
}

namespace vantoro::ui {

// The editor of one timer: date, start, end ("hh:mm"), channel, description
// (which cannot hold ";"), shutdown and the repeat days Mo–Su.
//
// Threads: UI thread. Borrows the channel list.
class TimerEditor final : public QDialog {
  Q_OBJECT

 public:
  TimerEditor(const channels::TChannelList& channels, const record::TTimerEntry& entry, QWidget* parent = nullptr);

  // The timer as edited; the channel id is empty when none is chosen.
  record::TTimerEntry Entry() const;

  QDateEdit* dateEdit() const { return date_; }
  QTimeEdit* startEdit() const { return start_; }
  QTimeEdit* endEdit() const { return end_; }
  QComboBox* channelBox() const { return channel_; }
  QLineEdit* descriptionEdit() const { return description_; }
  QCheckBox* dayBox(int weekday) const { return days_[static_cast<size_t>(weekday)]; }

 private:
  record::TTimerEntry entry_;
  QDateEdit* date_;
  QTimeEdit* start_;
  QTimeEdit* end_;
  QComboBox* channel_;
  QLineEdit* description_;
  QCheckBox* shutdown_;
  std::array<QCheckBox*, 7> days_{};
};

}  // namespace vantoro::ui
