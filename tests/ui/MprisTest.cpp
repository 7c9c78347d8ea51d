#include <gtest/gtest.h>
#include <signal.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QObject>
#include <QUrl>
#include <QVariantMap>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PrivateBus.h"
#include "channels/ChannelList.h"
#include "epg/EPGBuffer.h"
#include "epg/EPGFile.h"
#include "epg/EPGTestEvents.h"

namespace {

using namespace vantoro::test;
using vantoro::test::MakeEvent;
namespace fs = std::filesystem;

constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRoot = "org.mpris.MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
constexpr const char* kService = "org.mpris.MediaPlayer2.vantoro";

// Plain values out of what came over the bus (maps arrive as D-Bus arguments).
QVariant Plain(const QVariant& v) {
  if (v.canConvert<QDBusArgument>()) {
    const auto arg = v.value<QDBusArgument>();
    if (arg.currentType() == QDBusArgument::MapType) return qdbus_cast<QVariantMap>(arg);
    if (arg.currentType() == QDBusArgument::ArrayType) return qdbus_cast<QStringList>(arg);
  }
  return v;
}

// PropertiesChanged of the player interface as they arrive, in order.
class ChangeLog : public QObject {
  Q_OBJECT

 public:
  std::vector<QVariantMap> changes;
  // The last announced value of a property, or an invalid value.
  QVariant last(const QString& name) const {
    for (auto it = changes.rbegin(); it != changes.rend(); ++it)
      if (it->contains(name)) return Plain(it->value(name));
    return {};
  }

 public slots:
  void changed(const QString& interface, const QVariantMap& properties, const QStringList&) {
    if (interface == kPlayer) changes.push_back(properties);
  }
};

// The demo streams and channels, made once for all tests.
class MprisTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    demo_ = new TempDir;
    auto [status, out] = RunProgram({"/bin/bash", VANTORO_MAKE_DEMO, demo_->path().string(), VANTORO_CLI},
                                    {"DEMO_SECONDS=10"});
    ASSERT_EQ(status, 0) << out;
  }
  static void TearDownTestSuite() {
    delete demo_;
    demo_ = nullptr;
  }

  void SetUp() override {
    EnsureCoreApplication();
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    // The program in a folder of its own with a copy of the demo's configuration.
    for (const auto& e : fs::directory_iterator(demo_->path()))
      if (e.is_regular_file()) fs::copy_file(e.path(), dir / e.path().filename().string());
    program = PlaceProgram(VANTORO_DESKTOP, dir.path());
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
    env = {"QT_QPA_PLATFORM=offscreen", "SDL_AUDIODRIVER=dummy", "VANTORO_IPC_NAMESPACE=" + ns,
           "XDG_RUNTIME_DIR=" + (dir / "run").string(), "HOME=" + dir.path().string(),
           "DBUS_SESSION_BUS_ADDRESS=" + bus.address().toStdString()};
    client = bus.connect();
    ASSERT_TRUE(client.isConnected());
    ASSERT_TRUE(client.connect(QString(), kPath, "org.freedesktop.DBus.Properties", "PropertiesChanged", &log,
                               SLOT(changed(QString, QVariantMap, QStringList))));
  }
  void TearDown() override {
    if (vantoro) {
      vantoro->kill(SIGTERM);
      vantoro->wait();
    }
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/dev/shm", ec))
      if (e.path().filename().string().starts_with("vantoro-" + ns + "-")) fs::remove(e.path(), ec);
  }

  // Starts the program and waits for it on the bus.
  void Start(const std::vector<std::string>& args) {
    // Its output goes to a file: nobody reads a pipe while the test talks to it over the bus.
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" >\"${0%/*}/output.txt\" 2>&1", program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    vantoro = std::make_unique<Subprocess>(argv, env);
    ASSERT_TRUE(WaitFor([&] { return client.interface()->isServiceRegistered(kService).value(); }))
        << ReadText(dir / "Vantoro.log");
  }
  QVariant Get(const char* interface, const char* name) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Properties", "Get");
    call << QString(interface) << QString(name);
    const QDBusMessage reply = client.call(call);
    if (reply.type() != QDBusMessage::ReplyMessage) return {};
    return Plain(reply.arguments().value(0).value<QDBusVariant>().variant());
  }
  bool Set(const char* name, const QVariant& value) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Properties", "Set");
    call << QString(kPlayer) << QString(name) << QVariant::fromValue(QDBusVariant(value));
    return client.call(call).type() == QDBusMessage::ReplyMessage;
  }
  bool Call(const char* method, const QVariantList& args = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kPlayer, method);
    call.setArguments(args);
    const QDBusMessage reply = client.call(call);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << method << ": " << reply.errorMessage().toStdString();
    return reply.type() == QDBusMessage::ReplyMessage;
  }
  QVariantMap Metadata() { return Get(kPlayer, "Metadata").toMap(); }
  QString Title() { return Metadata().value("xesam:title").toString(); }
  // The channel playing: the artist once the guide names the running
  // programme as the title (the demo's HD channel carries a guide), else the
  // title.
  static QString ChannelOf(const QVariantMap& metadata) {
    const QStringList artist = metadata.value("xesam:artist").toStringList();
    return artist.isEmpty() ? metadata.value("xesam:title").toString() : artist.front();
  }
  QString Channel() { return ChannelOf(Metadata()); }
  QString Status() { return Get(kPlayer, "PlaybackStatus").toString(); }
  // Asks the program over the bus every 50 ms until done() holds, 15 s at
  // most; the bus traffic in between is handled.
  static bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 300; ++i) {
      if (done()) return true;
      WaitFor([] { return false; }, std::chrono::milliseconds(50));
    }
    return false;
  }
  // Waits until the property has the value, read over the bus.
  bool WaitForProperty(const char* name, const QVariant& value) {
    return Eventually([&] { return Get(kPlayer, name) == value; });
  }

  static inline TempDir* demo_ = nullptr;
  PrivateBus bus;
  TempDir dir;
  std::string ns = UniqueName("mpris");
  fs::path program;
  std::vector<std::string> env;
  QDBusConnection client{QString()};
  ChangeLog log;
  std::unique_ptr<Subprocess> vantoro;
};

