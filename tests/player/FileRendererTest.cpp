// The general media player on files ffmpeg makes here: playing to the end,
// audio track changes, seeking, pausing, shortcuts and files it cannot
// play. Pictures go to a presenter that records them; sound goes to SDL's
// disk driver, whose file the track test reads back.

#include "player/FileRenderer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/MessagePort.h"
#include "media/Presenter.h"
#include "PlayerTestSupport.h"
#include "support/TempDir.h"

using namespace vantoro;
using namespace vantoro::player;
using namespace std::chrono_literals;
using namespace vantoro::player::test;
using vantoro::test::TempDir;

namespace {

// How the 16-bit samples in SDL's disk file pair up: among neighbouring
// pairs that are not both silent, the share that are equal. A stereo track
// with the same tone on both sides gives 1, a mono tone nearly 0.
struct TPairing {
  // pairs counts the four-byte groups that are not both zero; equalShare stays 0 when there are
  // none, so an empty or all-silent file never passes the stereo check.
  size_t pairs = 0;
  double equalShare = 0;
};
TPairing PairingOf(const std::filesystem::path& file) {
  const std::string bytes = vantoro::test::ReadText(file);
  TPairing result;
  size_t equal = 0;
  // Steps four bytes at a time and reads two 16-bit samples in host byte order; a trailing partial
  // group is left out, so 10 bytes give two pairs.
  for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    int16_t left = 0;
    int16_t right = 0;
    std::memcpy(&left, bytes.data() + at, 2);
    std::memcpy(&right, bytes.data() + at + 2, 2);
    // Silence is skipped because both sides of a silent pair are equal, and counting them would
    // lift the share even for a mono track.
    if (left == 0 && right == 0) continue;
    ++result.pairs;
    if (left == right) ++equal;
  }
  // Guards the division when every pair was silent.
  if (result.pairs > 0) result.equalShare = static_cast<double>(equal) / static_cast<double>(result.pairs);
  return result;
}

class Files {
 public:
  // Makes every input once in a temporary folder; a failing ffmpeg run marks the test failed, but
  // the constructor still goes on to the next file.
  Files() {
    const auto& d = dir.path();
    // A 2 s, 320x240 picture at 25 per second with an AAC tone; "-g 25" puts a key picture every
    // 25 frames, once a second.
    FFmpeg({"-f", "lavfi", "-i", Picture(2), "-f", "lavfi", "-i", Tone(440, 2), "-c:v", "libx264", "-preset",
            "ultrafast", "-g", "25", "-c:a", "aac", (d / "movie.mp4").string()});
    FFmpeg({"-f", "lavfi", "-i", Tone(440, 2), "-c:a", "pcm_s16le", (d / "tone.wav").string()});
    // The same kind of file at 6 s, long enough for the seek, pause and stop tests to land in the
    // middle.
    FFmpeg({"-f", "lavfi", "-i", Picture(6), "-f", "lavfi", "-i", Tone(440, 6), "-c:v", "libx264", "-preset",
            "ultrafast", "-g", "25", "-c:a", "aac", (d / "long.mp4").string()});
    // Two lossless tracks, so the decoded samples show which one plays:
    // a mono tone first, then a stereo one with both sides alike.
    FFmpeg({"-f", "lavfi", "-i", Picture(3), "-f", "lavfi", "-i", Tone(440, 3), "-f", "lavfi", "-i", Tone(1000, 3),
            "-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "flac",
            "-sample_fmt", "s16", "-ac:a:0", "1", "-ac:a:1", "2", "-metadata:s:a:0", "title=Mono tone",
            "-metadata:s:a:1", "title=Stereo tone", (d / "tracks.mkv").string()});
    // The shortcut holds the absolute path of movie.mp4 with CRLF line ends; empty.murl has the
    // section but no URL line and is one of the unplayable inputs.
    vantoro::test::WriteText(d / "movie.murl", "[InternetShortcut]\r\nURL=" + (d / "movie.mp4").string() + "\r\n");
    vantoro::test::WriteText(d / "empty.murl", "[InternetShortcut]\r\n");
    std::string garbage;
    // 200 numbered text lines make several kilobytes that are plainly not media.
    for (int i = 0; i < 200; ++i) garbage += "this is no media file at all " + std::to_string(i) + "\n";
    vantoro::test::WriteText(d / "garbage.mp4", garbage);
  }
  TempDir dir;
};

class FileRendererTest : public ::testing::Test {
 protected:
  // The driver is set before any player opens sound, so all output goes to a file; the guard keeps
  // the shared files from being rebuilt while they exist.
  static void SetUpTestSuite() {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    if (!files) files = new Files();
  }
  static void TearDownTestSuite() {
    delete files;
    files = nullptr;
  }

  // Each test writes to its own work folder, so the track test reads back only what its own player
  // wrote.
  void SetUp() override { setenv("SDL_DISKAUDIOFILE", Sound().c_str(), 1); }

