#include "ui/session/PowerEvents.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QLoggingCategory>

namespace vantoro::ui {

namespace {

Q_LOGGING_CATEGORY(lcPower, "vantoro.session.power", QtInfoMsg)

constexpr const char* kWhat = "sleep";
constexpr const char* kWho = "Vantoro";
constexpr const char* kWhy = "Stop playback and release the tuner before sleep";
constexpr const char* kMode = "delay";

// A machine without logind (a container, another init) is normal, not an error.
bool IsServiceMissing(const QDBusError& error) {
  return error.type() == QDBusError::ServiceUnknown ||
         error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
         error.type() == QDBusError::Disconnected;
}

}  // namespace

PowerEvents::PowerEvents(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus) {
  if (!bus_.isConnected()) {
    qCDebug(lcPower) << "no bus connection; sleep will not stop playback";
    return;
  }
  // logind may start (or restart) after us; a new instance needs a new lock.
  logindWatcher_ = new QDBusServiceWatcher(
      kService, bus_, QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
  connect(logindWatcher_, &QDBusServiceWatcher::serviceRegistered, this, &PowerEvents::onLogindRegistered);
  connect(logindWatcher_, &QDBusServiceWatcher::serviceUnregistered, this, &PowerEvents::onLogindGone);

  // Naming the service makes Qt deliver only what logind's current owner sends.
  if (!bus_.connect(kService, kPath, kInterface, "PrepareForSleep", this, SLOT(onPrepareForSleep(bool))))
    qCDebug(lcPower) << "cannot subscribe to PrepareForSleep:" << bus_.lastError().message();
  takeInhibitor();
}

PowerEvents::~PowerEvents() {
  // A pending Inhibit reply dies with its watcher (our child), and the
  // descriptor in it with the reply, so nothing is left holding the lock.
  if (bus_.isConnected())
    bus_.disconnect(kService, kPath, kInterface, "PrepareForSleep", this, SLOT(onPrepareForSleep(bool)));
}

void PowerEvents::takeInhibitor() {
  if (asleep_ || inhibitor_.isValid() || pendingInhibit_ || !bus_.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Inhibit");
  call << QString::fromLatin1(kWhat) << QString::fromLatin1(kWho) << QString::fromLatin1(kWhy)
       << QString::fromLatin1(kMode);
  pendingInhibit_ = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(pendingInhibit_, &QDBusPendingCallWatcher::finished, this, &PowerEvents::onInhibitReply);
}

void PowerEvents::onInhibitReply(QDBusPendingCallWatcher* call) {
  call->deleteLater();
  if (call == pendingInhibit_) pendingInhibit_ = nullptr;
  const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
  if (reply.isError()) {
    if (IsServiceMissing(reply.error())) {
      qCDebug(lcPower) << "logind is not on the bus; sleep will not stop playback";
      setAvailable(false);
    } else {
      // logind is there (its signals still come) but refused the lock.
      if (!warned_)
        qCWarning(lcPower) << "logind refused a delay lock:" << reply.error().name() << reply.error().message();
      warned_ = true;
      setAvailable(true);
    }
    return;
  }
  setAvailable(true);
  // A lock granted while the machine is going to sleep would only hold it up;
  // dropping the reply closes its descriptor.
  if (asleep_ || inhibitor_.isValid() || !reply.value().isValid()) return;
  // Our own duplicate, so that closing it is the last close even while the
  // reply message still holds its copy.
  inhibitor_.setFileDescriptor(reply.value().fileDescriptor());
}

void PowerEvents::onPrepareForSleep(bool start) {
  if (start) {
    if (asleep_) return;
    asleep_ = true;
    const QPointer<PowerEvents> self(this);
    emit aboutToSleep();
    if (!self) return;
    inhibitor_ = QDBusUnixFileDescriptor();  // lets the sleep go on
    return;
  }
  const bool wasAsleep = asleep_;
  asleep_ = false;
  takeInhibitor();
  if (wasAsleep) emit resumed();
}

void PowerEvents::onLogindRegistered() { takeInhibitor(); }

void PowerEvents::onLogindGone() {
  // The lock belonged to the logind that went away; a new one will not
  // announce the end of a sleep the old one began, so end it here.
  inhibitor_ = QDBusUnixFileDescriptor();
  setAvailable(false);
  if (asleep_) onPrepareForSleep(false);
}

void PowerEvents::setAvailable(bool available) {
  if (available_ == available) return;
  available_ = available;
  emit availableChanged(available);
}

}  // namespace vantoro::ui
