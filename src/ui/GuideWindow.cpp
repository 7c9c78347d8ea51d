/*
 * Implements the non-modal TV guide dialog: a channel list, a search box, an event table with a
 * detail pane and an optional Add button. The rows live in model_, which Show refreshes with a
 * filter, either one channel's guide or a search, while EventTableModel wraps the refresh in a
 * model reset so the table rereads it. While the dialog is shown, a timer reruns the current
 * filter whenever the model reports itself stale. List items carry channels by their address, and
 * each address is checked with IsListed before use.
 */
#include "ui/GuideWindow.h"

#include <QAbstractTableModel>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "channels/ChannelList.h"
#include "epg/EPGBuffer.h"

namespace vantoro::ui {

namespace {

// The timer runs only while the dialog is visible; see showEvent and hideEvent.
constexpr int kRefreshIntervalMs = 1000;
// Role under which each list item stores its channel's address as an integer.
constexpr int kChannelRole = Qt::UserRole;

// Takes the length from size(), so text with embedded NUL bytes is not cut short.
QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// The table's view of the guide model's rows.
class GuideWindow::EventTableModel final : public QAbstractTableModel {
 public:
  // Holds a reference to the guide model; the window's destructor detaches the table before the
  // model goes.
  EventTableModel(const epg::TGuideModel& model, QObject* parent) : QAbstractTableModel(parent), model_(model) {}

  // Around every change of the model's rows.
  void BeginReset() { beginResetModel(); }
  void EndReset() { endResetModel(); }

  // A flat table: any valid parent has no rows.
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(model_.Rows().size());
  }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(epg::kGuideColumnCount);
  }
  // Display text only; an index beyond the current rows gives an empty value.
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid() || static_cast<size_t>(index.row()) >= model_.Rows().size())
      return {};
    return FromUtf8(model_.Rows()[static_cast<size_t>(index.row())].cells[static_cast<size_t>(index.column())]);
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= static_cast<int>(epg::kGuideColumnCount))
      return {};
    // Captions come from the guide's column enum and are read as Latin-1.
    const std::string_view caption = epg::GuideColumnCaption(static_cast<epg::GuideColumn>(section));
    return QString::fromLatin1(caption.data(), static_cast<qsizetype>(caption.size()));
  }

 private:
  const epg::TGuideModel& model_;
};

GuideWindow::GuideWindow(const epg::TEPGBuffer& store, const channels::TChannelList& list,
                         std::string preferredLanguage, QWidget* parent)
    : QDialog(parent), store_(store), list_(list), model_(store, list, std::move(preferredLanguage)) {
  setObjectName("frmEPG");
  setWindowTitle(tr("TV Guide"));
  setModal(false);
  resize(800, 500);

  channels_ = new QListWidget(this);
  channels_->setObjectName("ChannelView");

  search_ = new QLineEdit(this);
  search_->setObjectName("edSearch");
  search_->setPlaceholderText(tr("Search"));
  search_->setClearButtonEnabled(true);

  table_ = new QTableView(this);
  table_->setObjectName("EventTable");
  // Parented to the table, so it lives as long as the table does.
  tableModel_ = new EventTableModel(model_, table_);
  table_->setModel(tableModel_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setWordWrap(false);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  table_->horizontalHeader()->setStretchLastSection(true);

  details_ = new QPlainTextEdit(this);
  details_->setObjectName("Details");
  details_->setReadOnly(true);

  // Adding a timer for the selected event: shown once the program has timers.
  add_ = new QPushButton(tr("Add"), this);
  add_->setObjectName("btnAdd");
  add_->setVisible(false);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Enter belongs to the search box; no button may take it.
  add_->setAutoDefault(false);
  for (QAbstractButton* b : buttons->buttons())
    if (auto* push = qobject_cast<QPushButton*>(b)) push->setAutoDefault(false);

  auto* eventSide = new QSplitter(Qt::Vertical, this);
  eventSide->addWidget(table_);
  eventSide->addWidget(details_);
  eventSide->setStretchFactor(0, 3);
  eventSide->setStretchFactor(1, 1);
  auto* right = new QWidget(this);
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  rightLayout->addWidget(search_);
  rightLayout->addWidget(eventSide);
  auto* sides = new QSplitter(Qt::Horizontal, this);
  sides->addWidget(channels_);
  sides->addWidget(right);
  sides->setStretchFactor(1, 1);
  sides->setSizes({180, 620});
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(sides);
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addWidget(add_);
  buttonRow->addWidget(buttons, 1);
  layout->addLayout(buttonRow);

  timer_ = new QTimer(this);
  timer_->setInterval(kRefreshIntervalMs);
  connect(timer_, &QTimer::timeout, this, &GuideWindow::RefreshIfChanged);
  connect(channels_, &QListWidget::currentRowChanged, this, &GuideWindow::ChannelSelected);
  connect(search_, &QLineEdit::returnPressed, this, &GuideWindow::Search);
  connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &GuideWindow::ShowDetails);
  connect(table_, &QTableView::doubleClicked, this, &GuideWindow::EventDoubleClicked);
  connect(add_, &QPushButton::clicked, this, &GuideWindow::AddClicked);

  // FillChannels blocks the list's signals, so the setCurrentRow below is what first fills the
  // table through ChannelSelected; with no channels the table stays empty.
  FillChannels();
  // The channel being watched, else the first one.
  const channels::TBaseChannel* watched = list_.FindByKey(store_.CurrentChannel());
  // The loop keeps the last row that matches.
  for (int row = 0; row < channels_->count(); ++row)
    if (ChannelAtRow(row) == watched) channels_->setCurrentRow(row);
  if (channels_->currentRow() < 0 && channels_->count() > 0) channels_->setCurrentRow(0);
}

