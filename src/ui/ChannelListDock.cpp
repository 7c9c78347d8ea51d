/*
 * Implements the docked channel tree. The view settings in options_ are read from and written to
 * settings, menu actions change them, and each change calls Rebuild. Rebuild asks BuildChannelTree
 * for a fresh tree_, and Populate fills the Qt model from it while keeping expanded and current
 * nodes by their text keys. Model rows map to NodePaths into tree_, so a path taken from a view
 * index only holds against the tree_ last populated. In edit mode, drags carry encoded paths to
 * DropNode, and renames, deletes and new groups go through a ChannelTreeEditor over list_ and
 * tree_; AfterEdit then refills the view and emits channelListEdited.
 */
#include "ui/ChannelListDock.h"

#include <QAction>
#include <QActionGroup>
#include <QDataStream>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QStandardItemModel>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <functional>
#include <span>

#include "app/Settings.h"
#include "channels/ChannelInfo.h"
#include "channels/ChannelList.h"
#include "ui/ChannelInfoDialog.h"

namespace vantoro::ui {

namespace {

using channels::ChannelTreeNode;
using channels::NodePath;
using Kind = ChannelTreeNode::Kind;

// Item data role holding the node's Kind as an int; Populate reads it back to choose the default
// expansion of a node seen for the first time.
constexpr int kKindRole = Qt::UserRole + 1;
// MIME type of the drag payload; canDropMimeData accepts only data carrying it, so drags from
// other sources are refused.
constexpr const char* kNodeMime = "application/x-vantoro-channel-node";
// Used translated as the menu caption and untranslated as the name AddGroup gives the new
// category.
constexpr const char* kNewGroup = "New group";

// The filter keys of the "Channellist" section and the filters they hold.
constexpr std::pair<const app::SettingKey<bool>*, channels::TFilterType> kFilterKeys[] = {
    {&app::keys::FilterTV, channels::ftTV},           {&app::keys::FilterRadio, channels::ftRadio},
    {&app::keys::FilterFTA, channels::ftFTA},         {&app::keys::FilterEncrypted, channels::ftEncrypted},
    {&app::keys::FilterAC3, channels::ftAC3},         {&app::keys::FilterFavorite, channels::ftFavorite},
    {&app::keys::FilterCanTune, channels::ftCanTune},
};

// Menu captions of the group modes, indexed by GroupMode value as stored under ItemIndex; the
// array size also bounds the stored values ApplySettings accepts.
constexpr const char* kGroupModeNames[] = {"None", "Category", "Sat + Category", "Sat + Frequency"};

// Every kind other than a channel or its variant counts as a group, and Populate opens groups by
// default.
bool IsGroup(Kind k) { return k != Kind::Channel && k != Kind::Variant; }

// Writes a 32-bit count followed by each index as 32 bits; for example, {0, 3} becomes the three
// quint32 values 2, 0, 3 in QDataStream's byte order.
QByteArray EncodePath(const NodePath& path) {
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  out << static_cast<quint32>(path.size());
  for (size_t i : path) out << static_cast<quint32>(i);
  return bytes;
}

std::optional<NodePath> DecodePath(const QByteArray& bytes) {
  // A path is no deeper than the tree's five levels.
  constexpr quint32 kMaxDepth = 8;
  QDataStream in(bytes);
  quint32 size = 0;
  in >> size;
  // The count is checked before the vector is sized, so a huge count allocates nothing; a zero
  // count is refused because an empty path would stand for the invisible root.
  if (in.status() != QDataStream::Ok || size == 0 || size > kMaxDepth) return std::nullopt;
  NodePath path(size);
  for (size_t& i : path) {
    quint32 v = 0;
    in >> v;
    i = v;
  }
  // A payload that ran short leaves the stream in a failed status, and the partly read path is
  // dropped with it.
  if (in.status() != QDataStream::Ok) return std::nullopt;
  return path;
}

// A key for a node that survives a rebuild: the texts on its way from the top.
QString KeyOf(const QModelIndex& index) {
  QString key;
  // Each level's text is prepended with a 0x1F separator; for example, channel "ZDF" under
  // category "News" gives "News\x1FZDF\x1F". Two siblings with equal texts share one key.
  for (QModelIndex i = index; i.isValid(); i = i.parent()) key.prepend(i.data().toString() + QChar(0x1F));
  return key;
}

}  // namespace

// The tree's model. Drags carry a node's path; a drop is handed to the dock,
// which changes the list and fills the model again. Rows are never removed
// by the view: the tree the model shows decides what is where.
class ChannelTreeModel final : public QStandardItemModel {
 public:
  using DropHandler = std::function<bool(const NodePath&, const NodePath&, std::optional<size_t>)>;
  using PathOf = std::function<NodePath(const QModelIndex&)>;

