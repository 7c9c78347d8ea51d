/*
 * Builds the recorder dialog: a channel list beside a table of the VCR's timers, with buttons that
 * add, edit, remove and save timers. Refresh rebuilds the whole table from vcr_.Timers() and
 * remembers the VCR revision it showed; a one-second timer, running only between showEvent and
 * hideEvent, calls Refresh again when the revision has moved on. Every table cell carries its
 * timer's number in Qt::UserRole, which SelectedNumber, the enabled-box handler and the
 * reselection after an edit read back. OpenEditor allows one editor at a time: editor_ blocks a
 * second one and is cleared as soon as the editor finishes.
 */
#include "ui/RecorderWindow.h"

#include <QDate>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "channels/ChannelList.h"
#include "record/TimerTime.h"
#include "record/VCR.h"
#include "ui/TimerEditor.h"

namespace vantoro::ui {

namespace {

constexpr int kRefreshIntervalMs = 1000;
// The order here must match both the header labels and the cells array built in Refresh;
// kColumnCount sizes both.
enum Column { kChannel, kDay, kDate, kStart, kEnd, kDescription, kState, kColumnCount };

// The live flags are tested in a fixed priority, so a timer that is both starting and recording
// reads "starting". Only when none is set does the stored history state decide, and its message,
// if any, follows a colon: Failed with message "no signal" gives "failed: no signal".
QString StateText(const record::TTimerView& t) {
  if (t.starting) return RecorderWindow::tr("starting");
  if (t.stopping) return RecorderWindow::tr("closing its file");
  if (t.recording) return RecorderWindow::tr("recording");
  if (t.elsewhere) return RecorderWindow::tr("recording in another copy");
  QString text;
  switch (t.history.state) {
    case record::TTimerState::Failed: text = RecorderWindow::tr("failed"); break;
    case record::TTimerState::Missed: text = RecorderWindow::tr("missed"); break;
    case record::TTimerState::Done: text = RecorderWindow::tr("done"); break;
    case record::TTimerState::Recording: text = RecorderWindow::tr("cut off, resumes when due"); break;
    // Any other history state shows nothing while a device is free and "no device free" otherwise.
    default: text = t.deviceFree ? QString() : RecorderWindow::tr("no device free");
  }
  if (!t.history.message.empty()) text += ": " + QString::fromStdString(t.history.message);
  return text;
}

}  // namespace

RecorderWindow::RecorderWindow(record::TVCR& vcr, const channels::TChannelList& channels, QWidget* parent)
    : QDialog(parent), vcr_(vcr), list_(channels) {
  setObjectName("frmRecorder");
  setWindowTitle(tr("Recorder"));
  channels_ = new QListWidget(this);
  channels_->setObjectName("Channellist");
  table_ = new QTableWidget(0, kColumnCount, this);
  table_->setObjectName("Timers");
  table_->setHorizontalHeaderLabels(
      {tr("Channel"), tr("Day"), tr("Date"), tr("Start"), tr("End"), tr("Description"), tr("State")});
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setStretchLastSection(true);

  auto* add = new QPushButton(tr("Add"), this);
  add->setObjectName("btnAdd");
  add->setShortcut(QKeySequence(Qt::Key_Insert));
  auto* edit = new QPushButton(tr("Update"), this);
  edit->setObjectName("btnUpdate");
  edit->setShortcut(QKeySequence("Ctrl+U"));
  auto* remove = new QPushButton(tr("Remove"), this);
  remove->setObjectName("btnRemove");
  remove->setShortcut(QKeySequence("Ctrl+R"));
  auto* save = new QPushButton(tr("Save"), this);
  save->setObjectName("btnSave");
  save->setShortcut(QKeySequence("Ctrl+S"));
  auto* close = new QPushButton(tr("Close"), this);
  close->setObjectName("btnClose");
  // With autoDefault off, no button becomes the dialog's default when focused, so Enter does not
  // press one.
  for (QPushButton* b : {add, edit, remove, save, close}) b->setAutoDefault(false);
  connect(add, &QPushButton::clicked, this, [this] { OpenEditor(-1); });
  connect(edit, &QPushButton::clicked, this, [this] {
    // Update with nothing selected does nothing.
    if (SelectedNumber() >= 0) OpenEditor(SelectedNumber());
  });
  connect(table_, &QTableWidget::cellDoubleClicked, this, [this] { OpenEditor(SelectedNumber()); });
  connect(remove, &QPushButton::clicked, this, &RecorderWindow::RemoveSelected);
  // Shared by Save and Close; a failed save shows its status message, and Close still closes
  // afterwards.
  auto saveFile = [this] {
    if (const core::Status s = vcr_.Save(); !s.ok()) QMessageBox::warning(this, tr("Message"), QString::fromStdString(s.message()));
  };
  connect(save, &QPushButton::clicked, this, saveFile);
  connect(close, &QPushButton::clicked, this, [this, saveFile] {
    saveFile();
    // The qualified call is needed because the local button named close hides the member function.
    QDialog::close();
  });
  auto* toggle = new QShortcut(QKeySequence("Ctrl+H"), this);
  connect(toggle, &QShortcut::activated, this, [this] { channels_->setVisible(!channels_->isVisible()); });
  // The enabled boxes write through at once.
  connect(table_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    // filling_ is set while Refresh builds items, so the setCheckState calls there are not written
    // back to the VCR; only the channel column has a box.
    if (filling_ || item->column() != kChannel) return;
    const int number = item->data(Qt::UserRole).toInt();
    if (auto t = vcr_.Timer(number)) {
      record::TTimerEntry e = t->entry;
      e.enabled = item->checkState() == Qt::Checked;
      // The VCR is written only when the flag really changed; Refresh runs either way so italics
      // and red follow the box.
      if (e.enabled != t->entry.enabled) vcr_.UpdateTimer(number, e);
      Refresh();
    }
  });

