/*
 * Tests TFormatSource, which opens a media file or address, lists its video and audio streams and,
 * between Start and Stop, decodes on its own thread into an IFrameSink. Test files are made once
 * per process by ffmpeg from the recipes and kept in one shared temporary directory.
 * TRecordingSink records what arrives and can hold or refuse the decoding thread, so seeks, track
 * switches and stops land at a known frame. Times are 90 kHz stamps read relative to StartPts.
 * Further tests cover stream names, format info, frame-rate and aspect snapping, shortcut files,
 * damaged input and cancelling an open stuck on the network.
 */
#include "media/FormatSource.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/Subprocess.h"
#include "support/TempDir.h"

extern "C" {
#include <libavutil/frame.h>
}

// Media files made by the ffmpeg program at test time (a few seconds of
// test pattern and tones at 160x120), played through TFormatSource into a
// sink that records what arrives.

namespace vantoro::media {
namespace {

namespace fs = std::filesystem;
using vantoro::test::RunProgram;
using vantoro::test::TempDir;
using vantoro::test::WriteText;

// Upper bound on every wait in the sink, so a source that hangs fails the test instead of blocking
// it.
constexpr auto kDeadline = std::chrono::seconds(60);

// Records the frames handed in. It can hold the decoding thread inside a
// call (pauseAt) or refuse frames from some video frame on (refuseFrom), as
// an output that is full or stopping does.
class TRecordingSink final : public IFrameSink {
 public:
  // What the tests check of a frame: its time, the channel count for audio and the width for
  // video.
  struct TFrame {
    int64_t pts = 0;
    int channels = 0;
    int width = 0;
  };

  bool VideoFrame(const AVFrame* frame, int64_t pts) override { return Take(true, frame, pts); }
  bool AudioFrame(const AVFrame* frame, int64_t pts) override { return Take(false, frame, pts); }
  // Counts ends per kind; a stream played through should end exactly once.
  void EndOfStream(bool video) override {
    std::lock_guard lock(mutex_);
    ++(video ? videoEnds_ : audioEnds_);
    changed_.notify_all();
  }

  // Holds the call of the n-th (0-based) video or audio frame until Release.
  void PauseAt(bool video, size_t n) {
    std::lock_guard lock(mutex_);
    pauseVideo_ = video;
    pauseAt_ = static_cast<int>(n);
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Refuses every frame once n video frames were taken, until Allow.
  void RefuseFrom(size_t n) {
    std::lock_guard lock(mutex_);
    refuseFrom_ = static_cast<int>(n);
  }
  void Allow() {
    std::lock_guard lock(mutex_);
    refuseFrom_ = -1;
    refusing_ = false;
  }

  // Each wait returns false if kDeadline passes first.
  bool WaitPaused() { return WaitFor([this] { return paused_; }); }
  bool WaitRefusing() { return WaitFor([this] { return refusing_; }); }
  bool WaitEnds(bool video, bool audio) {
    return WaitFor([&] { return (!video || videoEnds_ > 0) && (!audio || audioEnds_ > 0); });
  }

  // Copies under the lock, since the decoding thread may still be appending.
  std::vector<TFrame> Video() const {
    std::lock_guard lock(mutex_);
    return video_;
  }
  std::vector<TFrame> Audio() const {
    std::lock_guard lock(mutex_);
    return audio_;
  }
  int VideoEnds() const {
    std::lock_guard lock(mutex_);
    return videoEnds_;
  }
  int AudioEnds() const {
    std::lock_guard lock(mutex_);
    return audioEnds_;
  }

 private:
  // Refusal is checked first and counts only video frames, so once n video frames were taken audio
  // frames are refused as well; a refused frame is not recorded.
  bool Take(bool video, const AVFrame* frame, int64_t pts) {
    std::unique_lock lock(mutex_);
    if (refuseFrom_ >= 0 && static_cast<int>(video_.size()) >= refuseFrom_) {
      refusing_ = true;
      changed_.notify_all();
      return false;
    }
    auto& list = video ? video_ : audio_;
    list.push_back({pts, frame->ch_layout.nb_channels, frame->width});
    // Pauses when this kind's list reaches n+1 entries, which happens once. wait_for drops the
    // mutex while waiting, so the test thread can read the lists and call Release while the
    // decoding thread stays inside VideoFrame or AudioFrame.
    if (pauseAt_ >= 0 && video == pauseVideo_ && static_cast<int>(list.size()) == pauseAt_ + 1) {
      paused_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, kDeadline, [this] { return released_; });
    }
    return true;
  }