  // pathOf maps a view index to its node's path in the dock's tree; the dock passes its own
  // PathOf.
  ChannelTreeModel(PathOf pathOf, QObject* parent) : QStandardItemModel(parent), pathOf_(std::move(pathOf)) {}

  // An empty handler, as set outside edit mode, makes canDropMimeData and dropMimeData refuse
  // every drop.
  void SetDropHandler(DropHandler handler) { drop_ = std::move(handler); }

  QStringList mimeTypes() const override { return {kNodeMime}; }
  Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
  Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }

  // Only the first index is encoded; it may lie in the count column, and PathOf reduces it to
  // column 0 anyway.
  QMimeData* mimeData(const QModelIndexList& indexes) const override {
    if (indexes.isEmpty()) return nullptr;
    auto* data = new QMimeData;
    data->setData(kNodeMime, EncodePath(pathOf_(indexes.front())));
    return data;
  }

  bool canDropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&) const override {
    return drop_ && data && data->hasFormat(kNodeMime);
  }

  // Qt passes row -1 for a drop onto an item rather than between rows, which becomes an empty
  // position. The parent index becomes the target path, which is empty for the top level.
  bool dropMimeData(const QMimeData* data, Qt::DropAction, int row, int, const QModelIndex& parent) override {
    if (!drop_ || !data) return false;
    const auto source = DecodePath(data->data(kNodeMime));
    if (!source) return false;
    std::optional<size_t> at;
    if (row >= 0) at = static_cast<size_t>(row);
    return drop_(*source, pathOf_(parent), at);
  }

  // Refusing removal keeps the view from deleting the dragged rows after a move; the successful
  // drop has already refilled the model from the edited tree, so those old positions may now hold
  // other nodes.
  bool removeRows(int, int, const QModelIndex&) override { return false; }

 private:
  PathOf pathOf_;
  DropHandler drop_;
};

// Builds once with the default options, then ApplySettings rebuilds with the stored ones.
ChannelListDock::ChannelListDock(channels::TChannelList& list, const app::TSettings& settings, QWidget* parent)
    : ChannelListDock(list, parent) {
  ApplySettings(settings);
}

ChannelListDock::ChannelListDock(channels::TChannelList& list, QWidget* parent)
    : QDockWidget(tr("Channels"), parent),
      list_(list),
      search_(new QLineEdit(this)),
      menu_(new QMenu(this)),
      view_(new QTreeView(this)),
      model_(new ChannelTreeModel([this](const QModelIndex& i) { return PathOf(i); }, this)),
      status_(new QLabel(this)) {
  setObjectName("Channellist");
  setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);

  search_->setObjectName("edSearch");
  search_->setPlaceholderText(tr("Search"));
  search_->setClearButtonEnabled(true);
  // Each keystroke stores the text and rebuilds. SetEditMode blocks this signal while it clears
  // and restores the box, so the stored search survives edit mode.
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    options_.search = text.toStdString();
    Rebuild();
  });

  auto* menuButton = new QToolButton(this);
  menuButton->setObjectName("btnView");
  menuButton->setText(tr("View"));
  menuButton->setPopupMode(QToolButton::InstantPopup);
  menuButton->setMenu(menu_);

  view_->setObjectName("ChannelTree");
  view_->setModel(model_);
  view_->setHeaderHidden(true);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  view_->setDropIndicatorShown(true);
  // Lets eventFilter take Return, Enter and, in edit mode, Delete before the view handles them.
  view_->installEventFilter(this);
  connect(view_, &QTreeView::doubleClicked, this, &ChannelListDock::Choose);
  connect(view_, &QTreeView::clicked, this, [this](const QModelIndex& index) {
    if (channels::TBaseChannel* c = ChannelOf(index)) emit channelSelected(c);
  });
  // Moves of the current node emit channelChanged, but not while Populate restores the current
  // index, and never in edit mode.
  connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& index) {
    if (populating_ || editMode_) return;
    if (channels::TBaseChannel* c = ChannelOf(index)) emit channelChanged(c);
  });
  connect(view_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { menu_->popup(view_->viewport()->mapToGlobal(p)); });
  // itemChanged also fires for changes the code makes itself; EditChanged filters those out by
  // populating_, edit mode, column and unchanged text.
  connect(model_, &QStandardItemModel::itemChanged, this, &ChannelListDock::EditChanged);

  status_->setObjectName("lbStatus");

  auto* top = new QHBoxLayout;
  top->addWidget(search_, 1);
  top->addWidget(menuButton);
  auto* panel = new QWidget(this);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->addLayout(top);
  layout->addWidget(view_, 1);
  layout->addWidget(status_);
  setWidget(panel);

  // BuildMenu must come first: SyncActions dereferences groupModes_ and the edit actions that
  // BuildMenu creates.
  BuildMenu();
  SyncActions();
  Rebuild();
}

