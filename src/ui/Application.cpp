/*
 * Sets the application's names and icon, and logs exceptions thrown during event dispatch instead
 * of letting them leave the loop. It also turns SIGINT and SIGTERM into an ordinary quit through a
 * socket pair, because the signal handler only writes a byte and the quit happens later in the
 * event loop.
 */
#include "ui/Application.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QIcon>
#include <QSocketNotifier>
#include <exception>
#include <optional>
#include <string>

#include "core/Log.h"

namespace vantoro::ui {

namespace {
// Index 0 is written by the signal handler, and index 1 is watched by the notifier in the event
// loop.
int gSignalFds[2] = {-1, -1};

void OnSignal(int) {
  const char c = 1;
  [[maybe_unused]] ssize_t n = ::write(gSignalFds[0], &c, 1);
}
}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName("Vantoro");
  setOrganizationName("Vantoro");
  // Ties the windows to the installed menu entry and its icon (the desktop's
  // task bar and media controls look them up by this name).
  setDesktopFileName("org.vantoro.Vantoro");
  setWindowIcon(QIcon::fromTheme("org.vantoro.Vantoro"));
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    // When there is no receiver, the class name is empty and the name stays unset, which is
    // distinct from an empty object name.
    const std::string cls = receiver ? receiver->metaObject()->className() : "";
    std::optional<std::string_view> name;
    std::string objectName;
    if (receiver) {
      objectName = receiver->objectName().toStdString();
      name = objectName;
    }
    core::TErrorHandler(core::AppLog()).HandleException(e, cls, name, reinterpret_cast<uintptr_t>(receiver));
  }
  // Reached only after an exception, and it reports the event as not handled.
  return false;
}

void QuitOnTerminationSignals() {
  // If the pair cannot be created, no handlers are installed and both signals keep their default
  // action.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalFds) != 0) return;
  auto* notifier = new QSocketNotifier(gSignalFds[1], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
    char c;
    // Consumes the byte the handler wrote, so the notifier does not fire again for the same
    // signal.
    [[maybe_unused]] ssize_t n = ::read(gSignalFds[1], &c, 1);
    QCoreApplication::quit();
  });
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // System calls interrupted by the signal are restarted rather than failing.
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace vantoro::ui
