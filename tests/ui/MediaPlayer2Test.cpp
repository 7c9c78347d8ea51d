/*
 * Tests the MPRIS object on a private D-Bus. FakeControls stands in for the player: it returns a
 * status the test sets and records every call. MediaPlayer2 is served on one connection, while the
 * test calls it from a second connection on the same bus and collects its PropertiesChanged
 * signals in Changes. The player answers on the test thread, so each call is sent asynchronously
 * and waited for in the event loop. The tests cover the name of a second copy, which changes
 * Refresh announces, volume clamping, and when Seek and SetPosition take effect.
 */
#include "ui/session/MediaPlayer2.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "PrivateBus.h"

namespace {

using namespace vantoro::test;
using vantoro::ui::MediaControls;
using vantoro::ui::MediaPlayer2;
using vantoro::ui::MediaStatus;

// A player whose status the test sets, recording what it is asked.
class FakeControls : public MediaControls {
 public:
  // Status() returns this field on every call, so an edit shows at the next Refresh or incoming
  // call.
  MediaStatus status;
  std::vector<std::string> calls;
  std::vector<double> volumes;
  std::vector<double> seeks;

  MediaStatus Status() const override { return status; }
  void PlayPause() override { calls.push_back("PlayPause"); }
  void Play() override { calls.push_back("Play"); }
  void Pause() override { calls.push_back("Pause"); }
  void Stop() override { calls.push_back("Stop"); }
  void Next() override { calls.push_back("Next"); }
  void Previous() override { calls.push_back("Previous"); }
  void SetVolume(double v) override { volumes.push_back(v); }
  void Seek(double s) override { seeks.push_back(s); }
  void OpenUri(const QString& uri) override { calls.push_back("OpenUri " + uri.toStdString()); }
  void Raise() override { calls.push_back("Raise"); }
  void Quit() override { calls.push_back("Quit"); }
};

// Q_OBJECT, together with the moc include at the end of the file, is needed for the string-based
// SLOT connection.
class Changes : public QObject {
  Q_OBJECT

 public:
  std::vector<QVariantMap> seen;

 public slots:
  // Only the changed-properties map is kept; the interface name and the invalidated list are
  // dropped.
  void changed(const QString&, const QVariantMap& properties, const QStringList&) { seen.push_back(properties); }
};

class MediaPlayer2Test : public ::testing::Test {
 protected:
  MediaPlayer2Test() {
    // The application must exist before any bus connection or event-loop wait.
    EnsureCoreApplication();
    service = bus.connect();
    client = bus.connect();
    // An empty service string accepts the signal from any sender on the player's path.
    client.connect(QString(), MediaPlayer2::kPath, "org.freedesktop.DBus.Properties", "PropertiesChanged", &changes,
                   SLOT(changed(QString, QVariantMap, QStringList)));
  }
  // A bus failure stops the test here, before its body runs.
  void SetUp() override { ASSERT_TRUE(service.isConnected() && client.isConnected()); }

  // The player answers on this thread, so calls wait in the event loop.
  QDBusMessage Send(QDBusMessage call) {
    // A blocking call would never get its reply, because the reply needs this thread's loop to
    // run.
    QDBusPendingCall pending = client.asyncCall(call);
    EXPECT_TRUE(WaitFor([&] { return pending.isFinished(); }));
    return pending.reply();
  }
  QDBusMessage Call(const QString& destination, const char* method, const QVariantList& args = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(destination, MediaPlayer2::kPath,
                                                       MediaPlayer2::kPlayerInterface, method);
    call.setArguments(args);
    return Send(call);
  }
  bool SetVolume(const QString& destination, double volume) {
    QDBusMessage call = QDBusMessage::createMethodCall(destination, MediaPlayer2::kPath,
                                                       "org.freedesktop.DBus.Properties", "Set");
    // Properties.Set takes the interface, the property name and the value wrapped in a variant.
    call << QString(MediaPlayer2::kPlayerInterface) << QString("Volume") << QVariant::fromValue(QDBusVariant(volume));
    return Send(call).type() == QDBusMessage::ReplyMessage;
  }
  // Waits until the player has its name on the bus.
  bool Named(const MediaPlayer2& player) {
    // The name is taken asynchronously after construction.
    return WaitFor([&] { return !player.serviceName().isEmpty(); });
  }
  // Everything the player sent so far has arrived: a reply comes after the signals before it.
  void Drain(const QString& destination) { Call(destination, "CanControl"); }