ChannelListDock::~ChannelListDock() = default;

// --- Settings ---

void ChannelListDock::ApplySettings(const app::TSettings& s) {
  options_.useAVID = s.Read(app::keys::UseAVID);
  options_.showChannelNr = s.Read(app::keys::ShowChannelNr);
  options_.sortChannels = s.Read(app::keys::SortChannels);
  options_.sortCategories = s.Read(app::keys::SortCategorie);
  int mode = s.Read(app::keys::ItemIndex);
  // A stored mode outside the menu falls back to the key's default; with four names, for example,
  // a stored 7 becomes ItemIndex.def.
  if (mode < 0 || mode >= static_cast<int>(std::size(kGroupModeNames))) mode = app::keys::ItemIndex.def;
  options_.groupMode = static_cast<channels::GroupMode>(mode);
  // Filters start from zero, so a key that now reads false clears a bit set by an earlier call.
  options_.filters = 0;
  for (const auto& [key, filter] : kFilterKeys)
    if (s.Read(*key)) options_.filters |= filter;
  showEPG_ = s.Read(app::keys::ShowEPG);
  // SyncActions checks the actions with their signals blocked, so their toggled handlers trigger
  // no rebuilds of their own; the single Rebuild follows.
  SyncActions();
  Rebuild();
}

void ChannelListDock::StoreSettings(app::TSettings& s) const {
  s.Write(app::keys::UseAVID, options_.useAVID);
  s.Write(app::keys::ShowChannelNr, options_.showChannelNr);
  s.Write(app::keys::SortChannels, options_.sortChannels);
  s.Write(app::keys::SortCategorie, options_.sortCategories);
  s.Write(app::keys::ItemIndex, static_cast<int>(options_.groupMode));
  // The filter bits are split back into one boolean per key, mirroring ApplySettings.
  for (const auto& [key, filter] : kFilterKeys) s.Write(*key, (options_.filters & filter) != 0);
  s.Write(app::keys::ShowEPG, showEPG_);
}

// --- Menu ---

void ChannelListDock::AddToggle(const char* name, const QString& text, bool channels::ChannelViewOptions::*option) {
  // option points to a bool member of ChannelViewOptions. The pair is kept so that SyncActions can
  // check the action from the stored value.
  QAction* a = menu_->addAction(text);
  a->setObjectName(name);
  a->setCheckable(true);
  connect(a, &QAction::toggled, this, [this, option](bool on) {
    // No rebuild when the option already has this value.
    if (options_.*option == on) return;
    options_.*option = on;
    Rebuild();
  });
  toggleActions_.emplace_back(a, option);
  viewActions_.push_back(a);
}

