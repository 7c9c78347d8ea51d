/*
 * Offers the player on the session bus as an MPRIS object. The constructor creates both adaptors,
 * registers the object and asks for a bus name, with a fallback name that carries the process id.
 * last_ holds the status announced last. Refresh() compares the current MediaControls status with
 * it, sends one PropertiesChanged signal for what differs and moves the track counter on when
 * trackKey changes. Property reads answer from last_, except the position. Each command goes
 * through Do(), which runs the control and then Refresh(), so a change requested over the bus is
 * announced straight away.
 */
#include "ui/session/MediaPlayer2.h"

#include <unistd.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace vantoro::ui {

namespace {

Q_LOGGING_CATEGORY(lcMpris, "vantoro.session.mpris", QtInfoMsg)

constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
// Track ids are this prefix followed by the counter track_.
constexpr const char* kTrackPath = "/org/vantoro/Vantoro/track/";
// RequestName: no queueing, so a name held by another copy is answered at once.
constexpr uint kDoNotQueue = 4;
// Only these two replies count as getting the name; any other reply, or an error, leads to the
// fallback name or a warning.
constexpr uint kPrimaryOwner = 1;
constexpr uint kAlreadyOwner = 4;

// Compares only what Metadata() puts out; a change of volume or playback alone leaves the metadata
// unannounced.
bool SameTrack(const MediaStatus& a, const MediaStatus& b) {
  return a.trackKey == b.trackKey && a.title == b.title && a.artist == b.artist && a.url == b.url;
}

}  // namespace

MediaPlayer2::MediaPlayer2(const QDBusConnection& bus, MediaControls& controls, QObject* parent)
    : QObject(parent), bus_(bus), controls_(controls) {
  root_ = new MediaPlayer2Root(*this);
  player_ = new MediaPlayer2Player(*this);
  // Starting from the current status means the first Refresh announces only later changes.
  last_ = controls_.Status();
  if (!bus_.isConnected()) {
    qCDebug(lcMpris) << "no session bus; the media keys do not reach the program";
    return;
  }
  // If registration fails no name is requested, so service_ stays empty.
  if (!bus_.registerObject(kPath, this, QDBusConnection::ExportAdaptors)) {
    qCWarning(lcMpris) << "the media player object cannot be registered:" << bus_.lastError().message();
    return;
  }
  RequestName(kServicePrefix, true);
}

MediaPlayer2::~MediaPlayer2() {
  if (!bus_.isConnected()) return;
  bus_.unregisterObject(kPath);
  // service_ is still empty when no name was granted or the reply has not arrived yet.
  if (!service_.isEmpty()) bus_.unregisterService(service_);
}

void MediaPlayer2::RequestName(const QString& name, bool fallBack) {
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", "RequestName");
  call << name << kDoNotQueue;
  // Asked without waiting: start-up goes on while the bus answers.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  // The watcher is a child of this, so it is destroyed with this object.
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, name, fallBack](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    const QDBusPendingReply<uint> reply = *w;
    if (!reply.isError() && (reply.value() == kPrimaryOwner || reply.value() == kAlreadyOwner)) {
      service_ = name;
      return;
    }
    // Another copy (with another configuration folder) has the plain name.
    if (fallBack) {
      // For pid 4321 this asks for "org.mpris.MediaPlayer2.vantoro.instance4321"; fallBack is
      // false there, so a second refusal only logs.
      RequestName(QString(kServicePrefix) + ".instance" + QString::number(::getpid()), false);
      return;
    }
    qCWarning(lcMpris) << "no media player name on the session bus:" << reply.error().message();
  });
}

QString MediaPlayer2::PlaybackStatusText(MediaStatus::Playback playback) {
  switch (playback) {
    case MediaStatus::Playback::Playing: return QStringLiteral("Playing");
    case MediaStatus::Playback::Paused: return QStringLiteral("Paused");
    // Stopped, and any value outside the enum, end up as "Stopped".
    case MediaStatus::Playback::Stopped: break;
  }
  return QStringLiteral("Stopped");
}

QDBusObjectPath MediaPlayer2::TrackId(const MediaStatus& status) const {
  if (status.trackKey.isEmpty()) return QDBusObjectPath(kNoTrack);
  // The id is made from the counter and not from trackKey, so whatever trackKey holds, the path is
  // the prefix and digits.
  return QDBusObjectPath(QString(kTrackPath) + QString::number(track_));
}

QVariantMap MediaPlayer2::Metadata(const MediaStatus& status) const {
  QVariantMap m;
  m.insert("mpris:trackid", QVariant::fromValue(TrackId(status)));
  // With nothing playing the metadata carries the track id only.
  if (status.trackKey.isEmpty()) return m;
  if (!status.title.isEmpty()) m.insert("xesam:title", status.title);
  if (!status.artist.isEmpty()) m.insert("xesam:artist", QStringList{status.artist});
  if (!status.url.isEmpty()) m.insert("xesam:url", status.url);
  return m;
}

