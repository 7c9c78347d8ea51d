/*
 * Hosts the option pages in a stacked widget that a list of their titles drives. The constructor
 * creates the pages from the registry, loads each and then applies them all at once. activated
 * runs on the first show only. OK is refused while a page is busy or reports a problem; otherwise
 * it applies every page and emits applied after the dialog closes. Cancel is refused while a page
 * is busy.
 */
#include "ui/options/OptionsWindow.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace vantoro::ui::options {

OptionsWindow::OptionsWindow(OptionsContext& context, const OptionsPageRegistry& registry, QWidget* parent)
    : QDialog(parent), context_(context), list_(new QListWidget(this)), stack_(new QStackedWidget(this)) {
  setObjectName("frmOptions");
  setWindowTitle(tr("Options"));
  setModal(true);
  list_->setObjectName("PageList");
  list_->setMaximumWidth(160);
  for (auto& page : registry.create(context)) {
    list_->addItem(page->title());
    pages_.push_back(page.get());
    // The stack becomes the page's parent and deletes it, so the raw pointer kept in pages_ stays
    // valid for the window's lifetime.
    stack_->addWidget(page.release());
  }
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
    // A page at work (a scan) keeps the window on it.
    if (anyBusy() && stack_->currentIndex() != row) {
      // Signals are blocked while the old row is put back, so this handler does not run again for
      // that change.
      const QSignalBlocker block(list_);
      list_->setCurrentRow(stack_->currentIndex());
      return;
    }
    stack_->setCurrentIndex(row);
  });
  list_->setCurrentRow(0);

  auto* folder = new QLabel(QString("<a href=\"folder\">%1</a>").arg(tr("Show Configuration folder")), this);
  folder->setObjectName("ShowConfigFolder");
  connect(folder, &QLabel::linkActivated, this, [this] {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(context_.configFolder.string())));
  });
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &OptionsWindow::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &OptionsWindow::reject);

  auto* pages = new QHBoxLayout;
  pages->addWidget(list_);
  pages->addWidget(stack_, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(folder);
  bottom->addStretch(1);
  bottom->addWidget(buttons);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(pages, 1);
  layout->addLayout(bottom);

  for (OptionsPage* page : pages_) page->load();
  applyAll();
}

OptionsWindow::~OptionsWindow() = default;

OptionsPage* OptionsWindow::page(const QString& title) const {
  for (OptionsPage* p : pages_)
    if (p->title() == title) return p;
  return nullptr;
}

void OptionsWindow::showPage(const QString& title) {
  // There is no break, so with two pages of the same title the later one is shown.
  for (size_t i = 0; i < pages_.size(); ++i)
    if (pages_[i]->title() == title) list_->setCurrentRow(static_cast<int>(i));
}

void OptionsWindow::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (activated_) return;
  activated_ = true;
  for (OptionsPage* page : pages_) page->activated();
}

bool OptionsWindow::anyBusy() const {
  for (const OptionsPage* p : pages_)
    if (p->busy()) return true;
  return false;
}

void OptionsWindow::applyAll() {
  for (OptionsPage* page : pages_) page->apply();
}

void OptionsWindow::accept() {
  if (anyBusy()) return;
  // The first page that reports a problem is brought to the front and nothing is applied; the
  // pages after it are not asked.
  for (OptionsPage* page : pages_)
    if (!page->problem().isEmpty()) {
      showPage(page->title());
      return;
    }
  applyAll();
  QDialog::accept();
  emit applied();
}

void OptionsWindow::reject() {
  // The Esc key also reaches reject, so a busy page keeps the window open whichever way it is
  // closed.
  if (anyBusy()) return;
  QDialog::reject();
}

}  // namespace vantoro::ui::options
