/*
 * Builds a dialog from one timer entry and turns the widgets back into an entry. The date is kept
 * as a packed int through SplitDate and DateOf, and times as seconds since midnight shown to the
 * minute. Channels are kept as their IDString in the combo item data, and days as a
 * seven-character string. Entry() starts from a copy of the original, so fields without a widget
 * keep their values.
 */
#include "ui/TimerEditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimeEdit>

#include "channels/ChannelList.h"
#include "record/TimerTime.h"

namespace vantoro::ui {

namespace {

// Unpacks the stored date into year, month and day for QDate.
QDate DateOf(int32_t date) {
  int y = 0;
  unsigned m = 0, d = 0;
  record::SplitDate(date, y, m, d);
  return QDate(y, static_cast<int>(m), static_cast<int>(d));
}

// Seconds are dropped: 3725 gives 01:02.
QTime TimeOf(int32_t seconds) { return QTime(seconds / 3600, seconds / 60 % 60); }

}  // namespace

TimerEditor::TimerEditor(const channels::TChannelList& channels, const record::TTimerEntry& entry, QWidget* parent)
    : QDialog(parent), entry_(entry) {
  setObjectName("TimerEditor");
  setWindowTitle(tr("Timer"));
  date_ = new QDateEdit(DateOf(entry.date), this);
  date_->setObjectName("Date");
  date_->setCalendarPopup(true);
  date_->setDisplayFormat("dd.MM.yyyy");
  start_ = new QTimeEdit(TimeOf(entry.startTime), this);
  start_->setObjectName("Start");
  start_->setDisplayFormat("hh:mm");
  end_ = new QTimeEdit(TimeOf(entry.endTime), this);
  end_->setObjectName("End");
  end_->setDisplayFormat("hh:mm");
  channel_ = new QComboBox(this);
  channel_->setObjectName("Channel");
  for (size_t i = 0; i < channels.Count(); ++i) {
    const channels::TBaseChannel* c = channels.ChannelAt(static_cast<int>(i));
    channel_->addItem(QString::fromStdString(c->Name()), QString::fromStdString(c->IDString()));
  }
  // When the timer's channel is not in the list, findData gives -1, which leaves no item selected
  // and OK disabled.
  channel_->setCurrentIndex(channel_->findData(QString::fromStdString(entry.channelId)));
  description_ = new QLineEdit(QString::fromStdString(entry.title), this);
  description_->setObjectName("Description");
  // The file separates its fields with ";".
  description_->setValidator(new QRegularExpressionValidator(QRegularExpression("[^;]*"), description_));
  shutdown_ = new QCheckBox(tr("Shutdown"), this);
  shutdown_->setObjectName("Shutdown");
  shutdown_->setChecked(entry.shutdown);
  auto* dayRow = new QHBoxLayout;
  static const char* kDays[] = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};
  // The cleaned string is indexed 0–6 in the order of kDays; '-' marks a day without a repeat.
  const std::string days = record::CleanDays(entry.days);
  for (size_t i = 0; i < days_.size(); ++i) {
    days_[i] = new QCheckBox(tr(kDays[i]), this);
    days_[i]->setObjectName(kDays[i]);
    days_[i]->setChecked(days[i] != '-');
    dayRow->addWidget(days_[i]);
  }
  auto* form = new QFormLayout;
  form->addRow(tr("&Date:"), date_);
  form->addRow(tr("&Start:"), start_);
  form->addRow(tr("&End:"), end_);
  form->addRow(tr("&Channel:"), channel_);
  form->addRow(tr("Descri&ption:"), description_);
  form->addRow(QString(), shutdown_);
  form->addRow(tr("Repeat:"), dayRow);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // A timer needs a channel.
  auto updateOk = [this, buttons] { buttons->button(QDialogButtonBox::Ok)->setEnabled(channel_->currentIndex() >= 0); };
  connect(channel_, &QComboBox::currentIndexChanged, this, updateOk);
  // Run once so the starting state already matches the selection.
  updateOk();
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

record::TTimerEntry TimerEditor::Entry() const {
  record::TTimerEntry e = entry_;
  const QDate d = date_->date();
  // Packs the edited date back into the stored integer form.
  e.date = record::DateOf(d.year(), static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  // Only whole minutes are kept: 01:02 gives 3720, so any seconds in the original entry are lost.
  e.startTime = start_->time().hour() * 3600 + start_->time().minute() * 60;
  e.endTime = end_->time().hour() * 3600 + end_->time().minute() * 60;
  // With no channel selected the id is empty rather than the data of some item.
  e.channelId = channel_->currentIndex() >= 0 ? channel_->currentData().toString().toStdString() : std::string();
  // The text still goes through CleanTimerText, beyond what the validator blocks while typing.
  e.title = record::CleanTimerText(description_->text().toStdString());
  e.shutdown = shutdown_->isChecked();
  // Starts from no days and marks each checked box with 'T'; Mo and Fr checked set positions 0 and
  // 4.
  e.days = record::kNoDays;
  for (size_t i = 0; i < days_.size(); ++i)
    if (days_[i]->isChecked()) e.days[i] = 'T';
  return e;
}

}  // namespace vantoro::ui