  bool WaitFor(const std::function<bool()>& ready) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, ready);
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<TFrame> video_;
  std::vector<TFrame> audio_;
  int videoEnds_ = 0;
  int audioEnds_ = 0;
  bool pauseVideo_ = true;
  // pauseAt_ and refuseFrom_ are -1 while off; released_ stays true after Release.
  int pauseAt_ = -1;
  bool paused_ = false;
  bool released_ = false;
  int refuseFrom_ = -1;
  bool refusing_ = false;
};

// ffmpeg arguments for each file the tests use; made on first use.
const std::map<std::string, std::vector<std::string>>& Recipes() {
  // tracks.mkv names its first audio track by title and its second by language only; rate30 and
  // rate2997 give AVI files at 30 and 30000/1001 fps; interlaced.mkv carries top-field-first
  // MPEG-2.
  static const std::map<std::string, std::vector<std::string>> recipes = {
      {"av.mp4",
       {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3", "-f", "lavfi", "-i",
        "sine=frequency=440:sample_rate=44100:duration=3", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25",
        "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k", "-movflags", "+faststart"}},
      // Three audio tracks told apart by their channel counts: 1, 2 and 6.
      {"tracks.mkv",
       {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3", "-f", "lavfi", "-i",
        "sine=frequency=440:duration=3", "-f", "lavfi", "-i", "sine=frequency=1000:duration=3", "-f", "lavfi",
        "-i", "sine=frequency=2000:duration=3", "-map", "0:v", "-map", "1:a", "-map", "2:a", "-map", "3:a", "-c:v",
        "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac:a:0", "1",
        "-ac:a:1", "2", "-ac:a:2", "6", "-metadata:s:a:0", "title=Director", "-metadata:s:a:1", "language=deu"}},
      {"vp9.webm",
       {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
        "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libvpx-vp9", "-deadline", "realtime",
        "-cpu-used", "8", "-b:v", "200k", "-g", "25", "-c:a", "libopus"}},
      {"tone.ogg", {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "libvorbis"}},
      {"tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-c:a", "pcm_s16le"}},
      {"interlaced.mkv",
       {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-c:v", "mpeg2video", "-flags",
        "+ilme+ildct", "-top", "1", "-pix_fmt", "yuv420p"}},
      {"rate30.avi", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=30:duration=2", "-c:v", "mpeg4"}},
      {"rate2997.avi", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=30000/1001:duration=2", "-c:v", "mpeg4"}},
  };
  return recipes;
}

// Lives until the process ends, so a file made once serves every test.
TempDir& MediaDir() {
  static TempDir dir;
  return dir;
}

fs::path Media(const std::string& name) {
  // Each name runs ffmpeg at most once per process; the path is cached even if that run failed.
  static std::map<std::string, fs::path> made;
  if (auto it = made.find(name); it != made.end()) return it->second;
  const fs::path file = MediaDir() / name;
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  // at throws std::out_of_range for a name that has no recipe.
  const auto& recipe = Recipes().at(name);
  argv.insert(argv.end(), recipe.begin(), recipe.end());
  argv.push_back(file.string());
  const auto [status, output] = RunProgram(argv);
  // A failed run is reported with ffmpeg's output, but the path is still returned and cached.
  EXPECT_EQ(status, 0) << output;
  made[name] = file;
  return file;
}

std::vector<uint8_t> ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& file, const std::vector<uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Stamps are 90 kHz ticks, e.g. StartPts + 108000 is 1.2 s.
double Seconds(const TFormatSource& source, int64_t pts) { return (pts - source.StartPts()) / 90000.0; }

// Plays from where the source stands to the end of every stream it has.
void PlayToEnd(TFormatSource& source, TRecordingSink& sink) {
  source.Start(sink);
  // Waits only for the kinds of stream the source has, since a file without video never sends a
  // video end; Stop then ends playback so the source can be started again.
  EXPECT_TRUE(sink.WaitEnds(!source.VideoStreams().empty(), !source.AudioStreams().empty()));
  source.Stop();
}

// Video times must rise strictly; audio frames may share a time, so only non-decreasing is
// required.
void ExpectOrdered(const std::vector<TRecordingSink::TFrame>& frames, bool strictly, const char* what) {
  for (size_t i = 1; i < frames.size(); ++i) {
    if (strictly) {
      EXPECT_GT(frames[i].pts, frames[i - 1].pts) << what << " frame " << i;
    } else {
      EXPECT_GE(frames[i].pts, frames[i - 1].pts) << what << " frame " << i;
    }
  }
}

std::vector<int64_t> PtsOf(const std::vector<TRecordingSink::TFrame>& frames) {
  std::vector<int64_t> pts;
  for (const auto& f : frames) pts.push_back(f.pts);
  return pts;
}

struct TPlayCase {
  const char* file;
  bool video;
  bool audio;
  double seconds;
  size_t videoFrames;  // 0: not checked
};

// Expected counts are duration times rate: 3 s at 25 fps is 75, 2 s at 30 fps is 60, and 2 s of
// interlaced 25 fps is 100 field pictures.
const TPlayCase kPlayCases[] = {
    {"av.mp4", true, true, 3.0, 75},
    {"tracks.mkv", true, true, 3.0, 75},
    {"vp9.webm", true, true, 2.0, 50},
    {"tone.ogg", false, true, 2.0, 0},
    {"tone.wav", false, true, 2.0, 0},
    // bwdif gives a picture per field.
    {"interlaced.mkv", true, false, 2.0, 100},
    {"rate30.avi", true, false, 2.0, 60},
};

TEST(FormatSourcePlayback, EveryFilePlaysToItsEndInOrder) {
  for (const TPlayCase& c : kPlayCases) {
    SCOPED_TRACE(c.file);
    TFormatSource source;
    std::string error;
    ASSERT_TRUE(source.Open(Media(c.file).string(), error)) << error;
    // Duration within 0.15 s of what ffmpeg was asked for.
    EXPECT_NEAR(source.Duration(), c.seconds, 0.15);
    EXPECT_EQ(!source.VideoStreams().empty(), c.video);
    EXPECT_EQ(!source.AudioStreams().empty(), c.audio);

    TRecordingSink sink;
    PlayToEnd(source, sink);
    EXPECT_EQ(sink.VideoEnds(), c.video ? 1 : 0);
    EXPECT_EQ(sink.AudioEnds(), c.audio ? 1 : 0);
    const auto video = sink.Video();
    const auto audio = sink.Audio();
    for (const auto* frames : {&video, &audio}) {
      const bool expected = frames == &video ? c.video : c.audio;
      ASSERT_EQ(!frames->empty(), expected);
      if (frames->empty()) continue;
      // First frame within 0.1 s of the start; last frame later than 0.2 s before the end and no
      // more than 0.05 s after it, e.g. above 2.8 s and up to 3.05 s for a 3 s file.
      EXPECT_NEAR(Seconds(source, frames->front().pts), 0.0, 0.1);
      EXPECT_GT(Seconds(source, frames->back().pts), c.seconds - 0.2);
      EXPECT_LE(Seconds(source, frames->back().pts), c.seconds + 0.05);
    }
    ExpectOrdered(video, true, "video");
    ExpectOrdered(audio, false, "audio");
    if (c.videoFrames) {
      EXPECT_EQ(video.size(), c.videoFrames);
    }
    if (c.video) {
      EXPECT_EQ(video.front().width, 160);
    }
    // After playing to the end, Position stands near the duration.
    EXPECT_NEAR(source.Position(), c.seconds, 0.2);
    // A clean play leaves no error text.
    EXPECT_EQ(source.LastError(), "");
  }
}

TEST(FormatSourcePlayback, SeekWhileStoppedStartsAtTheTarget) {
  constexpr double kTarget = 1.2;
  for (const char* file : {"av.mp4", "tracks.mkv", "vp9.webm", "tone.ogg", "tone.wav"}) {
    SCOPED_TRACE(file);
    TFormatSource source;
    std::string error;
    ASSERT_TRUE(source.Open(Media(file).string(), error)) << error;
    ASSERT_TRUE(source.Seek(kTarget));
    // A seek while stopped moves Position at once, before anything is played.
    EXPECT_NEAR(source.Position(), kTarget, 0.001);
    TRecordingSink sink;
    PlayToEnd(source, sink);
    for (const auto& frames : {sink.Video(), sink.Audio()}) {
      if (frames.empty()) continue;
      // The first frame may lie a little before the target and up to a second after it, the span
      // of a 25-picture group at 25 fps.
      EXPECT_GE(Seconds(source, frames.front().pts), kTarget - 0.05);
      EXPECT_LE(Seconds(source, frames.front().pts), kTarget + 1.0);
    }
  }
}

TEST(FormatSourcePlayback, SeekWhilePlayingJumpsAtTheNextPacket) {
  TFormatSource source;
  std::string error;
  ASSERT_TRUE(source.Open(Media("av.mp4").string(), error)) << error;
  TRecordingSink sink;
  // Holds the decoding thread inside the sixth video frame (index 5), so the seek is asked while
  // playback runs.
  sink.PauseAt(true, 5);
  source.Start(sink);
  ASSERT_TRUE(sink.WaitPaused());
  ASSERT_TRUE(source.Seek(2.0));
  EXPECT_NEAR(source.Position(), 2.0, 0.001);
  sink.Release();
  ASSERT_TRUE(sink.WaitEnds(true, true));
  source.Stop();

  for (const auto& frames : {sink.Video(), sink.Audio()}) {
    size_t before = 0, after = 0;
    for (const auto& f : frames) {
      const double t = Seconds(source, f.pts);
      // Frames below 1.0 s came before the seek; once a later one has arrived, no earlier one may
      // follow.
      if (t < 1.0) {
        ++before;
        EXPECT_EQ(after, 0u) << "a frame from before the seek came after it";
      } else {
        EXPECT_GE(t, 2.0 - 0.05);
        ++after;
      }
    }
    EXPECT_GE(before, 1u);
    EXPECT_GE(after, 1u);
  }
  // Six frames before the seek (indices 0 to 5) plus 2.0 s to 3.0 s at 25 fps, 25 frames: 31.
  EXPECT_EQ(sink.Video().size(), 6u + 25u);
}

// The two ways a running playback is halted in the test below.
enum class THalt { SinkRefuses, StopCalled };

TEST(FormatSourcePlayback, StopThenStartContinuesWithoutLossOrRepeat) {
  TFormatSource reference;
  std::string error;
  ASSERT_TRUE(reference.Open(Media("av.mp4").string(), error)) << error;
  TRecordingSink whole;
  // An uninterrupted play gives the times that every resumed play must reproduce.
  PlayToEnd(reference, whole);
  ASSERT_EQ(whole.Video().size(), 75u);

  for (THalt halt : {THalt::SinkRefuses, THalt::StopCalled}) {
    SCOPED_TRACE(halt == THalt::SinkRefuses ? "sink refuses" : "stop called");
    TFormatSource source;
    ASSERT_TRUE(source.Open(Media("av.mp4").string(), error)) << error;
    TRecordingSink sink;
    if (halt == THalt::SinkRefuses) {
      // Frame 31 and all after it are refused; playback halts with Position near 30 / 25 = 1.2 s
      // and no end sent.
      sink.RefuseFrom(30);
      source.Start(sink);
      ASSERT_TRUE(sink.WaitRefusing());
      source.Stop();
      EXPECT_EQ(sink.Video().size(), 30u);
      EXPECT_NEAR(source.Position(), 1.2, 0.3);
      EXPECT_EQ(sink.VideoEnds(), 0);
      // Allow comes before PlayToEnd, or the sink would refuse the rest again.
      sink.Allow();
    } else {
      // Wherever the stop takes effect, nothing may be lost or repeated.
      sink.PauseAt(true, 30);
      source.Start(sink);
      ASSERT_TRUE(sink.WaitPaused());
      // Stop is called from another thread while the decoding thread is held in the sink; Release
      // then lets both go on, so the stop can land during or just after frame 31.
      std::thread stopper([&] { source.Stop(); });
      sink.Release();
      stopper.join();
    }
    PlayToEnd(source, sink);
    // Playing on from where it halted must give exactly the reference times: a refused or
    // interrupted frame is delivered once, and no frame twice.
    EXPECT_EQ(PtsOf(sink.Video()), PtsOf(whole.Video()));
    EXPECT_EQ(PtsOf(sink.Audio()), PtsOf(whole.Audio()));
  }
}

TEST(FormatSourceStreams, NamesComeFromTitleThenLanguageThenNumber) {
  TFormatSource source;
  std::string error;
  ASSERT_TRUE(source.Open(Media("tracks.mkv").string(), error)) << error;
  ASSERT_EQ(source.AudioStreams().size(), 3u);
  // The title wins, then the language, then "Audio" with the 1-based track number.
  const char* names[] = {"Director", "deu", "Audio 3"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(source.AudioStreams()[i].name, names[i]);
    EXPECT_FALSE(source.AudioStreams()[i].video);
    // The index is the container's stream index: the video is stream 0, so the audio tracks are 1
    // to 3.
    EXPECT_EQ(source.AudioStreams()[i].index, static_cast<int>(i) + 1);
  }
  ASSERT_EQ(source.VideoStreams().size(), 1u);
  EXPECT_EQ(source.VideoStreams()[0].name, "Video 1");
  EXPECT_TRUE(source.VideoStreams()[0].video);
  // The first audio track is chosen by default.
  EXPECT_EQ(source.CurrentAudio(), 0);

  // Open on a source that is already open replaces what it had.
  ASSERT_TRUE(source.Open(Media("tone.wav").string(), error)) << error;
  ASSERT_EQ(source.AudioStreams().size(), 1u);
  EXPECT_EQ(source.AudioStreams()[0].name, "Audio 1");
  EXPECT_TRUE(source.VideoStreams().empty());
}

TEST(FormatSourceStreams, SelectAudioChoosesTheDecodedTrack) {
  // The channel counts from the recipe tell which track was decoded.
  const int channels[] = {1, 2, 6};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    TFormatSource source;
    std::string error;
    ASSERT_TRUE(source.Open(Media("tracks.mkv").string(), error)) << error;
    ASSERT_TRUE(source.SelectAudio(i));
    EXPECT_EQ(source.CurrentAudio(), i);
    // Info follows the selected track.
    EXPECT_EQ(source.Info().Channels, channels[i]);
    TRecordingSink sink;
    PlayToEnd(source, sink);
    const auto audio = sink.Audio();
    ASSERT_FALSE(audio.empty());
    for (const auto& f : audio) ASSERT_EQ(f.channels, channels[i]);
    EXPECT_GT(Seconds(source, audio.back().pts), 2.8);
  }
  TFormatSource source;
  std::string error;
  ASSERT_TRUE(source.Open(Media("tracks.mkv").string(), error)) << error;
  // Out-of-range tracks are refused and leave the selection as it was.
  EXPECT_FALSE(source.SelectAudio(3));
  EXPECT_FALSE(source.SelectAudio(-1));
  EXPECT_EQ(source.CurrentAudio(), 0);
}

TEST(FormatSourceStreams, SelectAudioWhilePlayingSwitchesAtTheNextPacket) {
  TFormatSource source;
  std::string error;
  ASSERT_TRUE(source.Open(Media("tracks.mkv").string(), error)) << error;
  TRecordingSink sink;
  // Holds the eleventh audio frame (index 10), so frames 0 to 10 are mono before the switch is
  // asked.
  sink.PauseAt(false, 10);
  source.Start(sink);
  ASSERT_TRUE(sink.WaitPaused());
  ASSERT_TRUE(source.SelectAudio(1));
  EXPECT_EQ(source.CurrentAudio(), 1);
  sink.Release();
  ASSERT_TRUE(sink.WaitEnds(true, true));
  source.Stop();

  const auto audio = sink.Audio();
  size_t mono = 0;
  while (mono < audio.size() && audio[mono].channels == 1) ++mono;
  // At least those 11 mono frames; all the frames after them must be stereo, from track 1.
  EXPECT_GE(mono, 11u);
  ASSERT_LT(mono, audio.size());
  for (size_t i = mono; i < audio.size(); ++i) ASSERT_EQ(audio[i].channels, 2) << "frame " << i;
  ExpectOrdered(audio, false, "audio");
  // The switch leaves no gap of half a second or more in time.
  EXPECT_LT(Seconds(source, audio[mono].pts) - Seconds(source, audio[mono - 1].pts), 0.5);
  EXPECT_GT(Seconds(source, audio.back().pts), 2.8);
  // Switching audio must not disturb video: all 75 pictures arrive.
  EXPECT_EQ(sink.Video().size(), 75u);
}

TEST(FormatSourceInfo, ReportsPictureAndSound) {
  struct TCase {
    const char* file;
    uint32_t width, height, frameRate;
    uint32_t sampleRate;
    uint8_t channels;
  };
  // av.mp4's audio is a mono sine; rate2997 is 30000/1001 fps, 29970 in thousandths; zeros mark a
  // kind of stream the file lacks.
  const TCase cases[] = {
      {"av.mp4", 160, 120, 25000, 44100, 1},
      {"rate30.avi", 160, 120, 30000, 0, 0},
      {"rate2997.avi", 160, 120, 29970, 0, 0},
      {"tone.wav", 0, 0, 0, 44100, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file);
    TFormatSource source;
    std::string error;
    ASSERT_TRUE(source.Open(Media(c.file).string(), error)) << error;
    const ts::TMpgInfo info = source.Info();
    EXPECT_EQ(info.Width, c.width);
    EXPECT_EQ(info.Height, c.height);
    EXPECT_EQ(info.FrameRate, c.frameRate);
    // 160x120 is 4:3; without video the code is Other.
    EXPECT_EQ(info.AspectCode, c.width ? ts::TAspectCode::R4x3 : ts::TAspectCode::Other);
    EXPECT_EQ(info.SampleRate, c.sampleRate);
    EXPECT_EQ(info.Channels, c.channels);
    if (c.sampleRate) {
      EXPECT_GT(info.AudioBitRate, 0u);
    }
  }
  // 16-bit mono at 44.1 kHz.
  TFormatSource wav;
  std::string error;
  ASSERT_TRUE(wav.Open(Media("tone.wav").string(), error)) << error;
  // 44100 × 16 × 1 = 705600 bit/s, reported in whole kbit/s as 705.
  EXPECT_EQ(wav.Info().AudioBitRate, 705u);
}

TEST(FormatSourceInfo, AviFrameRatesSnapToTheUsualRates) {
  // In the table, rates between usual ones go to the lower one (24.9 to 24), 23 goes to 23.976,
  // and 15, 120, 0 and negative rates fall back to 25.
  const std::pair<double, uint32_t> cases[] = {
      {23.976, 23976}, {23.0, 23976}, {24.0, 24000}, {24.9, 24000}, {25.0, 25000}, {29.97, 29970},
      {30.0, 30000},   {30.5, 30000}, {50.0, 50000}, {59.94, 59940}, {60.0, 60000}, {15.0, 25000},
      {120.0, 25000},  {0.0, 25000},  {-30.0, 25000},
  };
  for (const auto& [fps, thousandths] : cases) EXPECT_EQ(AviFrameRate(fps), thousandths) << fps;
}

TEST(FormatSourceInfo, AspectCodeFromWidthAndHeight) {
  using ts::TAspectCode;
  struct TCase {
    uint32_t width, height;
    TAspectCode code;
  };
  // The cases pin the width/height bounds: below 1 Other, exactly 1 Square, above 1 up to 1.54
  // 4:3, 1.55 to 1.76 14:9, 1.77 to 2.20 16:9, 2.21 to 2.34 2.21:1, 2.35 and above 2.35:1; a zero
  // side gives Other.
  const TCase cases[] = {
      {99, 100, TAspectCode::Other},     {100, 100, TAspectCode::Square},   {101, 100, TAspectCode::R4x3},
      {160, 120, TAspectCode::R4x3},     {154, 100, TAspectCode::R4x3},     {155, 100, TAspectCode::R14x9},
      {176, 100, TAspectCode::R14x9},    {177, 100, TAspectCode::R16x9},    {1920, 1080, TAspectCode::R16x9},
      {220, 100, TAspectCode::R16x9},    {221, 100, TAspectCode::R221x100}, {234, 100, TAspectCode::R221x100},
      {235, 100, TAspectCode::R235x100}, {400, 100, TAspectCode::R235x100}, {720, 0, TAspectCode::Other},
      {0, 576, TAspectCode::Other},
  };
  for (const TCase& c : cases) EXPECT_EQ(AspectCodeOfSize(c.width, c.height), c.code) << c.width << "x" << c.height;
}

TEST(FormatSourceShortcut, MurlGivesTheAddressToPlay) {
  TempDir dir;
  struct TCase {
    const char* name;
    const char* content;  // nullptr: no such file
    const char* expected;
  };
  // Section and key match in any letter case and the value is trimmed. A shortcut with no URL key,
  // with the key in another section, or one that does not exist gives an empty address; a file not
  // ending in .murl comes back unchanged.
  const TCase cases[] = {
      {"radio.murl", "[InternetShortcut]\r\nURL=http://127.0.0.1:8000/live.ogg?a=b\r\n",
       "http://127.0.0.1:8000/live.ogg?a=b"},
      {"upper.MURL", "[internetshortcut]\nurl = rtsp://example.invalid/x \n", "rtsp://example.invalid/x"},
      {"nokey.murl", "[InternetShortcut]\nIconFile=x.ico\n", ""},
      {"othersection.murl", "[Other]\nURL=http://wrong/\n", ""},
      {"missing.murl", nullptr, ""},
      {"film.mkv", "not read", nullptr},
  };
  for (const TCase& c : cases) {
    const fs::path file = dir / c.name;
    if (c.content) WriteText(file, c.content);
    EXPECT_EQ(ResolveShortcut(file.string()), c.expected ? c.expected : file.string()) << c.name;
  }
  // A key past the first 64 KiB is not read.
  WriteText(dir / "long.murl", "[InternetShortcut]\n" + std::string(70000, ';') + "\nURL=http://late/\n");
  EXPECT_EQ(ResolveShortcut((dir / "long.murl").string()), "");
}

TEST(FormatSourceShortcut, OpenFollowsAShortcut) {
  TempDir dir;
  // A shortcut holding a local path is followed like any address.
  WriteText(dir / "tone.murl", "[InternetShortcut]\nURL=" + Media("tone.wav").string() + "\n");
  TFormatSource source;
  std::string error;
  ASSERT_TRUE(source.Open((dir / "tone.murl").string(), error)) << error;
  EXPECT_EQ(source.AudioStreams().size(), 1u);

  WriteText(dir / "empty.murl", "[InternetShortcut]\n");
  // A shortcut without an address makes Open fail with text and leaves the source closed.
  EXPECT_FALSE(source.Open((dir / "empty.murl").string(), error));
  EXPECT_NE(error, "");
  EXPECT_FALSE(source.IsOpen());
}

TEST(FormatSourceDamage, BrokenFilesFailWithTextOrEndCleanly) {
  TempDir dir;
  // Fixed seed, so the noise and the damaged files are the same on every run.
  std::mt19937 random(7);
  auto noise = [&](size_t n) {
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
  };
  const auto mp4 = ReadAll(Media("av.mp4"));
  const auto mkv = ReadAll(Media("tracks.mkv"));
  ASSERT_GT(mp4.size(), 1000u);
  ASSERT_GT(mkv.size(), 1000u);

  struct TCase {
    std::string name;
    std::vector<uint8_t> bytes;
    bool mustFail;
  };
  std::vector<TCase> cases;
  // mustFail marks files too short to open at all; the others may open or fail, but a failure must
  // come with text.
  cases.push_back({"empty.mp4", {}, true});
  cases.push_back({"noise.mkv", noise(64 * 1024), false});
  cases.push_back({"half.mp4", {mp4.begin(), mp4.begin() + mp4.size() / 2}, false});
  cases.push_back({"head.mp4", {mp4.begin(), mp4.begin() + 200}, true});
  cases.push_back({"half.mkv", {mkv.begin(), mkv.begin() + mkv.size() / 2}, false});
  auto damaged = mkv;
  const auto hole = noise(damaged.size() / 10);
  // Overwrites a tenth of the file with noise, starting a third of the way in.
  std::copy(hole.begin(), hole.end(), damaged.begin() + damaged.size() / 3);
  cases.push_back({"damaged.mkv", damaged, false});

  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / c.name;
    WriteAll(file, c.bytes);
    TFormatSource source;
    std::string error;
    if (!source.Open(file.string(), error)) {
      EXPECT_NE(error, "");
      continue;
    }
    EXPECT_FALSE(c.mustFail);
    TRecordingSink sink;
    PlayToEnd(source, sink);
    // An opened file, however damaged, must end each of its streams once and keep its times in
    // order.
    EXPECT_EQ(sink.VideoEnds(), source.VideoStreams().empty() ? 0 : 1);
    EXPECT_EQ(sink.AudioEnds(), source.AudioStreams().empty() ? 0 : 1);
    ExpectOrdered(sink.Video(), true, "video");
    ExpectOrdered(sink.Audio(), false, "audio");
  }