void ChannelListDock::BuildMenu() {
  // The group is exclusive, so one mode stays checked. Each action carries its GroupMode number in
  // data(), which both the trigger handler and SyncActions read.
  groupModes_ = new QActionGroup(this);
  for (size_t i = 0; i < std::size(kGroupModeNames); ++i) {
    QAction* a = menu_->addAction(tr(kGroupModeNames[i]));
    a->setObjectName(QStringLiteral("actGroupMode%1").arg(i));
    a->setCheckable(true);
    a->setData(static_cast<int>(i));
    groupModes_->addAction(a);
    viewActions_.push_back(a);
  }
  connect(groupModes_, &QActionGroup::triggered, this, [this](QAction* a) {
    options_.groupMode = static_cast<channels::GroupMode>(a->data().toInt());
    Rebuild();
  });
  menu_->addSeparator();
  AddToggle("actUseAVID", tr("Show Audio/Video Nodes"), &channels::ChannelViewOptions::useAVID);
  AddToggle("actShowChannelNr", tr("Show channel numbers"), &channels::ChannelViewOptions::showChannelNr);
  AddToggle("actSortChannels", tr("Sort by Channel name"), &channels::ChannelViewOptions::sortChannels);
  AddToggle("actSortCategorie", tr("Sort by Categorie"), &channels::ChannelViewOptions::sortCategories);

  struct FilterEntry {
    const char* name;
    const char* text;
    channels::TFilterType filter;
    QKeySequence shortcut;
  };
  const FilterEntry hide[] = {{"actHideTV", "TV", channels::ftTV, Qt::Key_F1},
                              {"actHideRadio", "Radio", channels::ftRadio, Qt::Key_F2},
                              {"actHideFTA", "FTA", channels::ftFTA, Qt::Key_F3},
                              {"actHideEncrypted", "Encrypted", channels::ftEncrypted, Qt::Key_F4}};
  const FilterEntry only[] = {{"actIsAC3", "Is AC3", channels::ftAC3, {}},
                              {"actIsFavourite", "Is Favourite", channels::ftFavorite, {}}};
  auto addFilters = [this](QMenu* menu, std::span<const FilterEntry> entries) {
    for (const FilterEntry& e : entries) {
      QAction* a = menu->addAction(tr(e.text));
      a->setObjectName(e.name);
      a->setCheckable(true);
      a->setShortcut(e.shortcut);
      // The keys act while the list has the focus; elsewhere they are the
      // main window's.
      a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
      // Adding the action to the dock gives its shortcut a widget to work in under
      // WidgetWithChildrenShortcut; the same action also sits in the submenu for clicking.
      addAction(a);
      const channels::TFilterType filter = e.filter;
      connect(a, &QAction::toggled, this, [this, filter](bool on) {
        // Sets or clears this filter's bit, and returns early when the bit already has that state.
        const channels::TFilterTypes next = on ? (options_.filters | filter) : (options_.filters & ~filter);
        if (next == options_.filters) return;
        options_.filters = static_cast<channels::TFilterTypes>(next);
        Rebuild();
      });
      filterActions_.emplace_back(a, filter);
      viewActions_.push_back(a);
    }
  };
  menu_->addSeparator();
  addFilters(menu_->addMenu(tr("Hide Filter")), hide);
  addFilters(menu_->addMenu(tr("Filter")), only);

  menu_->addSeparator();
  // Edit mode and the actions after it are not in viewActions_, so editing never disables them;
  // SyncActions enables New group and Delete only while editing, and Info stays enabled.
  editAction_ = menu_->addAction(tr("Editmode"));
  editAction_->setObjectName("actEditmode");
  editAction_->setCheckable(true);
  connect(editAction_, &QAction::toggled, this, &ChannelListDock::SetEditMode);
  newGroupAction_ = menu_->addAction(tr(kNewGroup));
  newGroupAction_->setObjectName("actNewGroup");
  connect(newGroupAction_, &QAction::triggered, this, &ChannelListDock::AddGroup);
  deleteAction_ = menu_->addAction(tr("Delete"));
  deleteAction_->setObjectName("actDelete");
  connect(deleteAction_, &QAction::triggered, this, &ChannelListDock::AskDelete);
  infoAction_ = menu_->addAction(tr("Info"));
  infoAction_->setObjectName("actInfo");
  connect(infoAction_, &QAction::triggered, this, &ChannelListDock::ShowInfo);
}

// Pushes options_ and editMode_ into the actions' checked and enabled states. Check marks are set
// with signals blocked, so this never feeds back into the handlers.
void ChannelListDock::SyncActions() {
  auto set = [](QAction* a, bool on) {
    const QSignalBlocker block(a);
    a->setChecked(on);
  };
  for (QAction* a : groupModes_->actions()) set(a, a->data().toInt() == static_cast<int>(options_.groupMode));
  for (const auto& [a, option] : toggleActions_) set(a, options_.*option);
  // While editing, the tree is built with EditModeOptions, so the view-setting actions would
  // change nothing visible and are disabled.
  for (QAction* a : viewActions_) a->setEnabled(!editMode_);
  for (const auto& [a, filter] : filterActions_) set(a, (options_.filters & filter) != 0);
  set(editAction_, editMode_);
  newGroupAction_->setEnabled(editMode_);
  deleteAction_->setEnabled(editMode_);
  search_->setEnabled(!editMode_);
}