  std::filesystem::path Sound() const { return work.path() / "sound.raw"; }
  static std::filesystem::path FileOf(const std::string& name) { return files->dir.path() / name; }

  // Every renderer posts its notices to the fixture's port and its pictures to the fixture's
  // presenter. Names resolve in the shared folder, so "missing.mkv" is a path that does not exist.
  std::unique_ptr<TFileRenderer> Open(const std::string& name) {
    TPlayerEnvironment env;
    env.owner = &port;
    env.presenter = &presenter;
    return std::make_unique<TFileRenderer>(env, FileOf(name).string());
  }

  // Waits for the end-of-playback notice, skipping state notices.
  bool WaitForComplete() {
    // Each take waits up to 30 s. The loop gives false on a timeout, and true only when the graph
    // event carries kGraphEventData; all other messages are dropped.
    for (;;) {
      const auto m = port.take(30s);
      if (!m) return false;
      if (m->msg == kMsgGraphEvent) return m->lParam == kGraphEventData;
    }
  }

  // Created and deleted by the suite hooks; shared by every test in the suite.
  static Files* files;
  core::QueueMessagePort port;
  RecordingPresenter presenter;
  TempDir work;
};

Files* FileRendererTest::files = nullptr;

struct PlayCase {
  const char* file;
  bool video;
};
// Names each case by its file in gtest output.
void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.file; }

class PlaysToTheEnd : public FileRendererTest, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(PlaysToTheEnd, ShowsAndSoundsEverythingThenReportsCompletion) {
  const PlayCase c = GetParam();
  auto player = Open(c.file);
  ASSERT_TRUE(player->HasGraph()) << player->Error();
  EXPECT_EQ(player->Kind(), TPlayerKind::Media);
  EXPECT_EQ(player->HasVideo(), c.video);
  EXPECT_TRUE(player->Seekable());
  EXPECT_NEAR(player->Duration(), 2.0, 0.3);
  EXPECT_EQ(player->AudioCount(), 1);
  EXPECT_EQ(player->CurrentAudio(), 0);
  EXPECT_EQ(player->SubtitleCount(), 0);
  EXPECT_EQ(player->PacketHandler(), nullptr);
  // Info is read before Run, so it comes from opening the file.
  const ts::TMpgInfo info = player->Info();
  if (c.video) {
    EXPECT_EQ(info.Width, 320u);
    // 320x240 is the size Picture() makes by default.
    EXPECT_EQ(info.AspectCode, static_cast<ts::TAspectCode>(ClassifyAspectByRange(320, 240)));
  }
  EXPECT_EQ(info.SampleRate, 48000u);

