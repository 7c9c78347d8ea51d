#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <filesystem>
#include <string>

class QDBusPendingCallWatcher;

namespace vantoro::ui {

// Keeps the machine awake while a recording runs or is due soon: a logind
// "block" lock on sleep, held while SetHeld(true) and let go with
// SetHeld(false) (closing its descriptor). Asynchronous like PowerEvents;
// without logind nothing is held.
class SleepBlocker : public QObject {
  Q_OBJECT

 public:
  explicit SleepBlocker(const QDBusConnection& bus, QObject* parent = nullptr);

  void SetHeld(bool held);
  bool holds() const { return lock_.isValid(); }
  bool pending() const { return !pending_.isNull(); }

 signals:
  void heldChanged(bool held);

 private:
  void onReply(QDBusPendingCallWatcher* call);

  QDBusConnection bus_;
  bool wanted_ = false;
  QDBusUnixFileDescriptor lock_;
  QPointer<QDBusPendingCallWatcher> pending_;
};

// The RTC wake alarm ("/sys/class/rtc/rtc0/wakealarm"): the alarm is cleared
// ("0") and set to the instant in seconds since the epoch. Writing needs
// rights the desktop user seldom has; the reason is returned then.
inline constexpr const char* kWakeAlarmFile = "/sys/class/rtc/rtc0/wakealarm";
bool SetWakeAlarm(const std::filesystem::path& alarm, std::chrono::system_clock::time_point when, std::string& error);

}  // namespace vantoro::ui
