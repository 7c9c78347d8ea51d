// The file device: the mapping file, pacing by PCR (on a manual clock, so the
// test takes no real time), fast mode and packet delivery.

#include <gtest/gtest.h>

#include "epg/EPGBuffer.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/Sleeper.h"
#include "hardware/DeviceOwner.h"
#include "hardware/FileDevice.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro::hardware;
using vantoro::channels::TTuningRecord;
using vantoro::test::TempDir;
using vantoro::test::WriteText;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kPCRWrap = uint64_t{1} << 33;

// A stream of `seconds` with a PCR on PID 0x100 every 40 ms, starting at
// firstPCR (90 kHz), and three payload packets on PID 0x101 after each.
Bytes PacedStream(double seconds, uint64_t firstPCR, size_t stride = 188) {
  Bytes out;
  auto put = [&](const Bytes& p) {
    if (stride == 192) out.insert(out.end(), 4, 0);
    out.insert(out.end(), p.begin(), p.end());
  };
  const int steps = static_cast<int>(seconds * 25);
  for (int i = 0; i <= steps; ++i) {
    const uint64_t base = (firstPCR + uint64_t(i) * 3600) % kPCRWrap;
    Bytes pcr(188, 0xFF);
    pcr[0] = 0x47;
    pcr[1] = 0x01;
    pcr[2] = 0x00;
    pcr[3] = 0x20;
    pcr[4] = 183;
    pcr[5] = 0x10;
    pcr[6] = static_cast<uint8_t>(base >> 25);
    pcr[7] = static_cast<uint8_t>(base >> 17);
    pcr[8] = static_cast<uint8_t>(base >> 9);
    pcr[9] = static_cast<uint8_t>(base >> 1);
    pcr[10] = static_cast<uint8_t>((base & 1) << 7 | 0x7E);
    pcr[11] = 0;
    put(pcr);
    for (int k = 0; k < 3; ++k) {
      Bytes p(188, 0xAA);
      p[0] = 0x47;
      p[1] = 0x01;
      p[2] = 0x01;
      p[3] = static_cast<uint8_t>(0x10 | ((i * 3 + k) & 0x0F));
      put(p);
    }
  }
  return out;
}

struct Counter : IPacketHandler {
  void OnPacket(const uint8_t*, uintptr_t) override { ++packets; }
  std::atomic<int> packets{0};
};

class FileDeviceTest : public ::testing::Test {
 protected:
  TempDir dir;
  vantoro::core::ManualClock clock;
  vantoro::core::ManualSleeper sleeper{clock};
  TFileDeviceClass deviceClass{dir.path()};

  std::unique_ptr<TDVBStream> MakeDevice() {
    TDeviceConfig entry;
    deviceClass.InitEntry(entry);
    TDVBHardware::TEnvironment env;
    env.clock = &clock.monotonic();
    env.sleeper = &sleeper;
    auto hw = deviceClass.CreateDevice(entry, env);
    return std::unique_ptr<TDVBStream>(static_cast<TDVBStream*>(hw.release()));
  }

  // Plays a file through the device and answers the simulated seconds it
  // took; counts the packets of PID 0x101.
  double Play(const Bytes& stream, const std::string& name, int32_t symbolrate, Counter& counter,
              uint8_t ownerKind = kOwnerUnspecified) {
    WriteText(dir.path() / name, std::string(stream.begin(), stream.end()));
    WriteText(dir.path() / kFileDeviceMapFile, "100;" + name + "\r\n");
    auto device = MakeDevice();
    EXPECT_TRUE(device->Open());
    device->AddPIDFilter(0x101, 0, &counter, 0);
    TDeviceOwner owner("test", ownerKind);
    if (ownerKind != kOwnerUnspecified) device->AttachOwner(&owner);
    TTuningRecord t;
    t.TunerType = 1;
    t.Frequency = 100;
    t.Symbolrate = symbolrate;
    const auto start = clock.monotonic().now();
    EXPECT_TRUE(device->SetTuner(t, true));
    EXPECT_TRUE(device->WaitUntilFinished(std::chrono::seconds(30)));
    if (ownerKind != kOwnerUnspecified) device->DetachOwner(&owner);
    return std::chrono::duration<double>(clock.monotonic().now() - start).count();
  }
};

