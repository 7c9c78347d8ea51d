/*
 * Runs the session classes against fake desktop services on a private D-Bus: PowerEvents and
 * SleepBlocker against a fake logind, ScreenSaverInhibitor against a fake screen saver, plus the
 * wake-alarm writer against a temporary file. Each fixture opens two connections to one bus; the
 * fakes serve on the service connection and the class under test talks over the client connection.
 * The fake logind hands out each lock as the write end of a pipe and keeps the read end, so end of
 * file on that read end shows that the lock was let go. Both fakes can hold back Inhibit replies
 * to set up races, and answer them later on demand. Drain sends a marker signal from the service
 * side and waits until the client has counted it, so everything sent before it has arrived.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <QDir>

#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "PrivateBus.h"
#include "ui/session/PowerEvents.h"
#include "ui/session/ScreenSaverInhibitor.h"
#include "ui/session/SleepBlocker.h"

namespace {

using namespace std::chrono_literals;
using namespace vantoro::test;
using vantoro::ui::PowerEvents;
using vantoro::ui::ScreenSaverInhibitor;
using vantoro::ui::SleepBlocker;

// Sole owner of a descriptor: copying is deleted so that only one object ever closes it.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    // A negative value owns nothing, so nothing is closed.
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Nothing is ever written into these pipes, so a readable read end means end
// of file: every copy of the write end has been closed.
bool WriteEndClosed(const Fd& readEnd) {
  // A zero timeout makes poll report the pipe's current state without blocking.
  pollfd p{readEnd.get(), POLLIN, 0};
  // Either bit counts, since a pipe whose writers are all gone may report a hang-up as well as, or
  // instead of, readable.
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

// logind's manager as far as sleep goes: hands out delay locks as pipes and
// keeps the read ends, so the test sees when a lock is let go.
class FakeLogind : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public:
  // The four Inhibit arguments as received, and the read end that shows when the lock is released.
  struct Lock {
    QString what, who, why, mode;
    std::unique_ptr<Fd> readEnd;
  };

  // Only the object is registered here; the name is claimed apart, so a test can send from this
  // object while logind's name has no owner.
  explicit FakeLogind(QDBusConnection bus) : bus_(std::move(bus)) {
    bus_.registerObject(PowerEvents::kPath, this, QDBusConnection::ExportAllSlots);
  }
  bool claimName() { return bus_.registerService(PowerEvents::kService); }
  // The signal leaves from the service connection, so the client believes it only while that
  // connection owns logind's name.
  void PrepareForSleep(bool start) {
    QDBusMessage m = QDBusMessage::createSignal(PowerEvents::kPath, PowerEvents::kInterface, "PrepareForSleep");
    m << start;
    bus_.send(m);
  }
  // Answers the Inhibit calls held back while answerLate was set.
  void answerHeld() {
    // Arguments are taken in Inhibit's order (what, who, why, mode), and each reply grants a fresh
    // lock, so locks grows by one per held call.
    for (const QDBusMessage& m : held) {
      const QList<QVariant> a = m.arguments();
      bus_.send(m.createReply(QVariant::fromValue(
          grant(a.value(0).toString(), a.value(1).toString(), a.value(2).toString(), a.value(3).toString()))));
    }
    // Cleared so that a second call does not answer the same messages again.
    held.clear();
  }

  // While true, Inhibit keeps the call in held instead of replying.
  bool answerLate = false;
  std::vector<QDBusMessage> held;
  std::vector<Lock> locks;

 public slots:
  // With answerLate set, setDelayedReply stops Qt from sending the returned value, so the empty
  // descriptor is thrown away and answerHeld answers instead.
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode) {
    if (answerLate) {
      setDelayedReply(true);
      held.push_back(message());
      return {};
    }
    return grant(what, who, why, mode);
  }

 private:
  // Makes a close-on-exec pipe, keeps its read end in locks and returns the write end; if pipe2
  // fails it returns an empty descriptor and records no lock.
  QDBusUnixFileDescriptor grant(const QString& what, const QString& who, const QString& why, const QString& mode) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    locks.push_back({what, who, why, mode, std::make_unique<Fd>(fds[0])});
    // QDBusUnixFileDescriptor keeps its own duplicate, so closing fds[1] leaves the client's copy
    // as the only write end; without that close the read end would never see end of file.
    const QDBusUnixFileDescriptor writeEnd(fds[1]);  // a copy travels with the reply
    ::close(fds[1]);
    return writeEnd;
  }

  QDBusConnection bus_;
};

// The desktop's screen saver: counts out cookies and records what it is asked.
class FakeScreenSaver : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

 public:
  // A call seen by the fake; the defaulted comparison lets a test compare the whole log at once.
  struct Call {
    std::string member;
    uint cookie;
    bool operator==(const Call&) const = default;
  };

  // Unlike the fake logind it claims its name at once, so constructing it is enough for the
  // service to appear.
  explicit FakeScreenSaver(QDBusConnection bus) : bus_(std::move(bus)) {
    bus_.registerObject(ScreenSaverInhibitor::kPath, this, QDBusConnection::ExportAllSlots);
    bus_.registerService(ScreenSaverInhibitor::kService);
  }
  // Answers the Inhibit calls held back while answerLate was set.
  void answerHeld() {
    for (const QDBusMessage& m : held) bus_.send(m.createReply(QVariant::fromValue(handOut(m.arguments()))));
    held.clear();
  }

  bool answerLate = false;
  std::vector<QDBusMessage> held;
  std::vector<Call> calls;
  QStringList inhibitArguments;

 public slots:
  // Same hold-back scheme as the fake logind; the 0 returned under a delayed reply is never sent.
  uint Inhibit(const QString& appName, const QString& reason) {
    if (answerLate) {
      setDelayedReply(true);
      held.push_back(message());
      return 0;
    }
    return handOut({appName, reason});
  }
  // Logs the cookie as given, whether or not it was ever handed out.
  void UnInhibit(uint cookie) { calls.push_back({"UnInhibit", cookie}); }

 private:
  // Logs the call and hands out cookies in order from 41, so a first Inhibit gets 41 and a second
  // gets 42.
  uint handOut(const QList<QVariant>& arguments) {
    inhibitArguments = {arguments.value(0).toString(), arguments.value(1).toString()};
    calls.push_back({"Inhibit", nextCookie_});
    return nextCookie_++;
  }

  QDBusConnection bus_;
  uint nextCookie_ = 41;
};

// Tells the test when the client has seen everything the service side sent
// before it: signals from one connection arrive in order.
class Marker : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kPath = "/org/vantoro/Test";
  static constexpr const char* kInterface = "org.vantoro.Test";
  int seen = 0;

 public slots:
  // Counts the Mark signals that reach the client connection.
  void mark() { ++seen; }
};

// One private bus, a connection for the fakes and one for the classes under test.
class SessionTest : public ::testing::Test {
 protected:
  // A core application must exist before the connections are used; Sync then makes sure the bus
  // has the client's Mark subscription before any Drain sends a marker, or the first marker could
  // be lost.
  SessionTest() {
    EnsureCoreApplication();
    service = bus.connect();
    client = bus.connect();
    // An empty service name accepts Mark from any sender.
    client.connect(QString(), Marker::kPath, Marker::kInterface, "Mark", &marker, SLOT(mark()));
    Sync();
  }
  // The fixture stops here when the private bus did not start or a connection failed, before any
  // test body runs.
  void SetUp() override {
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    ASSERT_TRUE(service.isConnected() && client.isConnected());
  }

  // One round trip on the client connection: the bus has handled every
  // subscription the client made before it.
  void Sync() { (void)client.interface()->isServiceRegistered("org.vantoro.Nobody"); }
  // Waits until the client has received everything the service side sent so far.
  bool Drain() {
    // The marker is one past the count seen so far; since signals from the service connection
    // arrive in order, reaching it means every earlier signal has reached the client too.
    const int want = marker.seen + 1;
    service.send(QDBusMessage::createSignal(Marker::kPath, Marker::kInterface, "Mark"));
    return WaitFor([&] { return marker.seen >= want; });
  }

  // Declared first so the bus exists before the two connections, which the constructor replaces
  // with real ones.
  PrivateBus bus;
  QDBusConnection service{QString()};
  QDBusConnection client{QString()};
  Marker marker;
};

using PowerEventsTest = SessionTest;

// PowerEvents asks for a delay lock on sleep as soon as logind owns its name, and keeps it.
TEST_F(PowerEventsTest, TakesADelayLockAtStart) {
  FakeLogind logind(service);
  ASSERT_TRUE(logind.claimName());
  PowerEvents power(client);
  ASSERT_TRUE(WaitFor([&] { return power.holdsInhibitor(); }));

  EXPECT_TRUE(power.available());
  ASSERT_EQ(logind.locks.size(), 1u);
  const auto& lock = logind.locks[0];
  EXPECT_EQ(lock.what, "sleep");
  EXPECT_EQ(lock.who, "Vantoro");
  EXPECT_EQ(lock.why, "Stop playback and release the tuner before sleep");
  EXPECT_EQ(lock.mode, "delay");
  EXPECT_FALSE(WriteEndClosed(*lock.readEnd));
}

// The aboutToSleep handlers must run while the delay lock still holds sleep back; only after them
// is the lock released.
TEST_F(PowerEventsTest, SleepRunsTheSlotFirstThenReleasesTheLock) {
  FakeLogind logind(service);
  ASSERT_TRUE(logind.claimName());
  PowerEvents power(client);
  ASSERT_TRUE(WaitFor([&] { return power.holdsInhibitor(); }));

  int sleeps = 0;
  std::optional<bool> lockHeldInSlot;
  QObject::connect(&power, &PowerEvents::aboutToSleep, [&] {
    ++sleeps;
    // Checked from inside the slot, while the write end should still be open.
    lockHeldInSlot = !WriteEndClosed(*logind.locks.at(0).readEnd);
  });
  logind.PrepareForSleep(true);

  ASSERT_TRUE(WaitFor([&] { return WriteEndClosed(*logind.locks[0].readEnd); }));
  // Lets any further aboutToSleep emission arrive before counting.
  ASSERT_TRUE(Drain());
  EXPECT_EQ(sleeps, 1);
  EXPECT_EQ(lockHeldInSlot, std::optional<bool>(true));
  EXPECT_FALSE(power.holdsInhibitor());
  // A lock is taken again only on resume, so a sleep leaves one lock in the log.
  EXPECT_EQ(logind.locks.size(), 1u) << "no new lock while asleep";
}

// What logind announces, and what the main window and logind see of it.
struct SleepCase {
  // locksTaken counts every lock granted, the first one included; lockHeldAfter is whether the
  // newest is still held at the end.
  const char* name;
  std::vector<bool> announcements;  // PrepareForSleep arguments in order
  int sleeps;
  int resumes;
  size_t locksTaken;
  bool lockHeldAfter;
};

// Lets gtest print a case by its name.
void PrintTo(const SleepCase& c, std::ostream* os) { *os << c.name; }

class PowerEventsSequenceTest : public SessionTest, public ::testing::WithParamInterface<SleepCase> {};

// Worked example, TwoSleeps {true, false, true, false}: the first lock, one more at each of the
// two resumes, so 3 locks and 2 of each signal. A repeated true or false is not announced again,
// and a lone false takes no new lock.
TEST_P(PowerEventsSequenceTest, SleepAndResumeAreAnnouncedOncePerSleep) {
  const SleepCase& c = GetParam();
  FakeLogind logind(service);
  ASSERT_TRUE(logind.claimName());
  PowerEvents power(client);
  ASSERT_TRUE(WaitFor([&] { return power.holdsInhibitor(); }));
  int sleeps = 0, resumes = 0;
  QObject::connect(&power, &PowerEvents::aboutToSleep, [&] { ++sleeps; });
  QObject::connect(&power, &PowerEvents::resumed, [&] { ++resumes; });

  // Each announcement is handled in full before the next, as with a real
  // machine where sleep and resume are seconds apart.
  for (bool start : c.announcements) {
    logind.PrepareForSleep(start);
    ASSERT_TRUE(Drain());
    // No new announcement is sent while an Inhibit request is still unanswered.
    ASSERT_TRUE(WaitFor([&] { return !power.inhibitPending(); }));
  }

  EXPECT_EQ(sleeps, c.sleeps);
  EXPECT_EQ(resumes, c.resumes);
  EXPECT_EQ(logind.locks.size(), c.locksTaken);
  EXPECT_EQ(power.holdsInhibitor(), c.lockHeldAfter);
  // Only the newest lock may still be held.
  for (size_t i = 0; i + 1 < logind.locks.size(); ++i)
    EXPECT_TRUE(WaitFor([&] { return WriteEndClosed(*logind.locks[i].readEnd); })) << "lock " << i;
  // Only the newest lock is checked as still open; the loop above expects all older ones to be
  // closed.
  if (c.lockHeldAfter) {
    EXPECT_FALSE(WriteEndClosed(*logind.locks.back().readEnd));
  }
}

// The sleep releases lock 0, the resume asks for lock 1 and is held back, and the machine sleeps
// again. When lock 1 is finally granted it arrives during sleep and must be closed at once; the
// next resume takes lock 2.
TEST_F(PowerEventsTest, ALockGrantedDuringSleepIsLetGoAtOnce) {
  FakeLogind logind(service);
  ASSERT_TRUE(logind.claimName());
  PowerEvents power(client);
  ASSERT_TRUE(WaitFor([&] { return power.holdsInhibitor(); }));
  int sleeps = 0;
  QObject::connect(&power, &PowerEvents::aboutToSleep, [&] { ++sleeps; });

  // The machine goes to sleep again before logind answers the request made
  // at the resume.
  logind.PrepareForSleep(true);
  logind.answerLate = true;
  logind.PrepareForSleep(false);
  ASSERT_TRUE(WaitFor([&] { return logind.held.size() == 1; }));
  logind.PrepareForSleep(true);
  ASSERT_TRUE(Drain());
  // The second sleep is announced even though the resume's request is still unanswered.
  EXPECT_EQ(sleeps, 2);
  logind.answerLate = false;
  logind.answerHeld();

  ASSERT_TRUE(WaitFor([&] { return !power.inhibitPending(); }));
  ASSERT_EQ(logind.locks.size(), 2u);
  EXPECT_TRUE(WaitFor([&] { return WriteEndClosed(*logind.locks[1].readEnd); }));
  EXPECT_FALSE(power.holdsInhibitor());

  logind.PrepareForSleep(false);
  ASSERT_TRUE(WaitFor([&] { return power.holdsInhibitor(); }));
  ASSERT_EQ(logind.locks.size(), 3u);
  EXPECT_FALSE(WriteEndClosed(*logind.locks[2].readEnd));
}

// Each instance is named after its case, so a failure names the sequence.
INSTANTIATE_TEST_SUITE_P(
    Sequences, PowerEventsSequenceTest,
    ::testing::Values(SleepCase{"SleepThenResume", {true, false}, 1, 1, 2, true},
                      SleepCase{"ResumeTwice", {true, false, false}, 1, 1, 2, true},
                      SleepCase{"SleepAnnouncedTwice", {true, true, false}, 1, 1, 2, true},
                      SleepCase{"ResumeWithoutSleep", {false}, 0, 0, 1, true},
                      SleepCase{"TwoSleeps", {true, false, true, false}, 2, 2, 3, true}),
    [](const auto& info) { return std::string(info.param.name); });

// With no owner for logind's name, PowerEvents reports itself unavailable, holds nothing, and
// ignores sleep signals until the name appears.
TEST_F(PowerEventsTest, WithoutLogindItIsUnavailableUntilOneAppears) {
  PowerEvents power(client);
  std::vector<bool> changes;
  QObject::connect(&power, &PowerEvents::availableChanged, [&](bool a) { changes.push_back(a); });
  int sleeps = 0;
  QObject::connect(&power, &PowerEvents::aboutToSleep, [&] { ++sleeps; });
  ASSERT_TRUE(WaitFor([&] { return !power.inhibitPending(); }));
  EXPECT_FALSE(power.available());
  EXPECT_FALSE(power.holdsInhibitor());

  // A sleep announcement from someone who is not logind is not believed.
  FakeLogind logind(service);
  // Sent by a connection that does not yet own logind's name.
  logind.PrepareForSleep(true);
  ASSERT_TRUE(Drain());
  EXPECT_EQ(sleeps, 0);

  ASSERT_TRUE(logind.claimName());
  ASSERT_TRUE(WaitFor([&] { return power.holdsInhibitor(); }));
  EXPECT_TRUE(power.available());
  // A single change to true: starting out unavailable is not announced as a change.
  EXPECT_EQ(changes, std::vector<bool>{true});
}

TEST_F(PowerEventsTest, LogindGoingAwayDropsTheLock) {
  FakeLogind logind(service);
  ASSERT_TRUE(logind.claimName());
  PowerEvents power(client);
  ASSERT_TRUE(WaitFor([&] { return power.holdsInhibitor(); }));

  // Dropping the name alone, with the fake object left in place, must be enough for the lock's
  // descriptor to be closed.
  ASSERT_TRUE(service.unregisterService(PowerEvents::kService));
  ASSERT_TRUE(WaitFor([&] { return !power.available(); }));
  EXPECT_FALSE(power.holdsInhibitor());
  EXPECT_TRUE(WaitFor([&] { return WriteEndClosed(*logind.locks[0].readEnd); }));
}

using ScreenSaverTest = SessionTest;

// Worked example: on gives cookie 41, off gives back 41, on again gives 42.
TEST_F(ScreenSaverTest, OnOffOnInhibitsReleasesAndInhibitsAgain) {
  FakeScreenSaver saver(service);
  ScreenSaverInhibitor inhibitor(client, "Vantoro", "Playing video");

  inhibitor.SetInhibited(true);
  ASSERT_TRUE(WaitFor([&] { return inhibitor.cookie().has_value(); }));
  EXPECT_EQ(saver.inhibitArguments, QStringList({"Vantoro", "Playing video"}));
  inhibitor.SetInhibited(false);
  // Cleared at once, without waiting for any reply.
  EXPECT_FALSE(inhibitor.cookie());
  inhibitor.SetInhibited(true);
  ASSERT_TRUE(WaitFor([&] { return saver.calls.size() == 3 && inhibitor.cookie(); }));

  using Call = FakeScreenSaver::Call;
  EXPECT_EQ(saver.calls, (std::vector<Call>{{"Inhibit", 41}, {"UnInhibit", 41}, {"Inhibit", 42}}));
  EXPECT_EQ(inhibitor.cookie(), std::optional<uint32_t>(42));
  EXPECT_TRUE(inhibitor.available());
}

// How the inhibitor is let go of, and whether the cookie was still on its way.
struct ReleaseCase {
  const char* name;
  bool answerLate;
  bool destroy;  // else turned off
};

void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }

class ScreenSaverReleaseTest : public SessionTest, public ::testing::WithParamInterface<ReleaseCase> {};

// Whichever way the inhibitor is let go, and even when the cookie arrives afterwards, cookie 41 is
// given back once.
TEST_P(ScreenSaverReleaseTest, TheCookieIsGivenBack) {
  const ReleaseCase& c = GetParam();
  FakeScreenSaver saver(service);
  saver.answerLate = c.answerLate;
  auto inhibitor = std::make_unique<ScreenSaverInhibitor>(client, "Vantoro", "Playing video");

  inhibitor->SetInhibited(true);
  if (c.answerLate)
    ASSERT_TRUE(WaitFor([&] { return saver.held.size() == 1; }));
  else
    ASSERT_TRUE(WaitFor([&] { return inhibitor->cookie().has_value(); }));

  if (c.destroy)
    inhibitor.reset();
  else
    inhibitor->SetInhibited(false);
  // Answers nothing when the fake replied at once.
  saver.answerHeld();

  ASSERT_TRUE(WaitFor([&] { return saver.calls.size() == 2; }));
  using Call = FakeScreenSaver::Call;
  EXPECT_EQ(saver.calls, (std::vector<Call>{{"Inhibit", 41}, {"UnInhibit", 41}}));
  // Null in the destroyed cases.
  if (inhibitor) {
    EXPECT_FALSE(inhibitor->cookie());
    EXPECT_FALSE(inhibitor->inhibited());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreenSaverReleaseTest,
                         ::testing::Values(ReleaseCase{"OffBeforeTheReply", true, false},
                                           ReleaseCase{"DestroyedBeforeTheReply", true, true},
                                           ReleaseCase{"DestroyedWhileInhibited", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a screen-saver service, inhibiting fails quietly and available turns false.
TEST_F(ScreenSaverTest, WithoutTheServiceItIsQuietlyUnavailable) {
  ScreenSaverInhibitor inhibitor(client, "Vantoro", "Playing video");
  inhibitor.SetInhibited(true);
  ASSERT_TRUE(WaitFor([&] { return !inhibitor.available(); }));
  EXPECT_FALSE(inhibitor.cookie());
  inhibitor.SetInhibited(false);

  // A screen saver that starts later is asked the next time.
  FakeScreenSaver saver(service);
  // Asked afresh once a service exists.
  inhibitor.SetInhibited(true);
  ASSERT_TRUE(WaitFor([&] { return inhibitor.cookie().has_value(); }));
  EXPECT_TRUE(inhibitor.available());
}


using SleepBlockerTest = SessionTest;

// SleepBlocker takes a block-mode sleep lock while held, never a second one, and drops it when no
// longer wanted.
TEST_F(SleepBlockerTest, HoldsABlockLockWhileWantedAndLetsItGo) {
  FakeLogind logind(service);
  ASSERT_TRUE(logind.claimName());
  SleepBlocker blocker(client);
  EXPECT_FALSE(blocker.holds());
  blocker.SetHeld(true);
  ASSERT_TRUE(WaitFor([&] { return blocker.holds(); }));
  ASSERT_EQ(logind.locks.size(), 1u);
  EXPECT_EQ(logind.locks[0].what, "sleep");
  EXPECT_EQ(logind.locks[0].mode, "block");
  blocker.SetHeld(true);  // held already: no second lock
  EXPECT_TRUE(Drain());
  EXPECT_EQ(logind.locks.size(), 1u);
  blocker.SetHeld(false);
  EXPECT_FALSE(blocker.holds());
  // Checked without waiting: the descriptor is closed within SetHeld(false).
  EXPECT_TRUE(WriteEndClosed(*logind.locks[0].readEnd));
}

// A lock granted after SetHeld(false) is closed as soon as the reply comes in, and pending() turns
// false.
TEST_F(SleepBlockerTest, ALockGrantedAfterTheRecordingEndedIsDropped) {
  FakeLogind logind(service);
  ASSERT_TRUE(logind.claimName());
  logind.answerLate = true;
  SleepBlocker blocker(client);
  blocker.SetHeld(true);
  ASSERT_TRUE(WaitFor([&] { return logind.held.size() == 1; }));
  blocker.SetHeld(false);
  logind.answerHeld();
  ASSERT_TRUE(WaitFor([&] { return !blocker.pending(); }));
  EXPECT_FALSE(blocker.holds());
  ASSERT_EQ(logind.locks.size(), 1u);
  EXPECT_TRUE(WaitFor([&] { return WriteEndClosed(*logind.locks[0].readEnd); }));
}

// The alarm file gets the wake time as whole seconds since the epoch; a path in a missing
// directory fails, and the error names the path. The directory name includes the process id so
// runs do not share it.
TEST(WakeAlarmTest, ClearsThenSetsTheAlarmAndSaysWhyNot) {
  const std::string dir = QDir::tempPath().toStdString() + "/vantoro-wake-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const std::filesystem::path alarm = dir + "/wakealarm";
  std::string error;
  const auto when = std::chrono::system_clock::from_time_t(1800000000);
  ASSERT_TRUE(vantoro::ui::SetWakeAlarm(alarm, when, error)) << error;
  std::ifstream in(alarm);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "1800000000");
  // The same error string is reused and must now name the bad path.
  EXPECT_FALSE(vantoro::ui::SetWakeAlarm(dir + "/no/such/wakealarm", when, error));
  EXPECT_NE(error.find("no/such"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace

#include "SessionTest.moc"
