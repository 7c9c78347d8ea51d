#pragma once

#include <QDialog>
#include <memory>
#include <vector>

#include "ui/options/OptionsPage.h"

class QListWidget;
class QStackedWidget;

namespace vantoro::ui::options {

// The options window: the registered pages beside their list, "OK",
// "Cancel" and a link that opens the configuration folder. Made once; the
// pages are loaded and applied at creation, so defaults reach the settings
// even if the window is never opened. "OK" applies every page and reports
// it through applied(); "Cancel" closes and the controls keep what was
// entered until the next "OK".
class OptionsWindow final : public QDialog {
  Q_OBJECT

 public:
  OptionsWindow(OptionsContext& context, const OptionsPageRegistry& registry, QWidget* parent = nullptr);
  ~OptionsWindow() override;

  // The page with this title, if there is one (for tests and for opening a
  // page directly).
  OptionsPage* page(const QString& title) const;
  void showPage(const QString& title);

 signals:
  void applied();

 public slots:
  void accept() override;
  void reject() override;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void applyAll();
  bool anyBusy() const;

  OptionsContext& context_;
  std::vector<OptionsPage*> pages_;  // owned by the stack
  QListWidget* list_;
  QStackedWidget* stack_;
  bool activated_ = false;
};

}  // namespace vantoro::ui::options