GuideWindow::~GuideWindow() {
  // The dialog's base hides its children after this object's members are
  // gone; the table must no longer ask the rows for their texts then.
  table_->setModel(nullptr);
}

void GuideWindow::ChannelListChanged() {
  FillChannels();
  // The table's channel may be gone; the model then lists nothing for it.
  Show(model_.Filter());
}

void GuideWindow::FillChannels() {
  const QSignalBlocker quiet(channels_);
  // The selection is remembered by its stored address and given back to the new item with the same
  // address; with signals blocked, no ChannelSelected runs here.
  const QVariant selected = channels_->currentItem() ? channels_->currentItem()->data(kChannelRole) : QVariant();
  channels_->clear();
  for (size_t i = 0; i < list_.Count(); ++i) {
    const channels::TBaseChannel* c = list_.ChannelAt(static_cast<int>(i));
    auto* item = new QListWidgetItem(FromUtf8(c->Name()), channels_);
    // The address may dangle later, so ChannelAtRow checks it against the list before any use.
    item->setData(kChannelRole, QVariant::fromValue(reinterpret_cast<quintptr>(c)));
    if (item->data(kChannelRole) == selected) channels_->setCurrentItem(item);
  }
}

const channels::TBaseChannel* GuideWindow::ChannelAtRow(int row) const {
  const QListWidgetItem* item = channels_->item(row);
  if (!item) return nullptr;
  const auto* c = reinterpret_cast<const channels::TBaseChannel*>(item->data(kChannelRole).value<quintptr>());
  // An address whose channel has left the list gives null.
  return model_.IsListed(c) ? c : nullptr;
}

void GuideWindow::ChannelSelected(int row) {
  const channels::TBaseChannel* c = ChannelAtRow(row);
  if (!c) return;
  // Picking a channel ends any search and shows that channel's guide.
  search_->clear();
  Show(epg::ChannelGuide(*c));
}

void GuideWindow::Search() {
  const std::string text = search_->text().trimmed().toStdString();
  // Text searches every channel from the store's local time; an empty text returns to the current
  // channel's guide.
  if (!text.empty()) {
    Show(epg::SearchGuide(text, store_.LocalNow()));
  } else if (const channels::TBaseChannel* c = ChannelAtRow(channels_->currentRow())) {
    Show(epg::ChannelGuide(*c));
  }
}

void GuideWindow::RefreshIfChanged() {
  if (model_.IsStale()) Show(model_.Filter());
}

void GuideWindow::Show(const epg::TGuideFilter& filter) {
  const QModelIndex current = table_->currentIndex();
  epg::TEPGEventPtr selected;
  if (current.isValid() && static_cast<size_t>(current.row()) < model_.Rows().size())
    selected = model_.Rows()[static_cast<size_t>(current.row())].event;
  // The reset must surround Refresh, so the table never reads rows while they are being replaced.
  tableModel_->BeginReset();
  model_.Refresh(filter);
  tableModel_->EndReset();
  // If the event is gone, the reset leaves no current row, and ShowDetails clears the pane.
  if (selected)
    if (const auto row = model_.RowOf(*selected))
      table_->setCurrentIndex(tableModel_->index(static_cast<int>(*row), current.column()));
  ShowDetails();
}

void GuideWindow::ShowDetails() {
  const QModelIndex current = table_->currentIndex();
  const auto& rows = model_.Rows();
  // With no current row, or one beyond the rows, the pane is emptied.
  if (!current.isValid() || static_cast<size_t>(current.row()) >= rows.size()) {
    details_->clear();
    return;
  }
  details_->setPlainText(FromUtf8(model_.Details(*rows[static_cast<size_t>(current.row())].event)));
}

void GuideWindow::EventDoubleClicked(const QModelIndex& index) {
  if (!index.isValid() || static_cast<size_t>(index.row()) >= model_.Rows().size()) return;
  const channels::TBaseChannel* c = model_.Rows()[static_cast<size_t>(index.row())].channel;
  // switchTo is emitted only for a channel still in the list.
  if (model_.IsListed(c)) emit switchTo(c);
}

void GuideWindow::SetTimersAvailable(bool on) { add_->setVisible(on); }

void GuideWindow::AddClicked() {
  const QModelIndex index = table_->currentIndex();
  if (!index.isValid() || static_cast<size_t>(index.row()) >= model_.Rows().size()) return;
  const epg::TGuideRow& row = model_.Rows()[static_cast<size_t>(index.row())];
  // Skips rows without an event and rows whose channel has left the list; otherwise it emits the
  // channel, the event's start and end, and the title cell.
  if (!row.event || !model_.IsListed(row.channel)) return;
  emit addTimer(row.channel, row.event->start, row.event->End(),
                QString::fromStdString(row.Text(epg::GuideColumn::Title)));
}

void GuideWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Catches changes made while the dialog was hidden before the timer starts; hideEvent stops the
  // timer, so a hidden guide does no refresh work.
  RefreshIfChanged();
  timer_->start();
}

void GuideWindow::hideEvent(QHideEvent* event) {
  timer_->stop();
  QDialog::hideEvent(event);
}

}  // namespace vantoro::ui