  player->Run();
  EXPECT_EQ(player->State(), kStateRunning);
  ASSERT_TRUE(WaitForComplete());
  EXPECT_TRUE(player->TakeCompleted());
  // Completion is reported once, so the second take gives false.
  EXPECT_FALSE(player->TakeCompleted());
  // The audio-only file shows no pictures.
  EXPECT_EQ(presenter.Count() > 0, c.video);
  const media::TPlaybackCounters counters = player->Counters();
  EXPECT_TRUE(counters.sound) << counters.soundError;
  EXPECT_GT(counters.audioFrames, 0u);
  EXPECT_NEAR(player->Position(), 2.0, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Files, PlaysToTheEnd,
                         ::testing::Values(PlayCase{"movie.mp4", true}, PlayCase{"tone.wav", false},
                                           PlayCase{"movie.murl", true}),
                         [](const auto& info) {
                           // Test names allow only letters, digits and underscores, so "movie.mp4"
                           // becomes "movie_mp4".
                           std::string name = info.param.file;
                           for (char& ch : name)
                             if (ch == '.') ch = '_';
                           return name;
                         });

TEST_F(FileRendererTest, UnplayableInputsGiveNoGraphAndSayWhy) {
  // There are three ways to fail: content that is not media, a path that does not exist, and a
  // shortcut without a URL.
  for (const char* name : {"garbage.mp4", "missing.mkv", "empty.murl"}) {
    SCOPED_TRACE(name);
    auto player = Open(name);
    EXPECT_FALSE(player->HasGraph());
    EXPECT_FALSE(player->Error().empty());
    // Run without a graph leaves the player stopped and decodes nothing.
    player->Run();
    EXPECT_EQ(player->State(), kStateStopped);
    EXPECT_EQ(player->Counters().audioFrames, 0u);
  }
}

TEST_F(FileRendererTest, ListsTracksAndSwitchesTheDecodedOneWhilePlaying) {
  auto player = Open("tracks.mkv");
  ASSERT_TRUE(player->HasGraph()) << player->Error();
  ASSERT_EQ(player->AudioCount(), 2);
  EXPECT_EQ(player->AudioName(0), "Mono tone");
  EXPECT_EQ(player->AudioName(1), "Stereo tone");
  // An index past the last track gives an empty name.
  EXPECT_EQ(player->AudioName(2), "");
  EXPECT_EQ(player->CurrentAudio(), 0);
  // The mono track comes first, so Info reports one channel before any switch.
  EXPECT_EQ(player->Info().Channels, 1);

  player->Run();
  // More than 4000 sounding pairs show that the first track really plays before its share is
  // judged. A mono tone gives a share under 0.1.
  ASSERT_TRUE(WaitUntil([&] { return PairingOf(Sound()).pairs > 4000; }));
  EXPECT_LT(PairingOf(Sound()).equalShare, 0.1);

  // The track is switched while running, and the state must stay running.
  player->SelectAudio(1);
  EXPECT_EQ(player->CurrentAudio(), 1);
  EXPECT_EQ(player->State(), kStateRunning);
  EXPECT_EQ(player->Info().Channels, 2);
  // The sound device reopens for the stereo track, starting its file anew.
  ASSERT_TRUE(WaitUntil([&] {
    const TPairing p = PairingOf(Sound());
    return p.pairs > 4000 && p.equalShare > 0.99;
  })) << "equal share " << PairingOf(Sound()).equalShare;
  // Playback still reaches its end after the switch.
  ASSERT_TRUE(WaitForComplete());
}

TEST_F(FileRendererTest, SeekingToTheMiddleLandsThere) {
  auto player = Open("long.mp4");
  ASSERT_TRUE(player->HasGraph()) << player->Error();
  EXPECT_NEAR(player->Duration(), 6.0, 0.3);
  player->Run();
  // Waiting for one picture makes sure playback has started before the seek.
  ASSERT_TRUE(presenter.WaitFor(1));
  const size_t before = presenter.Count();
  player->SetPosition(3.0);
  EXPECT_EQ(player->State(), kStateRunning);
  ASSERT_TRUE(presenter.WaitFor(before + 6));
  // One picture due before the seek may still have gone out meanwhile.
  for (size_t i = before + 1; i < before + 6; ++i) EXPECT_NEAR(presenter.SecondsAt(i), 3.0, 1.0) << i;
  double length = 0;
  double position = 0;
  // Times fills length and position in one call. The position is read a few pictures past the seek
  // point, hence 3.5 with a wide margin.
  player->Times(length, position);
  EXPECT_NEAR(position, 3.5, 1.0);
  EXPECT_NEAR(length, 6.0, 0.3);
}

TEST_F(FileRendererTest, RunAfterPauseContinuesWhereItPaused) {
  auto player = Open("long.mp4");
  ASSERT_TRUE(player->HasGraph()) << player->Error();
  player->Run();
  ASSERT_TRUE(presenter.WaitFor(10));
  player->Pause();
  EXPECT_EQ(player->State(), kStatePaused);
  const size_t paused = presenter.Count();
  // This is the time of the last picture shown before the pause.
  const double pausedAt = presenter.SecondsAt(paused - 1);
  player->Run();
  ASSERT_TRUE(presenter.WaitFor(paused + 5));
  // The next five pictures must follow the paused one within a second: no return to the start and
  // no skip ahead.
  for (size_t i = paused; i < paused + 5; ++i) {
    EXPECT_GT(presenter.SecondsAt(i), pausedAt) << i;
    EXPECT_LT(presenter.SecondsAt(i), pausedAt + 1.0) << i;
  }
}

TEST_F(FileRendererTest, RunAfterStopStartsOver) {
  auto player = Open("long.mp4");
  ASSERT_TRUE(player->HasGraph()) << player->Error();
  player->Run();
  ASSERT_TRUE(presenter.WaitFor(1));
  player->SetPosition(4.0);
  // The player waits until the position is past 4.0, so the reset to 0 by Stop is seen.
  ASSERT_TRUE(WaitUntil([&] { return player->Position() > 4.0; }));
  player->Stop();
  EXPECT_EQ(player->State(), kStateStopped);
  EXPECT_EQ(player->Position(), 0.0);
  const size_t stopped = presenter.Count();
  player->Run();
  ASSERT_TRUE(presenter.WaitFor(stopped + 3));
  // A picture due as it stopped may still have gone out.
  EXPECT_LT(presenter.SecondsAt(stopped + 2), 1.0);
}

TEST_F(FileRendererTest, PausedFromStoppedFillsTheOutputAndCloses) {
  auto player = Open("long.mp4");
  ASSERT_TRUE(player->HasGraph()) << player->Error();
  // Pause is called straight from stopped, without Run.
  player->Pause();
  EXPECT_EQ(player->State(), kStatePaused);
  // The source decodes ahead into the paused output until it waits for room.
  ASSERT_TRUE(WaitUntil([&] { return player->Counters().audioFrames > 10; }));
  // Nothing is shown while paused, although audio frames are decoded.
  EXPECT_EQ(presenter.Count(), 0u);
  // Going away while the source waits for room must not hang.
  player.reset();
}

}  // namespace
