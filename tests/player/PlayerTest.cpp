// The players end to end: live playback from the file device, audio track
// changes, timeshift, and file playback with seeking, on streams ffmpeg
// makes here. Pictures go to a presenter that records them; sound goes to
// SDL's disk driver.

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "core/MessagePort.h"
#include "hardware/FileDevice.h"
#include "media/Presenter.h"
#include "player/DVBSourceRenderer.h"
#include "player/DVBFileRenderer.h"
#include "PlayerTestSupport.h"
#include "support/TempDir.h"
#include "ts/MediaFile.h"
#include "ts/PacketFields.h"
#include "ts/TSPacket.h"

using namespace vantoro;
using namespace vantoro::player;
using namespace std::chrono_literals;
using namespace vantoro::player::test;
using vantoro::test::TempDir;

namespace {

class Streams {
 public:
  Streams() {
    const auto& d = dir.path();
    // Live: H.264 with a short GOP, English MP2 stereo and German AC-3 mono.
    FFmpeg({"-f", "lavfi", "-i", Picture(14), "-f", "lavfi", "-i", Tone(440, 14), "-f", "lavfi", "-i",
            Tone(660, 14), "-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:v", "libx264", "-preset", "ultrafast",
            "-g", "10", "-c:a:0", "mp2", "-ac:a:0", "2", "-c:a:1", "ac3", "-ac:a:1", "1",
            "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=deu", "-mpegts_service_id", "7",
            (d / "live.ts").string()});
    FFmpeg({"-f", "lavfi", "-i", Picture(8), "-f", "lavfi", "-i", Tone(440, 8), "-c:v", "libx264", "-preset",
            "ultrafast", "-g", "25", "-b:v", "600k", "-c:a", "mp2", (d / "movie.ts").string()});
    FFmpeg({"-f", "lavfi", "-i", Picture(2), "-f", "lavfi", "-i", Tone(440, 2), "-c:v", "mpeg2video", "-c:a",
            "mp2", "-f", "vob", (d / "movie.mpg").string()});
    FFmpeg({"-f", "lavfi", "-i", Picture(2), "-f", "lavfi", "-i", Tone(440, 2), "-c:v", "libx264", "-preset",
            "ultrafast", "-c:a", "ac3", (d / "short.ts").string()});
    // What HD broadcasts and camcorders send: stereo AAC in LATM, DTS, and
    // 192-byte packets.
    FFmpeg({"-f", "lavfi", "-i", Picture(2), "-f", "lavfi", "-i", Tone(440, 2), "-c:v", "libx264", "-preset",
            "ultrafast", "-c:a", "aac", "-ac", "2", "-mpegts_flags", "latm", (d / "latm.ts").string()});
    FFmpeg({"-f", "lavfi", "-i", Picture(2), "-f", "lavfi", "-i", Tone(440, 2), "-c:v", "libx264", "-preset",
            "ultrafast", "-c:a", "dca", "-strict", "-2", "-ac", "2", (d / "dts.ts").string()});
    FFmpeg({"-f", "lavfi", "-i", Picture(2), "-f", "lavfi", "-i", Tone(440, 2), "-c:v", "libx264", "-preset",
            "ultrafast", "-c:a", "ac3", "-mpegts_m2ts_mode", "1", (d / "clip.m2ts").string()});
    FFmpeg({"-f", "lavfi", "-i", Tone(440, 2), "-c:a", "mp2", (d / "tone.mp2").string()});
    FFmpeg({"-f", "lavfi", "-i", Tone(440, 2), "-c:a", "ac3", (d / "tone.ac3").string()});
    FFmpeg({"-f", "lavfi", "-i", Tone(440, 2), "-c:a", "aac", "-f", "adts", (d / "tone.aac").string()});
  }
  TempDir dir;
};

Streams* gStreams = nullptr;

class PlayerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    if (!gStreams) gStreams = new Streams();
  }

  void SetUp() override { setenv("SDL_DISKAUDIOFILE", (work.path() / "sound.raw").c_str(), 1); }

  const std::filesystem::path& Folder() const { return gStreams->dir.path(); }

  TPlayerEnvironment Environment(RecordingPresenter& presenter) {
    TPlayerEnvironment env;
    env.owner = &port;
    env.presenter = &presenter;
    env.timeshiftFolder = work.path() / "shift";
    return env;
  }

  // The stream's tuning record, as a scan would have found it.
  channels::TTuningRecord RecordOf(const std::filesystem::path& file) {
    auto reader = ts::AnalyseMediaFile(file, ts::kFileKindTS);
    EXPECT_TRUE(reader && reader->ServiceCount() > 0);
    channels::TTuningRecord r = ts::ServiceToTuningRecord(reader->Services().front());
    r.Frequency = 1000;
    return r;
  }

  core::QueueMessagePort port;
  TempDir work;
};