  auto* sides = new QSplitter(Qt::Horizontal, this);
  sides->addWidget(channels_);
  sides->addWidget(table_);
  // Extra width goes to the table; the channel list starts at 160 pixels and the table at 560.
  sides->setStretchFactor(1, 1);
  sides->setSizes({160, 560});
  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {add, edit, remove}) buttons->addWidget(b);
  buttons->addStretch(1);
  buttons->addWidget(save);
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(sides);
  layout->addLayout(buttons);

  // Created stopped; showEvent starts it, so a hidden window does not poll.
  timer_ = new QTimer(this);
  timer_->setInterval(kRefreshIntervalMs);
  connect(timer_, &QTimer::timeout, this, [this] {
    // Nothing is rebuilt while the revision is unchanged, which keeps the table and its selection
    // undisturbed.
    if (vcr_.Revision() != shownRevision_) Refresh();
  });
  FillChannels();
  Refresh();
}

// Each item keeps the channel's ID string, which OpenEditor copies into a new timer's channelId.
void RecorderWindow::FillChannels() {
  channels_->clear();
  for (size_t i = 0; i < list_.Count(); ++i) {
    const channels::TBaseChannel* c = list_.ChannelAt(static_cast<int>(i));
    auto* item = new QListWidgetItem(QString::fromStdString(c->Name()), channels_);
    item->setData(Qt::UserRole, QString::fromStdString(c->IDString()));
  }
}