// --- Building the tree ---

channels::ChannelViewOptions ChannelListDock::ViewOptions() const {
  // Edit mode replaces the options only for building; options_ keeps the user's settings for
  // later.
  return editMode_ ? channels::EditModeOptions() : options_;
}

void ChannelListDock::Rebuild() {
  // tree_ is replaced wholesale; paths taken from the model before this call do not match it until
  // Populate has refilled the model.
  tree_ = channels::BuildChannelTree(list_, ViewOptions(), isFavourite_);
  Populate();
}

void ChannelListDock::ChannelListChanged() {
  // In edit mode the tree changes only through the editor; Rebuild stays callable directly.
  if (!editMode_) Rebuild();
}

void ChannelListDock::SetFavouriteTest(channels::FavouriteTest isFavourite) {
  isFavourite_ = std::move(isFavourite);
  Rebuild();
}

void ChannelListDock::SetEditMode(bool on) {
  if (on == editMode_) return;
  // editMode_ must be set before SyncActions, ViewOptions and Populate read it.
  editMode_ = on;
  {
    // Editing shows every channel; the search comes back afterwards.
    const QSignalBlocker block(search_);
    // Leaving edit mode puts the stored search back into the box; with signals blocked, the text
    // does not overwrite options_.search or start an extra rebuild.
    search_->setText(on ? QString() : QString::fromStdString(options_.search));
  }
  SyncActions();
  // Drops reach the editor only while editing; outside edit mode the empty handler and NoDragDrop
  // together leave no way to drop.
  model_->SetDropHandler(on ? ChannelTreeModel::DropHandler(
                                  [this](const NodePath& s, const NodePath& t, std::optional<size_t> row) {
                                    return DropNode(s, t, row);
                                  })
                            : ChannelTreeModel::DropHandler());
  view_->setDragDropMode(on ? QAbstractItemView::InternalMove : QAbstractItemView::NoDragDrop);
  // Renaming starts with the platform's edit key or a click on an already selected item, and only
  // on items Populate made editable.
  view_->setEditTriggers(on ? QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked
                            : QAbstractItemView::NoEditTriggers);
  Rebuild();
}

namespace {

// Items for the nodes and their children; with an editor, as edit mode allows.
void AddItems(QStandardItem* parent, const std::vector<ChannelTreeNode>& nodes,
              const channels::ChannelTreeEditor* editor, NodePath& path) {
  // path holds the node's indices from the root and is pushed and popped around each node, so the
  // editor is asked about exactly this node; for example, the third channel in the second root
  // category is asked as {1, 2}.
  for (size_t i = 0; i < nodes.size(); ++i) {
    const ChannelTreeNode& node = nodes[i];
    path.push_back(i);
    auto* item = new QStandardItem(QString::fromStdString(node.text));
    // The second column shows the child count and stays empty for a node without children.
    auto* count = new QStandardItem(node.ChildCount() ? QString::number(node.ChildCount()) : QString());
    item->setData(static_cast<int>(node.kind), kKindRole);
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (editor) {
      // Only categories, channels and variants accept drops; other group kinds accept none. The
      // count cell receives the flags before Editable is added, so only the name cell can be
      // renamed.
      const bool droppable = node.kind == Kind::Category || node.kind == Kind::Channel || node.kind == Kind::Variant;
      if (droppable) flags |= Qt::ItemIsDropEnabled;
      if (editor->CanDrag(path)) flags |= Qt::ItemIsDragEnabled;
      count->setFlags(flags);
      if (editor->CanRename(path)) flags |= Qt::ItemIsEditable;
    } else {
      count->setFlags(flags);
    }
    item->setFlags(flags);
    count->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (node.bold) {
      QFont font = item->font();
      font.setBold(true);
      item->setFont(font);
    }
    if (node.blue) item->setForeground(QColor(0, 0, 192));
    AddItems(item, node.children, editor, path);
    // Children are added before the row is appended, so each item enters the model with its
    // subtree complete.
    parent->appendRow({item, count});
    path.pop_back();
  }
}

}  // namespace