// A file device tuned to the live stream, with the player's handler on its
// PIDs the way the main window registers it.
class LiveTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    std::ofstream(work.path() / hardware::kFileDeviceMapFile) << "1000;" << (Folder() / "live.ts").string() << "\r\n";
    hardware::TFileDeviceClass deviceClass(work.path());
    hardware::TDeviceConfig entry;
    deviceClass.InitEntry(entry);
    device = deviceClass.CreateDevice(entry, {});
    ASSERT_TRUE(device->Open());
    record = RecordOf(Folder() / "live.ts");
    record.TunerType = entry.TunerType;
  }

  void TearDown() override {
    if (player) device->DelPIDFilter(8191, player->PacketHandler(), 0);
    player.reset();
    device->Close();
  }

  // Tunes and starts playing, as a channel switch does: the player tunes
  // once its filters are in.
  void Switch() {
    TDeviceHooks hooks;
    hooks.tune = [this] { return tuned = device->SetTuner(record, true); };
    hooks.registerPIDs = [this](TDVBSourceRenderer& r) {
      device->BeginUpdate();
      for (uint16_t pid : r.PIDs()) device->AddPIDFilter(pid, 0, r.PacketHandler(), 0);
      device->EndUpdate();
    };
    hooks.removePID = [this](uint16_t pid) { device->DelPIDFilter(pid, player->PacketHandler(), 0); };
    player = std::make_unique<TDVBSourceRenderer>(Environment(presenter), record, hooks);
    ASSERT_TRUE(tuned);
    ASSERT_TRUE(player->HasGraph());
    player->Run();
  }

  std::unique_ptr<hardware::TDVBHardware> device;
  channels::TTuningRecord record;
  bool tuned = false;
  RecordingPresenter presenter;
  std::unique_ptr<TDVBSourceRenderer> player;
};

TEST_F(LiveTest, ShowsPicturesAndPlaysSound) {
  const auto start = std::chrono::steady_clock::now();
  Switch();
  ASSERT_TRUE(presenter.WaitFor(1));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(presenter.First() - start).count();
  std::printf("channel switch to the first picture: %lld ms\n", static_cast<long long>(ms));
  RecordProperty("switch_ms", static_cast<int>(ms));
  ASSERT_TRUE(presenter.WaitFor(25));
  EXPECT_GT(presenter.Last(), presenter.At(0));  // moving pictures
  ASSERT_TRUE(WaitUntil([&] { return player->Counters().audioFrames > 20; }));
  EXPECT_TRUE(player->Counters().sound) << player->Counters().soundError;
  // What SDL's disk driver wrote is sound, not silence. It writes silence
  // while the sound is held back for the latency (350 ms, 67,200 bytes at
  // 48 kHz stereo), so the file is read past that.
  constexpr size_t kSoundBytes = 196608;
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::file_size(work.path() / "sound.raw") > kSoundBytes; }));
  std::ifstream in(work.path() / "sound.raw", std::ios::binary);
  std::vector<char> bytes(kSoundBytes);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(std::any_of(bytes.begin(), bytes.end(), [](char b) { return b != 0; }));
  EXPECT_EQ(player->State(), kStateRunning);
  const media::TSourceStats stats = player->Statistics();
  EXPECT_EQ(stats.videoPID, record.VPID);
  EXPECT_EQ(stats.audioPID, record.APID);
}