void MediaPlayer2::Refresh() {
  const MediaStatus now = controls_.Status();
  // The counter moves before Metadata(now) is built, so the announced metadata has the new id:
  // track_ 3 becomes 4, giving ".../track/4".
  if (now.trackKey != last_.trackKey) ++track_;
  QVariantMap changed;
  if (now.playback != last_.playback) changed.insert("PlaybackStatus", PlaybackStatusText(now.playback));
  if (now.volume != last_.volume) changed.insert("Volume", now.volume);
  if (!SameTrack(now, last_)) changed.insert("Metadata", Metadata(now));
  if (now.seekable != last_.seekable) changed.insert("CanSeek", now.seekable);
  // CanGoPrevious is read through CanGoNext as well, so the two are always announced together.
  if (now.hasChannels != last_.hasChannels) {
    changed.insert("CanGoNext", now.hasChannels);
    changed.insert("CanGoPrevious", now.hasChannels);
  }
  // last_ is updated before the signal goes out, so reads that follow it see the new values.
  last_ = now;
  // Position is never compared, so its changes send no signal.
  if (!changed.isEmpty()) Announce(kPlayerInterface, changed);
}

void MediaPlayer2::Announce(const char* interface, const QVariantMap& changed) {
  if (!bus_.isConnected()) return;
  QDBusMessage signal =
      QDBusMessage::createSignal(kPath, "org.freedesktop.DBus.Properties", "PropertiesChanged");
  // The third argument lists no invalidated properties; every changed value travels in the map.
  signal << QString(interface) << changed << QStringList();
  bus_.send(signal);
}

// --- org.mpris.MediaPlayer2 ---

MediaPlayer2Root::MediaPlayer2Root(MediaPlayer2& owner) : QDBusAbstractAdaptor(&owner), owner_(owner) {}

QStringList MediaPlayer2Root::SupportedUriSchemes() const {
  return {"file", "http", "https", "rtsp", "rtp", "udp"};
}

QStringList MediaPlayer2Root::SupportedMimeTypes() const {
  return {"video/mp2t", "video/mpeg", "audio/mpeg", "audio/ac3", "audio/aac", "audio/mp4", "audio/flac", "audio/ogg",
          "audio/x-wav", "video/mp4", "video/x-matroska", "video/webm", "video/ogg", "video/quicktime",
          "video/x-msvideo"};
}

void MediaPlayer2Root::Raise() { owner_.controls().Raise(); }

void MediaPlayer2Root::Quit() { owner_.controls().Quit(); }

// --- org.mpris.MediaPlayer2.Player ---

MediaPlayer2Player::MediaPlayer2Player(MediaPlayer2& owner) : QDBusAbstractAdaptor(&owner), owner_(owner) {}

template <typename F>
void MediaPlayer2Player::Do(F&& f) {
  f(owner_.controls());
  owner_.Refresh();
}

// Reads answer with what was announced last: the shell refreshes it on every
// change, and a widget polling the bus costs the UI thread nothing more.
QString MediaPlayer2Player::PlaybackStatus() const {
  return MediaPlayer2::PlaybackStatusText(owner_.announced().playback);
}

QVariantMap MediaPlayer2Player::Metadata() const { return owner_.Metadata(owner_.announced()); }

double MediaPlayer2Player::Volume() const { return owner_.announced().volume; }

void MediaPlayer2Player::SetVolume(double volume) {
  // Not a number, or below nothing, is silence; the player goes no louder than full.
  const double v = std::isnan(volume) ? 0 : std::clamp(volume, 0.0, 1.0);
  Do([v](MediaControls& c) { c.SetVolume(v); });
}

// Unlike the other properties, this asks the controls each time.
qlonglong MediaPlayer2Player::Position() const { return owner_.controls().Status().positionUs; }

bool MediaPlayer2Player::CanGoNext() const { return owner_.announced().hasChannels; }

bool MediaPlayer2Player::CanSeek() const { return owner_.announced().seekable; }

void MediaPlayer2Player::Next() {
  Do([](MediaControls& c) { c.Next(); });
}

void MediaPlayer2Player::Previous() {
  Do([](MediaControls& c) { c.Previous(); });
}

void MediaPlayer2Player::Pause() {
  Do([](MediaControls& c) { c.Pause(); });
}

void MediaPlayer2Player::PlayPause() {
  Do([](MediaControls& c) { c.PlayPause(); });
}

void MediaPlayer2Player::Stop() {
  Do([](MediaControls& c) { c.Stop(); });
}

void MediaPlayer2Player::Play() {
  Do([](MediaControls& c) { c.Play(); });
}

void MediaPlayer2Player::Seek(qlonglong offsetUs) {
  if (!CanSeek()) return;
  // The bus offset is in microseconds: 5000000 becomes a Seek of 5.0 seconds.
  Do([offsetUs](MediaControls& c) { c.Seek(static_cast<double>(offsetUs) / 1e6); });
  // The position is read again after the seek, so Seeked carries the position actually reached.
  emit Seeked(Position());
}

void MediaPlayer2Player::SetPosition(const QDBusObjectPath& track, qlonglong positionUs) {
  // A request for a track that no longer plays is ignored, as the interface asks.
  if (!CanSeek() || positionUs < 0 || track != owner_.TrackId(owner_.announced())) return;
  Seek(positionUs - Position());
}

void MediaPlayer2Player::OpenUri(const QString& uri) {
  Do([&uri](MediaControls& c) { c.OpenUri(uri); });
}

}  // namespace vantoro::ui
