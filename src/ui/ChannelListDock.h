#pragma once

#include <QDockWidget>
#include <optional>
#include <vector>

#include "channels/ChannelEdit.h"
#include "channels/ChannelTree.h"

class QAction;
class QActionGroup;
class QLabel;
class QLineEdit;
class QMenu;
class QModelIndex;
class QStandardItem;
class QTreeView;

namespace vantoro::app {
class TSettings;
}

namespace vantoro::channels {
class TBaseChannel;
class TChannelList;
}  // namespace vantoro::channels

namespace vantoro::ui {

class ChannelTreeModel;

// The docked channel list: a search box, the menu of view settings, the
// channel tree (with a second column of child counts) and a status line.
// The tree is built anew from the list on every change of the settings.
// Enter or a double click on a channel chooses it.
//
// In edit mode the view shows every channel by satellite and category, and
// the user renames nodes in place, deletes them, moves channels by drag and
// drop and adds groups; the edits go to the list (ChannelTreeEditor) and are
// saved with it. Runs on the user-interface thread; borrows the list.
class ChannelListDock final : public QDockWidget {
  Q_OBJECT

 public:
  // The view settings come from the "Channellist" section of settings.
  ChannelListDock(channels::TChannelList& list, const app::TSettings& settings, QWidget* parent);
  // With the default view settings.
  ChannelListDock(channels::TChannelList& list, QWidget* parent);
  ~ChannelListDock() override;

  // Reads the "Channellist" keys and shows the list with them.
  void ApplySettings(const app::TSettings& settings);
  // Writes the "Channellist" keys; in edit mode the user's own settings,
  // not the edit mode's.
  void StoreSettings(app::TSettings& settings) const;

  // Builds the tree again from the list, also in edit mode (after an import
  // replaced channels the tree may still show).
  void Rebuild();
  // Favourites, for bold names and the "Is Favourite" filter.
  void SetFavouriteTest(channels::FavouriteTest isFavourite);

  bool editMode() const { return editMode_; }
  void SetEditMode(bool on);
  // The user's view settings (kept while edit mode overrides them).
  const channels::ChannelViewOptions& options() const { return options_; }
  bool showEPG() const { return showEPG_; }

  QTreeView* view() const { return view_; }
  QLineEdit* searchBox() const { return search_; }
  QLabel* statusLine() const { return status_; }

 public slots:
  // The channel list changed elsewhere: the tree is built again, unless the
  // user is editing it.
  void ChannelListChanged();

 signals:
  void channelChosen(const channels::TBaseChannel* channel);
  // A click on a channel.
  void channelSelected(const channels::TBaseChannel* channel);
  // The current node moved to a channel (not in edit mode).
  void channelChanged(const channels::TBaseChannel* channel);
  // The user changed the channel list in edit mode.
  void channelListEdited();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMenu();
  void AddToggle(const char* name, const QString& text, bool channels::ChannelViewOptions::*option);
  void SyncActions();
  // The settings the tree is built with now.
  channels::ChannelViewOptions ViewOptions() const;
  // Fills the model from tree_, keeping what was expanded and current.
  void Populate();
  void EditChanged(QStandardItem* item);
  bool DropNode(const channels::NodePath& source, const channels::NodePath& target, std::optional<size_t> row);
  void AskDelete();
  void DeleteNode(const channels::NodePath& path);
  void AddGroup();
  void ShowInfo();
  void AfterEdit();

  channels::NodePath PathOf(const QModelIndex& index) const;
  QModelIndex IndexOf(const channels::NodePath& path) const;
  const channels::ChannelTreeNode* NodeOf(const QModelIndex& index) const;
  // The channel a node shows, when it is still in the list.
  channels::TBaseChannel* ChannelOf(const QModelIndex& index) const;
  void Choose(const QModelIndex& index);

  channels::TChannelList& list_;
  channels::ChannelViewOptions options_;
  bool showEPG_ = true;
  bool editMode_ = false;
  bool populating_ = false;
  channels::FavouriteTest isFavourite_;
  channels::ChannelTree tree_;

  QLineEdit* search_;
  QMenu* menu_;
  QTreeView* view_;
  ChannelTreeModel* model_;
  QLabel* status_;
  QActionGroup* groupModes_ = nullptr;
  std::vector<QAction*> viewActions_;  // disabled while editing
  std::vector<std::pair<QAction*, bool channels::ChannelViewOptions::*>> toggleActions_;
  std::vector<std::pair<QAction*, channels::TFilterType>> filterActions_;
  QAction* editAction_ = nullptr;
  QAction* newGroupAction_ = nullptr;
  QAction* deleteAction_ = nullptr;
  QAction* infoAction_ = nullptr;
};

}  // namespace vantoro::ui
