#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

class QDBusPendingCallWatcher;

namespace vantoro::ui {

// Keeps the desktop's screen saver (and with it the display power-off) away
// while video plays, through the freedesktop ScreenSaver service.
//
// Lives on the UI thread. Calls are asynchronous, so turning it on or off
// never waits on the bus; a cookie that arrives after it was turned off (or
// after this object is gone) is handed back at once. The real program passes
// QDBusConnection::sessionBus().
class ScreenSaverInhibitor : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kService = "org.freedesktop.ScreenSaver";
  static constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
  static constexpr const char* kInterface = "org.freedesktop.ScreenSaver";

  ScreenSaverInhibitor(const QDBusConnection& bus, QString appName, QString reason, QObject* parent = nullptr);
  // Releases a cookie it holds.
  ~ScreenSaverInhibitor() override;
  ScreenSaverInhibitor(const ScreenSaverInhibitor&) = delete;
  ScreenSaverInhibitor& operator=(const ScreenSaverInhibitor&) = delete;

  void SetInhibited(bool inhibited);
  // What was asked for last, whether or not the service has answered yet.
  bool inhibited() const { return wanted_; }
  // False once the service turned out to be missing (nothing is inhibited then);
  // the next SetInhibited(true) asks again, in case it has started since.
  bool available() const { return available_; }
  // The cookie held from the service, if any.
  std::optional<uint32_t> cookie() const { return cookie_; }

 signals:
  // Emitted when a cookie is received or given back (cookie() changed).
  void cookieChanged();

 private:
  void sendInhibit();
  void onInhibitReply(QDBusPendingCallWatcher* call);

  QDBusConnection bus_;
  QString appName_;
  QString reason_;
  bool wanted_ = false;
  bool pending_ = false;
  bool available_ = true;
  bool warned_ = false;
  std::optional<uint32_t> cookie_;
};

}  // namespace vantoro::ui
