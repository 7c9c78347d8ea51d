#include "ui/session/ScreenSaverInhibitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QPointer>

#include <utility>

namespace vantoro::ui {

namespace {

Q_LOGGING_CATEGORY(lcScreenSaver, "vantoro.session.screensaver", QtInfoMsg)

// A desktop without the service (a bare window manager) is normal, not an error.
bool IsServiceMissing(const QDBusError& error) {
  return error.type() == QDBusError::ServiceUnknown ||
         error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
         error.type() == QDBusError::UnknownObject || error.type() == QDBusError::UnknownInterface ||
         error.type() == QDBusError::UnknownMethod || error.type() == QDBusError::Disconnected;
}

// Fire and forget: nobody waits for the answer to a release.
void SendUnInhibit(const QDBusConnection& bus, uint32_t cookie) {
  QDBusMessage call = QDBusMessage::createMethodCall(ScreenSaverInhibitor::kService, ScreenSaverInhibitor::kPath,
                                                     ScreenSaverInhibitor::kInterface, "UnInhibit");
  call << cookie;
  call.setAutoStartService(false);
  QDBusConnection(bus).send(call);
}

}  // namespace

ScreenSaverInhibitor::ScreenSaverInhibitor(const QDBusConnection& bus, QString appName, QString reason,
                                           QObject* parent)
    : QObject(parent), bus_(bus), appName_(std::move(appName)), reason_(std::move(reason)) {}

ScreenSaverInhibitor::~ScreenSaverInhibitor() {
  // A reply still on its way is released by its watcher (see sendInhibit).
  if (cookie_) SendUnInhibit(bus_, *cookie_);
}

void ScreenSaverInhibitor::SetInhibited(bool inhibited) {
  wanted_ = inhibited;
  if (inhibited) {
    if (!cookie_ && !pending_) sendInhibit();
    return;
  }
  if (cookie_) {
    SendUnInhibit(bus_, *cookie_);
    cookie_.reset();
    emit cookieChanged();
  }
  // With a call in flight, its reply finds wanted_ false and gives the cookie back.
}

void ScreenSaverInhibitor::sendInhibit() {
  if (!bus_.isConnected()) {
    available_ = false;
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Inhibit");
  call << appName_ << reason_;
  call.setAutoStartService(false);
  pending_ = true;
  // The watcher is not our child: when we are destroyed before the reply, it
  // still receives the cookie and hands it back.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call));
  const QPointer<ScreenSaverInhibitor> self(this);
  const QDBusConnection bus = bus_;
  connect(watcher, &QDBusPendingCallWatcher::finished, [self, bus](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    if (self) {
      self->onInhibitReply(w);
      return;
    }
    const QDBusPendingReply<uint32_t> reply = *w;
    if (!reply.isError()) SendUnInhibit(bus, reply.value());
  });
}

void ScreenSaverInhibitor::onInhibitReply(QDBusPendingCallWatcher* call) {
  pending_ = false;
  const QDBusPendingReply<uint32_t> reply = *call;
  if (reply.isError()) {
    if (IsServiceMissing(reply.error())) {
      if (available_) qCDebug(lcScreenSaver) << "no screen saver service on the bus:" << reply.error().name();
      available_ = false;
    } else if (!warned_) {
      warned_ = true;
      qCWarning(lcScreenSaver) << "screen saver refused to be inhibited:" << reply.error().name()
                               << reply.error().message();
    }
    return;
  }
  available_ = true;
  if (!wanted_) {
    SendUnInhibit(bus_, reply.value());
    return;
  }
  cookie_ = reply.value();
  emit cookieChanged();
}

}  // namespace vantoro::ui