TEST_F(MprisTest, TheApplicationIsDescribedForTheDesktop) {
  Start({"-c0"});
  EXPECT_EQ(Get(kRoot, "Identity").toString(), "Vantoro");
  EXPECT_EQ(Get(kRoot, "DesktopEntry").toString(), "org.vantoro.Vantoro");
  EXPECT_TRUE(Get(kRoot, "CanQuit").toBool());
  EXPECT_TRUE(Get(kRoot, "SupportedUriSchemes").toStringList().contains("file"));
  EXPECT_TRUE(Get(kRoot, "SupportedMimeTypes").toStringList().contains("video/mp2t"));
  EXPECT_TRUE(Get(kPlayer, "CanControl").toBool());

  // Quit ends the program as its exit command does (not while a channel
  // switch is under way, so once the channel plays).
  ASSERT_TRUE(Eventually([&] { return Status() == "Playing"; }));
  QDBusMessage quit = QDBusMessage::createMethodCall(kService, kPath, kRoot, "Quit");
  EXPECT_EQ(client.call(quit).type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(vantoro->wait(), 0);
  vantoro.reset();
}

TEST_F(MprisTest, MediaKeysSwitchChannelsPauseIntoTimeshiftAndSetTheVolume) {
  Start({"-c0"});
  ASSERT_TRUE(Eventually([&] { return Title() == "Vantoro SD" && Status() == "Playing"; }))
      << Title().toStdString() << " " << Status().toStdString();
  EXPECT_TRUE(Get(kPlayer, "CanGoNext").toBool());
  EXPECT_FALSE(Get(kPlayer, "CanSeek").toBool());
  const QString firstTrack = Metadata().value("mpris:trackid").value<QDBusObjectPath>().path();

  // Next and previous channel, each announced with the channel's name. A
  // step is taken once the switch before it is done, as with the keyboard.
  ASSERT_TRUE(Call("Next"));
  ASSERT_TRUE(Eventually([&] { return Channel() == "Vantoro HD" && Status() == "Playing"; })) << Title().toStdString();
  ASSERT_TRUE(WaitFor([&] { return ChannelOf(log.last("Metadata").toMap()) == "Vantoro HD"; }));
  EXPECT_NE(Metadata().value("mpris:trackid").value<QDBusObjectPath>().path(), firstTrack);
  ASSERT_TRUE(Call("Previous"));
  ASSERT_TRUE(Eventually([&] { return Title() == "Vantoro SD" && Status() == "Playing"; }));

  // Pausing live TV goes into timeshift: the stream can be sought in then.
  ASSERT_TRUE(Call("PlayPause"));
  ASSERT_TRUE(WaitForProperty("PlaybackStatus", "Paused"));
  EXPECT_TRUE(WaitFor([&] { return log.last("PlaybackStatus") == "Paused"; }));
  EXPECT_TRUE(WaitForProperty("CanSeek", true));
  ASSERT_TRUE(Call("PlayPause"));
  ASSERT_TRUE(WaitForProperty("PlaybackStatus", "Playing"));
  EXPECT_TRUE(WaitFor([&] { return log.last("PlaybackStatus") == "Playing"; }));
  EXPECT_TRUE(Get(kPlayer, "CanSeek").toBool()) << "playing on from the timeshift file";
  // Stop in timeshift goes back to live.
  ASSERT_TRUE(Call("Stop"));
  EXPECT_TRUE(WaitForProperty("CanSeek", false));
  EXPECT_EQ(Status(), "Playing");
  EXPECT_EQ(Title(), "Vantoro SD");

  // The volume, read back and kept by the program when it ends.
  ASSERT_TRUE(Set("Volume", 0.3));
  EXPECT_TRUE(Eventually([&] { return std::abs(Get(kPlayer, "Volume").toDouble() - 0.3) < 1e-6; }));
  EXPECT_TRUE(WaitFor([&] { return std::abs(log.last("Volume").toDouble() - 0.3) < 1e-6; }));
  ASSERT_TRUE(Set("Volume", 7.5));  // no louder than full
  EXPECT_TRUE(Eventually([&] { return Get(kPlayer, "Volume").toDouble() == 1.0; }));
  ASSERT_TRUE(Set("Volume", 0.25));
  vantoro->kill(SIGTERM);
  EXPECT_EQ(vantoro->wait(), 0);
  vantoro.reset();
  const std::string settings = ReadText(dir / "dvboptions.ini");
  EXPECT_NE(settings.find("LastAudio=25"), std::string::npos) << settings;
}

TEST_F(MprisTest, TheRunningEventFromTheGuideIsTheTitle) {
  // The guide the program loads at start knows what runs on the first channel now.
  vantoro::channels::TChannelList list;
  list.LoadChannels(dir / "channels.dat");
  ASSERT_GT(list.Count(), 0u);
  vantoro::epg::TEPGBuffer store;
  store.SetUTCOffset(vantoro::epg::SystemUTCOffset(std::chrono::system_clock::now()));
  const vantoro::epg::TDateTime now = store.LocalNow();
  const auto key = vantoro::channels::TChannelKey::Of(list.ChannelAt(0)->Rec);
  ASSERT_EQ(store.AddEvent(MakeEvent(1, now - 30 * vantoro::epg::kOneMinute, 120, "Demo News", key), true, 1),
            vantoro::epg::EPGAddResult::Added);
  ASSERT_TRUE(store.Save(dir / vantoro::epg::kEPGFileName));

  Start({"-c0"});
  ASSERT_TRUE(Eventually([&] { return Title() == "Demo News"; })) << Title().toStdString();
  EXPECT_EQ(Metadata().value("xesam:artist").toStringList(), QStringList{"Vantoro SD"});
}

TEST_F(MprisTest, AFileOpenedOverTheBusPlaysUnderItsName) {
  const fs::path clip = dir / "clip one.ts";
  fs::copy_file(demo_->path() / "streams/sd.ts", clip);
  Start({"-c1"});
  ASSERT_TRUE(Eventually([&] { return Channel() == "Vantoro HD" && Status() == "Playing"; }));

  const QString url = QUrl::fromLocalFile(QString::fromStdString(clip.string())).toString(QUrl::FullyEncoded);
  ASSERT_TRUE(Call("OpenUri", {url}));
  ASSERT_TRUE(Eventually([&] { return Title() == "clip one.ts" && Status() == "Playing"; }))
      << Title().toStdString() << " " << Status().toStdString();
  EXPECT_EQ(Metadata().value("xesam:url").toString(), url);
  EXPECT_FALSE(Get(kPlayer, "CanGoNext").toBool()) << "no channel steps from a file";
  EXPECT_TRUE(Get(kPlayer, "CanSeek").toBool());

  ASSERT_TRUE(Call("Pause"));
  EXPECT_TRUE(WaitForProperty("PlaybackStatus", "Paused"));
  ASSERT_TRUE(Call("Play"));
  EXPECT_TRUE(WaitForProperty("PlaybackStatus", "Playing"));
}

}  // namespace

#include "MprisTest.moc"