  TFormatSource source;
  std::string error;
  EXPECT_FALSE(source.Open((dir / "does-not-exist.mkv").string(), error));
  // The error text names the file.
  EXPECT_NE(error.find("does-not-exist.mkv"), std::string::npos) << error;
}

TEST(FormatSourceNetwork, CloseCutsShortASlowOpen) {
  // A loopback server that takes the connection and never answers.
  const int server = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  // Port 0 in a zeroed address lets the system pick a free port; getsockname reads it back for the
  // address.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(server, 1), 0);
  ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/slow.mkv";

  TFormatSource source;
  std::string error;
  bool opened = true;
  // Open runs on its own thread because it blocks waiting for an answer that never comes.
  std::thread opener([&] { opened = source.Open(url, error); });
  pollfd waiting{server, POLLIN, 0};
  // Waits up to 20 s for Open to connect; accept takes the connection and the server never writes
  // to it.
  const bool connected = poll(&waiting, 1, 20000) == 1;
  const int client = connected ? accept(server, nullptr, nullptr) : -1;
  source.Close();  // Open is now waiting for the answer
  // Close must make the blocked Open return false with "cancelled" in its error, and leave the
  // source closed.
  opener.join();
  EXPECT_TRUE(connected);
  EXPECT_FALSE(opened);
  EXPECT_NE(error.find("cancelled"), std::string::npos) << error;
  EXPECT_FALSE(source.IsOpen());
  if (client >= 0) close(client);
  close(server);
}

}  // namespace
}  // namespace vantoro::media
