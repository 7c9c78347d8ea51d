#pragma once

#include <QDBusConnection>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace vantoro::test {

// Qt D-Bus needs an application object; one serves every test of a program.
void EnsureCoreApplication();

// Runs the event loop until done() holds; false when the deadline passes first.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(20));

// A dbus-daemon of this test only, configured without service activation so
// nothing installed on the machine can answer in place of the test's own
// services.
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Empty when the daemon did not start.
  const QString& address() const { return address_; }
  // A new connection of the test process to the bus.
  QDBusConnection connect();

 private:
  TempDir dir_;
  std::unique_ptr<Subprocess> daemon_;
  QString address_;
  std::vector<QString> names_;
};

}  // namespace vantoro::test