// The PTS of the first video PES packet of a transport stream.
int64_t FirstVideoPTS(const std::filesystem::path& file, uint16_t videoPID) {
  std::ifstream in(file, std::ios::binary);
  uint8_t p[ts::kTSPacketSize];
  while (in.read(reinterpret_cast<char*>(p), sizeof p)) {
    const ts::TTSPacket packet(p);
    if (packet.PID() != videoPID || !packet.BeginsPES()) continue;
    const auto pes = packet.Payload();
    if (pes.size() >= 14 && (pes[7] & 0x80)) return ts::ReadTimestamp(pes.data() + 9);
  }
  return -1;
}

// The device sends the beginning of the stream at once when it is tuned;
// the player's filters are in by then, so its first picture, the stream's
// only key picture for a while, is the first one shown.
TEST_F(LiveTest, TheFirstPictureShownIsTheStreamsFirstAndTheStagesComeInTheirOrder) {
  Switch();
  ASSERT_TRUE(presenter.WaitFor(1));
  EXPECT_EQ(presenter.At(0), FirstVideoPTS(Folder() / "live.ts", record.VPID));
  using media::TStartupStage;
  ASSERT_TRUE(WaitUntil([&] { return player->Startup().At(TStartupStage::FirstSound).has_value(); }));
  // The device delivers from within the tune, so the tune's own end is not
  // in this order.
  EXPECT_TRUE(player->Startup().At(TStartupStage::Tuned));
  const TStartupStage order[] = {TStartupStage::KeyPicture,   TStartupStage::Detected,    TStartupStage::Running,
                                 TStartupStage::DecoderOpen,  TStartupStage::FirstDecoded, TStartupStage::FirstShown,
                                 TStartupStage::FirstSound};
  for (size_t i = 0; i < std::size(order); ++i) {
    SCOPED_TRACE(media::StartupStageName(order[i]));
    ASSERT_TRUE(player->Startup().At(order[i]));
    std::printf("%s: %.1f ms\n", std::string(media::StartupStageName(order[i])).c_str(),
                std::chrono::duration<double, std::milli>(*player->Startup().At(order[i])).count());
    if (i > 0) {
      EXPECT_LE(*player->Startup().At(order[i - 1]), *player->Startup().At(order[i]));
    }
  }
  EXPECT_TRUE(player->Startup().At(TStartupStage::PMT));
}

TEST_F(LiveTest, TheFirstPMTListsTheAudioTracksAndIsAnnouncedOnce) {
  Switch();
  ASSERT_TRUE(WaitUntil([&] { return player->AudioCount() == 2; }));
  EXPECT_EQ(player->AudioName(0), "eng");
  EXPECT_EQ(player->AudioName(1), "deu");
  EXPECT_EQ(player->CurrentAudio(), 0);
  ASSERT_TRUE(presenter.WaitFor(30));  // more PMTs have come by now
  int announcements = 0;
  port.drain([&](const core::Message& m) {
    if (m.msg == kMsgPlayer && m.wParam == kMsgPlayerPMTPID) ++announcements;
  });
  EXPECT_EQ(announcements, 1);
}

TEST_F(LiveTest, ChoosingAnotherTrackDecodesThatStream) {
  Switch();
  ASSERT_TRUE(WaitUntil([&] { return player->AudioCount() == 2 && player->Counters().audioFrames > 5; }));
  const std::vector<TAudioTrack> tracks = player->AudioTracks();
  player->SelectAudio(1);
  EXPECT_EQ(player->CurrentAudio(), 1);
  EXPECT_EQ(player->TuningRecord().APID, tracks[1].pid);
  const uint64_t before = player->Counters().audioFrames;
  ASSERT_TRUE(WaitUntil([&] { return player->Counters().audioFrames > before + 10; }));
  const media::TSourceStats stats = player->Statistics();
  EXPECT_EQ(stats.audioPID, tracks[1].pid);
  EXPECT_EQ(stats.audioFormat.FormatCode, ts::kFormatAC3Audio);
  EXPECT_EQ(stats.audioFormat.Channels, 1);
  EXPECT_EQ(player->State(), kStateRunning);
}

