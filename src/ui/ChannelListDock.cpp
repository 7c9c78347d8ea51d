#include "ui/ChannelListDock.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QStandardItemModel>
#include <QTreeView>

#include "channels/ChannelList.h"
#include "channels/ChannelTree.h"

namespace vantoro::ui {

namespace {

constexpr int kChannelRole = Qt::UserRole + 1;

void AddNodes(QStandardItem* parent, const std::vector<channels::ChannelTreeNode>& nodes) {
  for (const channels::ChannelTreeNode& node : nodes) {
    auto* item = new QStandardItem(QString::fromStdString(node.text));
    item->setEditable(false);
    if (node.channel) item->setData(QVariant::fromValue(static_cast<void*>(node.channel)), kChannelRole);
    if (node.bold) {
      QFont font = item->font();
      font.setBold(true);
      item->setFont(font);
    }
    if (node.blue) item->setForeground(QColor(0, 0, 192));
    AddNodes(item, node.children);
    parent->appendRow(item);
  }
}

}  // namespace

ChannelListDock::ChannelListDock(channels::TChannelList& list, QWidget* parent)
    : QDockWidget(tr("Channels"), parent), list_(list), view_(new QTreeView(this)), model_(new QStandardItemModel(this)) {
  setObjectName("Channellist");
  setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
  view_->setObjectName("ChannelTree");
  view_->setModel(model_);
  view_->setHeaderHidden(true);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->installEventFilter(this);
  connect(view_, &QTreeView::doubleClicked, this, &ChannelListDock::Choose);
  setWidget(view_);
  Rebuild();
}

void ChannelListDock::Rebuild() {
  model_->clear();
  const channels::ChannelTree tree = channels::BuildChannelTree(list_, channels::ChannelViewOptions{});
  AddNodes(model_->invisibleRootItem(), tree.roots);
  view_->expandAll();
  setToolTip(QString::fromStdString(tree.status));
}

void ChannelListDock::Choose(const QModelIndex& index) {
  const QVariant v = index.data(kChannelRole);
  if (!v.isValid()) return;
  emit channelChosen(static_cast<const channels::TBaseChannel*>(v.value<void*>()));
}

bool ChannelListDock::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      Choose(view_->currentIndex());
      return true;
    }
  }
  return QDockWidget::eventFilter(watched, event);
}

}  // namespace vantoro::ui
