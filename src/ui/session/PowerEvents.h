#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QPointer>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

namespace vantoro::ui {

// Sleep and resume as logind announces them, with a delay inhibitor so the
// program can stop playback and let go of the tuner before the machine sleeps.
//
// Lives on the UI thread; every bus call is asynchronous, so no slot here waits
// on logind. The real program passes QDBusConnection::systemBus().
class PowerEvents : public QObject {
  Q_OBJECT

 public:
  // The power broadcast codes the main window's handler is written against:
  // aboutToSleep() stands for Suspend (the query-suspend step has no
  // counterpart with logind), resumed() for ResumeSuspend, once per sleep.
  enum class PowerCode : int { QuerySuspend = 0, Suspend = 4, ResumeSuspend = 7 };
  Q_ENUM(PowerCode)

  static constexpr const char* kService = "org.freedesktop.login1";
  static constexpr const char* kPath = "/org/freedesktop/login1";
  static constexpr const char* kInterface = "org.freedesktop.login1.Manager";

  explicit PowerEvents(const QDBusConnection& bus, QObject* parent = nullptr);
  ~PowerEvents() override;
  PowerEvents(const PowerEvents&) = delete;
  PowerEvents& operator=(const PowerEvents&) = delete;

  // True once logind has answered on the bus; false while it has not, or when
  // there is none (then there are no sleep events, and nothing is delayed).
  bool available() const { return available_; }
  // True while this object holds logind's delay lock open.
  bool holdsInhibitor() const { return inhibitor_.isValid(); }
  // True while a request for the lock awaits logind's answer.
  bool inhibitPending() const { return !pendingInhibit_.isNull(); }

 signals:
  // Emitted synchronously before the delay lock is released: whatever the
  // connected slots do (stop playback, release the device) is done before
  // logind lets the machine sleep.
  void aboutToSleep();
  // Emitted once after a sleep; a repeated resume announcement is ignored.
  void resumed();
  // Emitted when available() changes.
  void availableChanged(bool available);

 private slots:
  void onPrepareForSleep(bool start);

 private:
  void takeInhibitor();
  void onInhibitReply(QDBusPendingCallWatcher* call);
  void onLogindRegistered();
  void onLogindGone();
  void setAvailable(bool available);

  QDBusConnection bus_;
  QDBusServiceWatcher* logindWatcher_ = nullptr;  // child of this
  QPointer<QDBusPendingCallWatcher> pendingInhibit_;
  QDBusUnixFileDescriptor inhibitor_;  // our own duplicate; closing it releases the lock
  bool available_ = false;
  bool asleep_ = false;
  bool warned_ = false;
};

}  // namespace vantoro::ui
