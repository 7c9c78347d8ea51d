#pragma once

#include <cstdint>

class QAction;
class QMenu;

namespace vantoro::controller {
class TCommandRegistry;
}

namespace vantoro::ui {

// A menu entry for a registered command, appended to the menu: the command's
// caption, enabled and checked as its rules say now, named after it
// ("actExit"). Triggering it executes the command by number, so the rule is
// asked again then, as for the command line's -xN. Null, and nothing added,
// when no command has the number. The registry must outlive the entry.
QAction* ActionFor(QMenu& menu, const controller::TCommandRegistry& commands, int32_t number);

}  // namespace vantoro::ui