void ChannelListDock::Populate() {
  // What was expanded and current stays so where the same node is built again.
  QHash<QString, bool> expanded;
  // Taken from column 0 because the current index may sit in the count column; with no current
  // node the key is empty.
  const QString current = KeyOf(view_->currentIndex().siblingAtColumn(0));
  std::function<void(const QModelIndex&)> remember = [&](const QModelIndex& parent) {
    for (int r = 0; r < model_->rowCount(parent); ++r) {
      const QModelIndex i = model_->index(r, 0, parent);
      // Only nodes with children are recorded, since only they can be expanded.
      if (!model_->hasChildren(i)) continue;
      expanded.insert(KeyOf(i), view_->isExpanded(i));
      remember(i);
    }
  };
  remember({});

  // populating_ silences the currentChanged and itemChanged handlers while the model is cleared,
  // filled and the current node restored.
  populating_ = true;
  // clear() also drops the columns, so the count is set back to two.
  model_->clear();
  model_->setColumnCount(2);
  // The editor over the new tree_ only answers CanDrag and CanRename per path; outside edit mode
  // null is passed, and no item is editable or draggable.
  channels::ChannelTreeEditor editor(list_, tree_);
  NodePath path;
  AddItems(model_->invisibleRootItem(), tree_.roots, editMode_ ? &editor : nullptr, path);

  QModelIndex currentIndex;
  std::function<void(const QModelIndex&)> restore = [&](const QModelIndex& parent) {
    for (int r = 0; r < model_->rowCount(parent); ++r) {
      const QModelIndex i = model_->index(r, 0, parent);
      const QString key = KeyOf(i);
      // When several nodes share the former current key, the last one found wins; an empty key
      // matches nothing.
      if (!current.isEmpty() && key == current) currentIndex = i;
      if (!model_->hasChildren(i)) continue;
      // Groups open, channels with their variants closed, until the user says otherwise.
      view_->setExpanded(i, expanded.value(key, IsGroup(static_cast<Kind>(i.data(kKindRole).toInt()))));
      restore(i);
    }
  };
  restore({});
  // Still inside populating_, so restoring the current node emits no channelChanged.
  if (currentIndex.isValid()) view_->setCurrentIndex(currentIndex);
  populating_ = false;

  // Set after every fill: the name column takes the free width and the count column only what it
  // needs.
  view_->header()->setStretchLastSection(false);
  view_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  view_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  status_->setText(QString::fromStdString(tree_.status));
}

// --- Nodes ---

NodePath ChannelListDock::PathOf(const QModelIndex& index) const {
  NodePath path;
  // Walks up to the root and inserts each row at the front; the row-2 child of top-level row 1
  // gives {1, 2}, and an invalid index gives an empty path.
  for (QModelIndex i = index.siblingAtColumn(0); i.isValid(); i = i.parent())
    path.insert(path.begin(), static_cast<size_t>(i.row()));
  return path;
}

QModelIndex ChannelListDock::IndexOf(const NodePath& path) const {
  QModelIndex index;
  // Walks the current model down by row in column 0; an empty path gives the invalid root index.
  for (size_t row : path) index = model_->index(static_cast<int>(row), 0, index);
  return index;
}

const ChannelTreeNode* ChannelListDock::NodeOf(const QModelIndex& index) const {
  // The path is resolved in tree_, so the index must come from the model filled from the current
  // tree_.
  return index.isValid() ? channels::NodeAt(tree_, PathOf(index)) : nullptr;
}

channels::TBaseChannel* ChannelListDock::ChannelOf(const QModelIndex& index) const {
  const ChannelTreeNode* node = NodeOf(index);
  // A node may still hold a channel that has left the list; IsListed keeps such a pointer out of
  // the signals.
  if (!node || !node->channel || !channels::IsListed(list_, node->channel)) return nullptr;
  return node->channel;
}

void ChannelListDock::Choose(const QModelIndex& index) {
  if (channels::TBaseChannel* c = ChannelOf(index)) emit channelChosen(c);
}

bool ChannelListDock::eventFilter(QObject* watched, QEvent* event) {
  // Return and Enter are consumed even in edit mode; Delete is consumed only while editing, and
  // otherwise reaches the view.
  if (watched == view_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      Choose(view_->currentIndex());
      return true;
    }
    if (key == Qt::Key_Delete && editMode_) {
      AskDelete();
      return true;
    }
  }
  return QDockWidget::eventFilter(watched, event);
}

// --- Edit mode ---

void ChannelListDock::AfterEdit() {
  // Recomputes the count and status from the tree the editor changed in place, instead of
  // rebuilding it from the list.
  tree_.channelCount = channels::ChannelNodeCount(tree_);
  tree_.status = channels::ChannelListStatus(tree_.channelCount, 0);
  Populate();
  emit channelListEdited();
}

