#pragma once

#include <QApplication>

namespace vantoro::ui {

// The application object. Exceptions that reach the event loop are written to
// the main log and the loop goes on.
class Application final : public QApplication {
 public:
  Application(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// Ctrl-C and SIGTERM end the event loop normally, so settings are written
// and the instance entry is removed.
void QuitOnTerminationSignals();

}  // namespace vantoro::ui