TEST_F(LiveTest, PauseRecordsIntoTheTimeshiftFileAndResumesWhereItStopped) {
  Switch();
  ASSERT_TRUE(presenter.WaitFor(20));
  player->Pause();
  ASSERT_TRUE(player->TimeshiftEnabled()) << player->TimeshiftError();
  const std::filesystem::path file = player->TimeshiftPath();
  EXPECT_EQ(file.filename(), "Timeshift.ts");
  const int64_t pausedAt = presenter.Last();
  const size_t shown = presenter.Count();
  // Live TV goes on into the file while the picture stands.
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::file_size(file) > 200000; }));
  EXPECT_LE(presenter.Count(), shown + 2);
  player->Run();
  ASSERT_TRUE(presenter.WaitFor(shown + 5));
  const int64_t resumedAt = presenter.At(shown + 4);
  // The pictures after the pause carry on from where it stopped, not from
  // live, which is 3 s on by now (the file is written in 512 KiB blocks, 3 s
  // of this stream): allowed are the pictures on their way to the screen at
  // the pause and those up to the next key picture.
  EXPECT_GT(resumedAt, pausedAt - 90000 / 2);
  EXPECT_LT(resumedAt, pausedAt + 2 * 90000);
  EXPECT_TRUE(player->PlayingFromFile());

  // The end of the window is live again.
  player->SetPosition(1.0);
  EXPECT_FALSE(player->PlayingFromFile());
  EXPECT_EQ(player->Position(), 1.0);
  const size_t live = presenter.Count();
  ASSERT_TRUE(presenter.WaitFor(live + 10));

  player->SetTimeshift(false);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(player->TimeshiftEnabled());
}

// --- Files ---

class FilePlayerTest : public PlayerTest {};

TEST_F(FilePlayerTest, PlaysEachKindToItsEnd) {
  const struct {
    const char* file;
    bool video;
  } cases[] = {{"short.ts", true},
               {"latm.ts", true},
               {"dts.ts", true},
               {"clip.m2ts", true},
               {"movie.mpg", true},
               {"tone.mp2", false},
               {"tone.ac3", false},
               {"tone.aac", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    RecordingPresenter presenter;
    TDVBFileRenderer player(Environment(presenter), Folder() / c.file);
    ASSERT_TRUE(player.HasGraph()) << player.Error();
    EXPECT_EQ(player.HasVideo(), c.video);
    player.Run();
    std::optional<core::Message> m;
    do m = port.take(30s);
    while (m && m->msg != kMsgGraphEvent);
    ASSERT_TRUE(m) << "no end of playback";
    EXPECT_TRUE(player.TakeCompleted());
    EXPECT_GT(player.Counters().audioFrames, 0u) << player.Counters().soundError;
    if (c.video) {
      // The last picture of the file was shown: 2 s at 25 per second.
      EXPECT_GE(presenter.Count(), 45u);
      EXPECT_NEAR(static_cast<double>(presenter.Last() - presenter.At(0)) / 90000.0, 1.96, 0.1);
    }
  }
}

TEST_F(FilePlayerTest, SeekingToTheMiddleLandsWithinASecond) {
  RecordingPresenter presenter;
  TDVBFileRenderer player(Environment(presenter), Folder() / "movie.ts");
  ASSERT_TRUE(player.HasGraph()) << player.Error();
  EXPECT_NEAR(player.Duration(), 8.0, 0.5);
  EXPECT_EQ(player.AudioCount(), 1);
  player.Run();
  ASSERT_TRUE(presenter.WaitFor(3));
  const int64_t start = presenter.At(0);
  player.SetPosition(4.0);
  const size_t before = presenter.Count();
  ASSERT_TRUE(presenter.WaitFor(before + 3));
  const double landed = static_cast<double>(presenter.At(before + 2) - start) / 90000.0;
  EXPECT_NEAR(landed, 4.0, 1.0);
  EXPECT_NEAR(player.Position(), 4.0, 1.0);
  player.Stop();
  EXPECT_EQ(player.State(), kStateStopped);
  EXPECT_EQ(player.Position(), 0.0);
}

TEST_F(FilePlayerTest, AFileThatIsNoStreamHasNoGraph) {
  RecordingPresenter presenter;
  std::ofstream(work.path() / "noise.ts") << std::string(5000, 'x');
  TDVBFileRenderer player(Environment(presenter), work.path() / "noise.ts");
  EXPECT_FALSE(player.HasGraph());
  EXPECT_FALSE(player.Error().empty());
  player.Run();  // without a graph nothing happens
  EXPECT_EQ(player.State(), kStateStopped);
}

}  // namespace
