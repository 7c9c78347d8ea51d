#include "ui/CommandActions.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

#include "controller/CommandRegistry.h"

namespace vantoro::ui {

QAction* ActionFor(QMenu& menu, const controller::TCommandRegistry& commands, int32_t number) {
  if (!commands.Has(number)) return nullptr;
  QAction* action = menu.addAction(QString::fromStdString(commands.CaptionOf(number)));
  action->setObjectName(QString::fromStdString(commands.NameOf(number)));
  action->setEnabled(commands.IsEnabled(number));
  action->setCheckable(commands.IsCheckable(number));
  action->setChecked(commands.IsChecked(number));
  QObject::connect(action, &QAction::triggered, action, [&commands, number, action] {
    // The command may take the menu, and this entry with it, down.
    QPointer<QAction> alive = action;
    commands.Execute(number);
    // Qt flipped the check mark on the click; the command's rule decides,
    // also when the command was refused.
    if (alive && alive->isCheckable()) alive->setChecked(commands.IsChecked(number));
  });
  return action;
}

}  // namespace vantoro::ui
