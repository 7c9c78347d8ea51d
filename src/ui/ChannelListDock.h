#pragma once

#include <QDockWidget>

class QStandardItemModel;
class QTreeView;
class QModelIndex;

namespace vantoro::channels {
class TBaseChannel;
class TChannelList;
}  // namespace vantoro::channels

namespace vantoro::ui {

// The docked channel list: the channel tree (by satellite and category, TV
// and radio apart) in a tree view. Enter or a double click on a channel
// chooses it.
class ChannelListDock final : public QDockWidget {
  Q_OBJECT

 public:
  ChannelListDock(channels::TChannelList& list, QWidget* parent);
  // Builds the tree again from the list (after an import).
  void Rebuild();
  QTreeView* view() const { return view_; }

 signals:
  void channelChosen(const channels::TBaseChannel* channel);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Choose(const QModelIndex& index);

  channels::TChannelList& list_;
  QTreeView* view_;
  QStandardItemModel* model_;
};

}  // namespace vantoro::ui
