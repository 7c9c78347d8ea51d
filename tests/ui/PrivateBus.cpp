/*
 * Provides test helpers for a private D-Bus session: one QCoreApplication for the process, a wait
 * loop that keeps Qt events flowing, and a PrivateBus running its own dbus-daemon in a temporary
 * folder. The constructor starts the daemon and reads its address from the daemon's output.
 * connect hands out named connections to that address, and the destructor drops them before
 * stopping the daemon.
 */
#include "PrivateBus.h"

#include <signal.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <string>

namespace vantoro::test {

// Static locals create the application on the first call and keep it until the process exits, so
// later calls do nothing. argc and argv are static because QCoreApplication keeps referring to
// them.
void EnsureCoreApplication() {
  static int argc = 1;
  static char name[] = "dbus_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
}

// The 10 ms timer makes the waiting processEvents return regularly, so both done and the deadline
// are checked again. A wait can run past the deadline by about one tick plus one call of done.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  QTimer tick;  // wakes the loop now and then so done() is looked at again
  tick.start(10);
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// The policy lets any connection own any name and eavesdrop. The socket is placed in the bus's own
// temporary folder.
PrivateBus::PrivateBus() {
  WriteText(dir_ / "bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:dir=" + dir_.path().string() + "</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n");
  // --print-address=1 prints the address on standard output. If the daemon ends before printing a
  // "unix:" line, address_ stays empty.
  daemon_ = std::make_unique<Subprocess>(std::vector<std::string>{
      "/usr/bin/dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork", "--print-address=1"});
  while (auto line = daemon_->readLine()) {
    if (line->starts_with("unix:")) {
      address_ = QString::fromStdString(*line);
      break;
    }
  }
}

// Each named connection is dropped first, then the daemon is stopped and waited for.
PrivateBus::~PrivateBus() {
  for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
  daemon_->kill(SIGTERM);
  daemon_->wait();
}

QDBusConnection PrivateBus::connect() {
  // Appending the count keeps every connection name distinct within one bus.
  names_.push_back(QString::fromStdString(UniqueName("conn")) + QString::number(names_.size()));
  return QDBusConnection::connectToBus(address_, names_.back());
}

}  // namespace vantoro::test