TEST_F(FileDeviceTest, PacedByThePCR) {
  const struct {
    const char* name;
    uint64_t firstPCR;
    size_t stride;
    const char* file;
  } cases[] = {
      {"plain", 900000, 188, "a.ts"},
      {"PCR wraps after 4 s", kPCRWrap - 4 * 90000, 188, "b.ts"},
      {"192-byte packets", 900000, 192, "c.m2ts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Counter counter;
    const double seconds = Play(PacedStream(10, c.firstPCR, c.stride), c.file, 0, counter);
    EXPECT_NEAR(seconds, 10.0, 0.2);
    EXPECT_EQ(counter.packets, 251 * 3);
  }
}

TEST_F(FileDeviceTest, FastModeDoesNotWait) {
  Counter counter;
  EXPECT_EQ(Play(PacedStream(10, 900000), "fast.ts", 1, counter), 0.0);
  EXPECT_EQ(counter.packets, 251 * 3);
}

TEST_F(FileDeviceTest, TuneFailsWithoutAFile) {
  WriteText(dir.path() / kFileDeviceMapFile, "100;missing.ts\n");
  auto device = MakeDevice();
  ASSERT_TRUE(device->Open());
  TTuningRecord t;
  t.TunerType = 1;
  t.Frequency = 100;
  EXPECT_FALSE(device->SetTuner(t, true));  // the file is not there
  t.Frequency = 200;
  EXPECT_FALSE(device->SetTuner(t, true));  // no line for the frequency
}

TEST_F(FileDeviceTest, AMappingWrittenWhileTheDeviceIsOpenPlaysAtTheNextTune) {
  auto device = MakeDevice();
  ASSERT_TRUE(device->Open());
  Counter counter;
  device->AddPIDFilter(0x101, 0, &counter, 0);
  TTuningRecord t;
  t.TunerType = 1;
  t.Frequency = 7;
  t.Symbolrate = 1;  // fast
  EXPECT_FALSE(device->SetTuner(t, true));  // no mapping yet
  const Bytes stream = PacedStream(2, 900000);
  WriteText(dir.path() / "late.ts", std::string(stream.begin(), stream.end()));
  ASSERT_TRUE(WriteFileMappings(dir.path(), {{7, dir.path() / "late.ts"}}).ok());
  EXPECT_TRUE(device->SetTuner(t, true));
  EXPECT_TRUE(device->WaitUntilFinished(std::chrono::seconds(30)));
  EXPECT_EQ(counter.packets, 51 * 3);
}

// A tuned device collects the guide of its multiplex in the background.
TEST_F(FileDeviceTest, ATunedDeviceCollectsTheGuideOfItsMultiplex) {
  vantoro::core::ManualClock wall{std::chrono::system_clock::time_point{}};
  vantoro::epg::TEPGBuffer store{vantoro::epg::TEPGBufferPorts{&wall.wall(), nullptr, {}}};
  const std::string capture =
      vantoro::test::ReadText(std::filesystem::path(VANTORO_TEST_DATA_DIR) / "broadcast/test-030-eit.ts");
  WriteText(dir.path() / "guide.ts", capture);
  WriteText(dir.path() / kFileDeviceMapFile, "100;guide.ts\r\n");
  TDeviceConfig entry;
  deviceClass.InitEntry(entry);
  TDVBHardware::TEnvironment env;
  env.clock = &clock.monotonic();
  env.sleeper = &sleeper;
  env.guide = &store;
  auto device = deviceClass.CreateDevice(entry, env);
  ASSERT_TRUE(device->Open());
  TTuningRecord t;
  t.TunerType = 1;
  t.Frequency = 100;
  t.Symbolrate = 1;  // fast
  ASSERT_TRUE(device->SetTuner(t, false));
  ASSERT_TRUE(static_cast<TDVBStream&>(*device).WaitUntilFinished(std::chrono::seconds(30)));
  EXPECT_GT(store.EventCount(), 50u);

  // Told not to (a scan, a recording of another kind), it collects nothing.
  vantoro::epg::TEPGBuffer quiet{vantoro::epg::TEPGBufferPorts{&wall.wall(), nullptr, {}}};
  env.guide = &quiet;
  auto second = deviceClass.CreateDevice(entry, env);
  ASSERT_TRUE(second->Open());
  ASSERT_TRUE(second->SetTuner(t, true));
  ASSERT_TRUE(static_cast<TDVBStream&>(*second).WaitUntilFinished(std::chrono::seconds(30)));
  EXPECT_EQ(quiet.EventCount(), 0u);
}

TEST(FileMappingTest, ReadsTheMappingFile) {
  TempDir dir;
  WriteText(dir.path() / kFileDeviceMapFile,
            "100;news.ts\r\n"
            " 200 ; /srv/tv/film.m2ts \n"
            "bad line\n"
            "x;y.ts\n"
            "300;\n"
            "-1;neg.ts\n");
  const auto m = ReadFileMappings(dir.path());
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].frequency, 100u);
  EXPECT_EQ(m[0].path, dir.path() / "news.ts");
  EXPECT_EQ(m[1].frequency, 200u);
  EXPECT_EQ(m[1].path, "/srv/tv/film.m2ts");
  EXPECT_TRUE(ReadFileMappings(dir.path() / "none").empty());
}