  PrivateBus bus;
  // These empty connections are replaced in the constructor.
  QDBusConnection service{QString()};
  QDBusConnection client{QString()};
  Changes changes;
  FakeControls controls;
};

TEST_F(MediaPlayer2Test, ASecondCopyTakesAnInstanceName) {
  MediaPlayer2 first(service, controls);
  ASSERT_TRUE(Named(first));
  EXPECT_EQ(first.serviceName(), "org.mpris.MediaPlayer2.vantoro");

  QDBusConnection other = bus.connect();
  FakeControls otherControls;
  MediaPlayer2 second(other, otherControls);
  ASSERT_TRUE(Named(second));
  // The base name is taken, so the second copy adds an instance suffix made from the process id.
  EXPECT_EQ(second.serviceName(), "org.mpris.MediaPlayer2.vantoro.instance" + QString::number(::getpid()));

  // Each name reaches its own player.
  EXPECT_EQ(Call(second.serviceName(), "Next").type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(otherControls.calls, std::vector<std::string>{"Next"});
  EXPECT_TRUE(controls.calls.empty());
}

TEST_F(MediaPlayer2Test, OnlyWhatChangedIsAnnounced) {
  controls.status.playback = MediaStatus::Playback::Playing;
  controls.status.trackKey = "1|Das Erste";
  controls.status.title = "Das Erste";
  controls.status.hasChannels = true;
  MediaPlayer2 player(service, controls);
  ASSERT_TRUE(Named(player));

  // This Refresh announces nothing, so four Refreshes give three signals.
  player.Refresh();  // nothing changed since it was made
  controls.status.playback = MediaStatus::Playback::Paused;
  controls.status.seekable = true;
  player.Refresh();
  controls.status.title = "Tagesschau";
  controls.status.artist = "Das Erste";
  player.Refresh();
  controls.status.trackKey = "2|ZDF";
  controls.status.title = "ZDF";
  controls.status.artist.clear();
  player.Refresh();
  Drain(player.serviceName());

  ASSERT_EQ(changes.seen.size(), 3u);
  // QVariantMap orders its keys, so the two changed properties come sorted.
  EXPECT_EQ(changes.seen[0].keys(), (QStringList{"CanSeek", "PlaybackStatus"}));
  EXPECT_EQ(changes.seen[0].value("PlaybackStatus").toString(), "Paused");
  // Metadata arrives as a QDBusArgument and is unpacked with qdbus_cast.
  auto metadata = [](const QVariantMap& m) { return qdbus_cast<QVariantMap>(m.value("Metadata").value<QDBusArgument>()); };
  const QVariantMap event = metadata(changes.seen[1]);
  EXPECT_EQ(changes.seen[1].keys(), QStringList{"Metadata"});
  EXPECT_EQ(event.value("xesam:title").toString(), "Tagesschau");
  EXPECT_EQ(event.value("xesam:artist").toStringList(), QStringList{"Das Erste"});
  const QVariantMap zdf = metadata(changes.seen[2]);
  EXPECT_EQ(zdf.value("xesam:title").toString(), "ZDF");
  // A cleared artist is left out of the metadata instead of being sent empty.
  EXPECT_FALSE(zdf.contains("xesam:artist"));
  // The same channel keeps its track id through an event change; another channel gets a new one.
  const auto track = [](const QVariantMap& m) { return qvariant_cast<QDBusObjectPath>(m.value("mpris:trackid")).path(); };
  EXPECT_NE(track(zdf), track(event));
}

TEST_F(MediaPlayer2Test, VolumeIsKeptBetweenSilenceAndFull) {
  MediaPlayer2 player(service, controls);
  ASSERT_TRUE(Named(player));
  const struct {
    double asked, given;
  } cases[] = {{0.4, 0.4}, {-0.5, 0.0}, {2.5, 1.0}, {std::numeric_limits<double>::quiet_NaN(), 0.0}};
  for (const auto& c : cases) ASSERT_TRUE(SetVolume(player.serviceName(), c.asked)) << c.asked;
  ASSERT_EQ(controls.volumes.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(controls.volumes[i], cases[i].given) << cases[i].asked;
}

TEST_F(MediaPlayer2Test, SeekingOnlyWhereTheStreamCanBeSoughtAndOnlyTheTrackThatPlays) {
  controls.status.playback = MediaStatus::Playback::Playing;
  controls.status.trackKey = "/videos/a.ts";
  controls.status.title = "a.ts";
  // 10 s, in microseconds.
  controls.status.positionUs = 10'000'000;
  MediaPlayer2 player(service, controls);
  ASSERT_TRUE(Named(player));
  const QString name = player.serviceName();

  // Offsets are in microseconds; 5,000,000 reaches Seek as 5.0 once seeking is allowed.
  Call(name, "Seek", {qlonglong(5'000'000)});  // not seekable: ignored
  controls.status.seekable = true;
  player.Refresh();
  Call(name, "Seek", {qlonglong(5'000'000)});
  const QDBusObjectPath track = player.TrackId(player.announced());
  // A track id other than the one announced is ignored.
  Call(name, "SetPosition", {QVariant::fromValue(QDBusObjectPath("/org/vantoro/Vantoro/track/999")), qlonglong(0)});
  // Position 4,000,000 minus the current 10,000,000 gives -6,000,000 µs, so Seek receives -6.0, a
  // relative offset.
  Call(name, "SetPosition", {QVariant::fromValue(track), qlonglong(4'000'000)});
  EXPECT_EQ(controls.seeks, (std::vector<double>{5.0, -6.0}));
}

}  // namespace

#include "MediaPlayer2Test.moc"
