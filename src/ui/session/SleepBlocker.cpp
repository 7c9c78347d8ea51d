/*
 * Keeps a logind sleep lock of mode "block" while the caller wants one, and sets the RTC wake
 * alarm. SetHeld records the wish in wanted_ and sends at most one asynchronous Inhibit at a time,
 * tracked by pending_. onReply keeps the returned descriptor only if it is still wanted and none
 * is held yet. Releasing means resetting lock_, which closes the descriptor. SetWakeAlarm does not
 * use the bus: it writes "0" and then the target second into the given file.
 */
#include "ui/session/SleepBlocker.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace vantoro::ui {

namespace {
constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kInterface = "org.freedesktop.login1.Manager";
}  // namespace

SleepBlocker::SleepBlocker(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus) {}

void SleepBlocker::SetHeld(bool held) {
  wanted_ = held;
  if (!held) {
    if (lock_.isValid()) {
      lock_ = QDBusUnixFileDescriptor();
      emit heldChanged(false);
    }
    return;
  }
  // A held lock or a request already in flight makes another call pointless. Without a bus
  // connection nothing is asked, so holds() stays false.
  if (lock_.isValid() || pending_ || !bus_.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Inhibit");
  call << QStringLiteral("sleep") << QStringLiteral("Vantoro") << QStringLiteral("A timer recording runs or is due")
       << QStringLiteral("block");
  // The watcher is a child of this object, and pending_, being a QPointer, clears itself if the
  // watcher is destroyed.
  pending_ = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(pending_, &QDBusPendingCallWatcher::finished, this, &SleepBlocker::onReply);
}

void SleepBlocker::onReply(QDBusPendingCallWatcher* call) {
  // The watcher is still emitting finished, so it is deleted later rather than at once.
  call->deleteLater();
  // A reply that is not the current request leaves pending_ alone.
  if (call == pending_) pending_ = nullptr;
  const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
  // Not wanted any more (the recording ended meanwhile): dropping the reply
  // closes its descriptor.
  if (reply.isError() || !wanted_ || lock_.isValid() || !reply.value().isValid()) return;
  lock_ = reply.value();
  emit heldChanged(true);
}

bool SetWakeAlarm(const std::filesystem::path& alarm, std::chrono::system_clock::time_point when, std::string& error) {
  // duration_cast truncates, so an instant 1.9 s after the epoch is written as 1.
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  // The kernel refuses a new alarm while one is set: clear it first.
  for (const std::string value : {std::string("0"), std::to_string(seconds)}) {
    // Each value gets its own open, write and close, so the file receives two separate writes in
    // order.
    std::ofstream out(alarm, std::ios::trunc);
    if (out) out << value << "\n";
    out.close();
    // close() flushes, so a write the kernel rejects makes the stream fail here. The loop stops at
    // the first failure, and after a failed "0" the new time is never written.
    if (!out) {
      // Falls back to EACCES when the failed stream left errno at zero.
      error = alarm.string() + ": " + std::strerror(errno ? errno : EACCES);
      return false;
    }
  }
  return true;
}

}  // namespace vantoro::ui