TEST(PCRTimelineTest, RunsOnAcrossWrapsAndJumps) {
  TPCRTimeline t;
  auto ms = [](uint64_t pcr90k) { return pcr90k; };
  EXPECT_EQ(t.Next(ms(kPCRWrap - 90000), 0), static_cast<int64_t>((kPCRWrap - 90000) / 90));
  const int64_t beforeWrap = static_cast<int64_t>((kPCRWrap - 90000) / 90);
  // 1 s later, past the wrap.
  EXPECT_EQ(t.Next(ms(0), 0) - beforeWrap, 1000 - 0);
  EXPECT_EQ(t.Next(ms(90000), 0) - beforeWrap, 2000);
  // A jump of an hour: the timeline continues where it was.
  EXPECT_EQ(t.Next(ms(90000 + 3600 * 90000ull), 0) - beforeWrap, 2000);
  EXPECT_EQ(t.Next(ms(90000 + 3601 * 90000ull), 0) - beforeWrap, 3000);
}

}  // namespace

namespace {

// The sleeper is the device list's, shared with other devices, so closing
// cannot wake it; the reader must still end without waiting for the next
// PCR (here 3.9 s away, just inside the largest step that is waited for).
TEST(FileDeviceStop, ClosingDoesNotWaitForTheNextPCR) {
  TempDir dir;
  const Bytes full = PacedStream(4, 900000);
  Bytes sparse(full.begin(), full.begin() + 8 * 188);
  sparse.insert(sparse.end(), full.begin() + 97 * 4 * 188, full.begin() + 98 * 4 * 188);
  WriteText(dir.path() / "sparse.ts", std::string(sparse.begin(), sparse.end()));
  WriteText(dir.path() / kFileDeviceMapFile, "100;sparse.ts\r\n");
  TFileDeviceClass deviceClass{dir.path()};
  TDeviceConfig entry;
  deviceClass.InitEntry(entry);
  vantoro::core::SystemSleeper shared;
  TDVBHardware::TEnvironment env;
  env.sleeper = &shared;
  auto device = deviceClass.CreateDevice(entry, env);
  ASSERT_TRUE(device->Open());
  Counter counter;
  device->AddPIDFilter(0x101, 0, &counter, 0);
  TTuningRecord t;
  t.TunerType = entry.TunerType;
  t.Frequency = 100;
  ASSERT_TRUE(device->SetTuner(t, true));
  // Both groups before the long wait have arrived: the reader now waits.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (counter.packets < 6 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(counter.packets, 6);
  const auto start = std::chrono::steady_clock::now();
  device->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(counter.packets, 6);
}

}  // namespace

namespace {

// A channel a scan found carries its transponder's symbol rate: whoever
// watches or records it gets it at broadcast pace; a scan or a dump gets
// it at disk speed, and symbol rate 1 is read fast for anybody.
TEST_F(FileDeviceTest, WatchersAndRecordersGetBroadcastPaceWhateverTheSymbolRate) {
  const struct {
    const char* what;
    int32_t symbolrate;
    uint8_t owner;
    double seconds;
  } cases[] = {
      {"viewer of a scanned channel", 22000, kOwnerLive, 10.0},
      {"preview of a scanned channel", 27500, kOwnerPreview, 10.0},
      {"timer on a scanned channel", 22000, kOwnerRecording, 10.0},
      {"scan", 22000, kOwnerScanner, 0.0},
      {"recording asked to be fast", kFastSymbolRate, kOwnerRecording, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Counter counter;
    EXPECT_NEAR(Play(PacedStream(10, 900000), "owned.ts", c.symbolrate, counter, c.owner), c.seconds, 0.2);
    EXPECT_EQ(counter.packets, 251 * 3);
  }
}

}  // namespace