void RecorderWindow::Refresh() {
  // The revision is taken before the timers are read, so a change landing between the two reads
  // leaves it behind and costs one extra refresh on the next tick instead of going unseen.
  shownRevision_ = vcr_.Revision();
  // Read before the rows are replaced; the timer of this number is selected again further down.
  const int selected = SelectedNumber();
  const auto timers = vcr_.Timers();
  filling_ = true;
  table_->setRowCount(static_cast<int>(timers.size()));
  for (int row = 0; const record::TTimerView& t : timers) {
    const channels::TBaseChannel* c = list_.FindByIDString(t.entry.channelId);
    // A timer whose channel is not in the list shows its raw ID.
    const std::string channel = c ? c->Name() : t.entry.channelId;
    // The date is a day count added to this base day, which yields the weekday for the Day column.
    const QDate date = QDate(1899, 12, 30).addDays(t.entry.date);
    const QString cells[kColumnCount] = {
        QString::fromStdString(channel),
        QLocale().dayName(date.dayOfWeek(), QLocale::ShortFormat),
        QString::fromStdString(record::DateText(t.entry.date)),
        QString::fromStdString(record::ShortTimeText(t.entry.startTime)),
        QString::fromStdString(record::ShortTimeText(t.entry.endTime)),
        QString::fromStdString(t.entry.title),
        StateText(t)};
    const bool failed = t.history.state == record::TTimerState::Failed;
    for (int col = 0; col < kColumnCount; ++col) {
      auto* item = new QTableWidgetItem(cells[col]);
      // Every cell carries the number; SelectedNumber reads it from the channel column.
      item->setData(Qt::UserRole, t.number);
      if (col == kChannel) {
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(t.entry.enabled ? Qt::Checked : Qt::Unchecked);
      }
      QFont font = item->font();
      font.setItalic(!t.entry.enabled);
      font.setBold(t.recording);
      item->setFont(font);
      // A conflict or a failure in red.
      if ((t.entry.enabled && !t.deviceFree) || failed) item->setForeground(Qt::red);
      if (!t.history.message.empty()) item->setToolTip(QString::fromStdString(t.history.message));
      table_->setItem(row, col, item);
    }
    if (t.number == selected) table_->selectRow(row);
    ++row;
  }
  filling_ = false;
  table_->resizeColumnsToContents();
  table_->horizontalHeader()->setStretchLastSection(true);
}

int RecorderWindow::SelectedNumber() const {
  // With single selection the first selected row is the only one; -1 means nothing selected or no
  // item in it.
  const auto rows = table_->selectionModel() ? table_->selectionModel()->selectedRows() : QModelIndexList();
  if (rows.isEmpty()) return -1;
  const QTableWidgetItem* item = table_->item(rows.first().row(), kChannel);
  return item ? item->data(Qt::UserRole).toInt() : -1;
}

void RecorderWindow::OpenEditor(int number) {
  // A second request while an editor is open is ignored.
  if (editor_) return;
  record::TTimerEntry entry;
  if (number >= 0) {
    const auto t = vcr_.Timer(number);
    if (!t) return;
    entry = t->entry;
  } else {
    // Today, now as start and end, the chosen channel.
    const record::TLocalTime now = record::SystemToLocal(std::chrono::system_clock::now());
    entry.date = now.date;
    // Drops the seconds: 37825 becomes 37800, so start and end fall on a whole minute.
    entry.startTime = entry.endTime = now.seconds / 60 * 60;
    if (const QListWidgetItem* c = channels_->currentItem())
      entry.channelId = c->data(Qt::UserRole).toString().toStdString();
  }
  auto* editor = new TimerEditor(list_, entry, this);
  editor_ = editor;
  editor->setAttribute(Qt::WA_DeleteOnClose);
  // A closed editor is gone for the window at once, not only when deleted.
  connect(editor, &QDialog::finished, this, [this] { editor_ = nullptr; });
  connect(editor, &QDialog::accepted, this, [this, number, editor] {
    const record::TTimerEntry e = editor->Entry();
    std::string why;
    // AddTimer yields the new number or a negative one; UpdateTimer's success maps to the same
    // number or -1, and why receives the reason.
    const int kept = number < 0 ? vcr_.AddTimer(e, &why) : (vcr_.UpdateTimer(number, e, &why) ? number : -1);
    if (kept < 0) QMessageBox::warning(this, tr("Message"), QString::fromStdString("The timer is not kept: " + why));
    Refresh();
    // The timer just added or edited is the selected one, for Update and Remove.
    for (int row = 0; kept >= 0 && row < table_->rowCount(); ++row)
      if (table_->item(row, kChannel)->data(Qt::UserRole).toInt() == kept) table_->selectRow(row);
  });
  // open() shows the editor window-modal and returns at once; the result is handled in the
  // accepted slot above.
  editor->open();
}

void RecorderWindow::RemoveSelected() {
  const int number = SelectedNumber();
  if (number < 0) return;
  // Refresh then finds no row of this number, so no row is reselected.
  vcr_.DeleteTimer(number);
  Refresh();
}

void RecorderWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Refreshing on show makes the table current at once instead of after the first tick.
  Refresh();
  timer_->start();
}

void RecorderWindow::hideEvent(QHideEvent* event) {
  // Stopped before hiding so a hidden window stops polling the VCR.
  timer_->stop();
  QDialog::hideEvent(event);
}

}  // namespace vantoro::ui