void ChannelListDock::EditChanged(QStandardItem* item) {
  // Reacts only to a user's rename in column 0 in edit mode; an edit closed without a change in
  // text does nothing.
  if (populating_ || !editMode_ || item->column() != 0) return;
  const NodePath path = PathOf(item->index());
  const ChannelTreeNode* node = channels::NodeAt(tree_, path);
  if (!node) return;
  const std::string text = item->text().toStdString();
  if (text == node->text) return;
  channels::ChannelTreeEditor editor(list_, tree_);
  if (!editor.Rename(path, text)) {
    // Refused (an empty name, a channel gone meanwhile): the old text stays.
    const QSignalBlocker block(model_);
    // The model's signals are blocked, so putting the text back does not call this handler again.
    item->setText(QString::fromStdString(node->text));
    return;
  }
  // No refill follows a rename; the item already shows the new text.
  emit channelListEdited();
}

bool ChannelListDock::DropNode(const NodePath& source, const NodePath& target, std::optional<size_t> row) {
  channels::ChannelTreeEditor editor(list_, tree_);
  // A refused drop leaves tree and model as they were and returns false to the view.
  if (editor.Drop(source, target, row) == channels::DropResult::None) return false;
  AfterEdit();
  return true;
}

void ChannelListDock::AskDelete() {
  if (!editMode_) return;
  const NodePath path = PathOf(view_->currentIndex());
  const ChannelTreeNode* node = channels::NodeAt(tree_, path);
  if (!node) return;
  // Deletes at once when the editor needs no confirmation; otherwise open() shows the question and
  // returns at once, and the answer arrives through finished.
  if (!channels::ChannelTreeEditor(list_, tree_).NeedsConfirmation(path)) {
    DeleteNode(path);
    return;
  }
  auto* box = new QMessageBox(QMessageBox::Question, windowTitle(),
                              tr("Do you really want to delete %1?").arg(QString::fromStdString(node->text)),
                              QMessageBox::Ok | QMessageBox::Cancel, this);
  box->setObjectName("DeleteConfirmation");
  box->setAttribute(Qt::WA_DeleteOnClose);
  // The answer comes later; it applies only to the node it was asked for.
  const Kind kind = node->kind;
  const std::string text = node->text;
  const channels::TBaseChannel* channel = node->channel;
  connect(box, &QMessageBox::finished, this, [this, box, path, kind, text, channel] {
    // Anything but Ok does nothing, and so does an answer that arrives after edit mode has ended.
    if (box->standardButton(box->clickedButton()) != QMessageBox::Ok || !editMode_) return;
    const ChannelTreeNode* now = channels::NodeAt(tree_, path);
    // The tree may have been rebuilt or edited meanwhile; the path counts only while its node
    // keeps the same kind, text and channel pointer.
    if (now && now->kind == kind && now->text == text && now->channel == channel) DeleteNode(path);
  });
  box->open();
}

void ChannelListDock::DeleteNode(const NodePath& path) {
  // The view is refreshed only when the editor reports a deletion.
  if (channels::ChannelTreeEditor(list_, tree_).Delete(path)) AfterEdit();
}

void ChannelListDock::AddGroup() {
  if (!editMode_) return;
  // The editor places the category relative to the current node's path and returns its new path,
  // or nothing when it adds none.
  const auto added = channels::ChannelTreeEditor(list_, tree_).AddCategory(PathOf(view_->currentIndex()), kNewGroup);
  if (!added) return;
  // The returned path matches the model only after this refill, so the lookup comes after it;
  // edit() then opens the name editor on the new item.
  Populate();
  const QModelIndex index = IndexOf(*added);
  view_->setCurrentIndex(index);
  view_->edit(index);
}

void ChannelListDock::ShowInfo() {
  const channels::TBaseChannel* c = ChannelOf(view_->currentIndex());
  if (!c) return;
  // The dialog receives the channel's fields as texts, so it does not depend on the channel
  // afterwards; open() returns at once, and WA_DeleteOnClose frees the dialog when it closes.
  auto* info = new ChannelInfoDialog(channels::ChannelInfoFields(*c), this);
  info->setAttribute(Qt::WA_DeleteOnClose);
  info->open();
}

}  // namespace vantoro::ui
