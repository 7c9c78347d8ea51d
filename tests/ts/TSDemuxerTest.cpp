// The demultiplexer. Its output is checked against ffmpeg's own extraction
// of the same elementary streams (made at test time with the ffmpeg command)
// and ffprobe's PTS per PES; the timestamp, delivery and buffer rules run on
// small synthetic streams.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/MessagePort.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "ts/TSDemuxer.h"
#include "ts/TSPacket.h"

namespace {

using namespace vantoro::ts;
using vantoro::test::ReadText;
using vantoro::test::RunProgram;
using vantoro::test::TempDir;
using Bytes = std::vector<uint8_t>;

std::string Which(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return program;
}

struct StreamOut {
  Bytes bytes;
  std::vector<int64_t> pts;  // of the buffers that start a PES and carry one
  int discontinuities = 0;
  int formatChanges = 0;
  int endOfStream = 0;
};

// Runs the demultiplexer over the bytes in blocks, taking what it queues
// after every block.
struct Harness {
  explicit Harness(TDemuxConfig config, TDemuxSettings settings = {}) : demux(settings) {
    EXPECT_EQ(demux.Configure(config), kDemuxOk);
    demux.SetNotify(&port, 0x8000, 0xFF);
    demux.Pause();
    demux.Run();
  }

  void Drain() {
    for (int stream : {kVideoStream, kAudioStream}) {
      while (TSampleBuffer* b = demux.TakeBuffer(stream, std::chrono::milliseconds(0))) {
        StreamOut& o = out[stream];
        o.bytes.insert(o.bytes.end(), b->data.begin(), b->data.begin() + static_cast<std::ptrdiff_t>(b->fill));
        // A discarded buffer comes empty, only to carry the time on.
        if (b->fill > 0 && (b->flags & kSamplePESStart) && b->pts != kSampleTimeUnset) o.pts.push_back(b->pts);
        if (b->fill > 0 && (b->flags & kSampleDiscontinuity)) ++o.discontinuities;
        if (b->flags & kSampleFormatChanged) ++o.formatChanges;
        if (b->flags & kSampleEndOfStream) ++o.endOfStream;
        demux.ReturnBuffer(b);
      }
    }
  }

  void PushAll(const Bytes& data, size_t block = 1000, bool flush = true) {
    for (size_t pos = 0; pos < data.size(); pos += block) {
      demux.Push(data.data() + pos, std::min(block, data.size() - pos));
      Drain();
    }
    if (flush) {
      demux.Push(nullptr, 0);
      Drain();
    }
  }

  TTSDemuxer demux;
  vantoro::core::QueueMessagePort port;
  StreamOut out[2];
};

Bytes ReadBytes(const std::filesystem::path& p) {
  const std::string s = ReadText(p);
  return Bytes(s.begin(), s.end());
}

std::vector<int64_t> ProbePTS(const std::filesystem::path& file, const char* stream) {
  auto [status, out] = RunProgram({Which("ffprobe"), "-v", "error", "-select_streams", stream, "-show_entries",
                                   "packet=pts", "-of", "csv=p=0", file.string()});
  EXPECT_EQ(status, 0) << out;
  std::vector<int64_t> pts;
  std::stringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line != "N/A") pts.push_back(std::stoll(line));
  return pts;
}

// An ffmpeg-made transport stream and its two elementary streams as ffmpeg
// extracts them.
struct MadeStream {
  const char* name;
  std::vector<std::string> encode;  // ffmpeg arguments between the inputs and the output
  uint16_t videoType;
  uint16_t audioType;
  const char* audioMuxer;
};

TEST(TSDemuxerTest, OutputEqualsFfmpegsElementaryStreams) {
  const MadeStream cases[] = {
      {"h264_aac", {"-c:v", "libx264", "-preset", "ultrafast", "-g", "10", "-c:a", "aac"}, kVideoTypeH264,
       kAudioTypeAAC, "adts"},
      {"mpeg2_mp2", {"-c:v", "mpeg2video", "-c:a", "mp2"}, kVideoTypeMPEG2, kAudioTypeMPEG, "mp2"},
      {"hevc_eac3", {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=none", "-c:a", "eac3"},
       kVideoTypeHEVC, kAudioTypeAC3, "eac3"},
      {"mpeg2_ac3", {"-c:v", "mpeg2video", "-c:a", "ac3"}, kVideoTypeMPEG2, kAudioTypeAC3, "ac3"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ts = dir.path() / (std::string(c.name) + ".ts");
    std::vector<std::string> argv = {Which("ffmpeg"), "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=size=96x64:rate=25:duration=2", "-f", "lavfi", "-i",
                                     "sine=frequency=300:sample_rate=48000:duration=2"};
    argv.insert(argv.end(), c.encode.begin(), c.encode.end());
    argv.push_back(ts.string());
    auto [status, out] = RunProgram(argv);
    ASSERT_EQ(status, 0) << out;
    const auto video = dir.path() / (std::string(c.name) + ".video");
    const auto audio = dir.path() / (std::string(c.name) + ".audio");
    auto [s1, o1] = RunProgram({Which("ffmpeg"), "-v", "error", "-y", "-i", ts.string(), "-map", "0:v", "-c", "copy",
                                "-f", "data", video.string(), "-map", "0:a", "-c", "copy", "-f", "data",
                                audio.string()});
    ASSERT_EQ(s1, 0) << o1;

    TDemuxConfig config;
    config.VideoPID = static_cast<uint16_t>(0x100 | c.videoType);
    config.AudioPID = static_cast<uint16_t>(0x101 | c.audioType);
    Harness h(config);
    h.PushAll(ReadBytes(ts), 1111);
    EXPECT_EQ(h.out[kVideoStream].bytes, ReadBytes(video));
    EXPECT_EQ(h.out[kAudioStream].bytes, ReadBytes(audio));
    EXPECT_EQ(h.out[kVideoStream].pts, ProbePTS(ts, "v"));
    // ffprobe splits audio PES into frames: every PES's PTS is that of its first frame.
    const auto audioPTS = ProbePTS(ts, "a");
    ASSERT_FALSE(h.out[kAudioStream].pts.empty());
    EXPECT_EQ(h.out[kAudioStream].pts.front(), audioPTS.front());
    for (int64_t pts : h.out[kAudioStream].pts)
      EXPECT_NE(std::find(audioPTS.begin(), audioPTS.end(), pts), audioPTS.end()) << pts;
    EXPECT_EQ(h.out[kVideoStream].formatChanges, 1);
    EXPECT_EQ(h.out[kAudioStream].formatChanges, 1);
    EXPECT_EQ(h.out[kVideoStream].endOfStream, 1);
  }
}

// A live PES of unknown length ends only when the next one begins, and the
// decoder ends a picture only when it sees the next one begin: so after a
// start, the beginning of each new video PES goes out with its first packet,
// for the first eight pictures after the one that showed the format. A file
// is read as fast as it is decoded and keeps to whole buffers.
TEST(TSDemuxerTest, AfterALiveStartTheBeginningOfEachVideoPESGoesOutWithItsFirstPacket) {
  TempDir dir;
  const auto ts = dir.path() / "h264.ts";
  auto [status, out] = RunProgram({Which("ffmpeg"), "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=size=96x64:rate=25:duration=1", "-c:v", "libx264", "-preset", "ultrafast",
                                   "-g", "10", ts.string()});
  ASSERT_EQ(status, 0) << out;
  const Bytes stream = ReadBytes(ts);
  for (const uint32_t flags : {0u, kDemuxTSFile}) {
    SCOPED_TRACE(flags ? "file" : "live");
    TDemuxConfig config;
    config.VideoPID = 0x100 | kVideoTypeH264;
    config.PCRPID = 0x100;
    config.Flags = flags;
    Harness h(config);
    // The PES (counted from 1) whose beginning was still held after its first packet.
    std::vector<size_t> held;
    size_t begun = 0;
    for (size_t at = 0; at + 188 <= stream.size(); at += 188) {
      h.demux.Push(stream.data() + at, 188);
      h.Drain();
      const TTSPacket packet(stream.data() + at);
      if (packet.PID() != 0x100 || !packet.BeginsPES()) continue;
      ++begun;
      if (h.out[kVideoStream].pts.size() < begun) held.push_back(begun);
    }
    ASSERT_EQ(begun, 25u);
    std::vector<size_t> expected;
    for (size_t i = 1; i <= begun; ++i)
      if (flags || i == 1 || i > 9) expected.push_back(i);
    EXPECT_EQ(held, expected);
    h.PushAll({});
    EXPECT_EQ(h.out[kVideoStream].formatChanges, 1);
  }
}

TEST(TSDemuxerTest, ProgramStreamWithTwoAC3SubStreams) {
  const auto file = std::filesystem::path(VANTORO_TEST_DATA_DIR) / "media/ps_two_ac3.mpg";
  TempDir dir;
  const auto second = dir.path() / "second.ac3";
  const auto video = dir.path() / "video.m2v";
  auto [status, out] = RunProgram({Which("ffmpeg"), "-v", "error", "-y", "-i", file.string(), "-map", "0:2", "-c",
                                   "copy", "-f", "data", second.string(), "-map", "0:0", "-c", "copy", "-f", "data",
                                   video.string()});
  ASSERT_EQ(status, 0) << out;
  TDemuxConfig config;
  config.VideoPID = 0xE0;
  config.AudioPID = static_cast<uint16_t>(0xBD | kAudioTypeAC3);
  config.AudioSelect = 0x81;
  config.Flags = kDemuxProgramStream;
  Harness h(config);
  h.PushAll(ReadBytes(file), 4000);
  EXPECT_EQ(h.out[kAudioStream].bytes, ReadBytes(second));
  EXPECT_EQ(h.out[kVideoStream].bytes, ReadBytes(video));
  EXPECT_EQ(h.demux.AudioFormat().ByteRate, 192000u / 8);
}

// A PES whose header claims more bytes than the packet holds is skipped
// whole; what follows it is demultiplexed as before.
TEST(TSDemuxerTest, ProgramStreamPacketWithAnOverlongHeader) {
  const Bytes ps = ReadBytes(std::filesystem::path(VANTORO_TEST_DATA_DIR) / "media/ps_two_ac3.mpg");
  TDemuxConfig config;
  config.VideoPID = 0xE0;
  config.AudioPID = static_cast<uint16_t>(0xBD | kAudioTypeAC3);
  config.Flags = kDemuxProgramStream;
  Harness clean(config);
  clean.PushAll(ps, 4000);
  Bytes damaged(ps.begin(), ps.begin() + 2048);
  for (uint8_t id : {uint8_t{0xE0}, uint8_t{0xBD}}) {
    const Bytes bogus = {0x00, 0x00, 0x01, id, 0x00, 0x03, 0x80, 0x80, 0x14};
    damaged.insert(damaged.end(), bogus.begin(), bogus.end());
  }
  damaged.insert(damaged.end(), ps.begin() + 2048, ps.end());
  Harness h(config);
  h.PushAll(damaged, 4000);
  ASSERT_GT(clean.out[kVideoStream].bytes.size(), 10000u);
  EXPECT_EQ(h.out[kVideoStream].bytes, clean.out[kVideoStream].bytes);
  EXPECT_EQ(h.out[kAudioStream].bytes, clean.out[kAudioStream].bytes);
}

TEST(TSDemuxerTest, BareAudioFileInFrames) {
  const Bytes mp2 = ReadBytes(std::filesystem::path(VANTORO_TEST_DATA_DIR) / "media/tone.mp2");
  TDemuxConfig config;
  config.AudioPID = kAudioTypeMPEG;
  config.Flags = kDemuxAudioES;
  Harness h(config);
  h.PushAll(mp2, 700);
  // 576-byte frames of 24 ms each; the last one cannot be confirmed by a
  // successor and stays out.
  const auto& pts = h.out[kAudioStream].pts;
  ASSERT_GE(pts.size(), 40u);
  EXPECT_EQ(pts[0], 0);
  EXPECT_EQ(pts[1], 2160);
  EXPECT_EQ(Bytes(mp2.begin(), mp2.begin() + static_cast<std::ptrdiff_t>(h.out[kAudioStream].bytes.size())),
            h.out[kAudioStream].bytes);
}

// --- Synthetic streams ---

void PutTimestamp(uint8_t* p, uint8_t prefix, int64_t v) {
  p[0] = static_cast<uint8_t>(prefix << 4 | ((v >> 29) & 0x0E) | 1);
  p[1] = static_cast<uint8_t>(v >> 22);
  p[2] = static_cast<uint8_t>(((v >> 14) & 0xFE) | 1);
  p[3] = static_cast<uint8_t>(v >> 7);
  p[4] = static_cast<uint8_t>(((v << 1) & 0xFE) | 1);
}

// A PES of the stream id with a PTS and the payload.
Bytes MakePES(uint8_t streamId, int64_t pts, std::span<const uint8_t> payload) {
  Bytes pes(14 + payload.size());
  const size_t length = pes.size() - 6;
  const uint8_t header[] = {0, 0, 1, streamId, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                            0x80, 0x80, 5};
  std::copy(std::begin(header), std::end(header), pes.begin());
  PutTimestamp(&pes[9], 2, pts);
  std::copy(payload.begin(), payload.end(), pes.begin() + 14);
  return pes;
}

// Cuts a PES into packets of the PID; the continuity counter is kept in cc.
void Packetize(Bytes& out, uint16_t pid, const Bytes& pes, uint8_t& cc, int64_t pcr = -1) {
  size_t pos = 0;
  bool first = true;
  while (pos < pes.size()) {
    Bytes p(188, 0xFF);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((first ? 0x40 : 0) | pid >> 8);
    p[2] = static_cast<uint8_t>(pid);
    size_t header = 4;
    const size_t left = pes.size() - pos;
    const bool withPCR = first && pcr >= 0;
    const size_t room = 184 - (withPCR ? 8 : 0);
    if (withPCR || left < room) {
      // Adaptation field for the PCR and/or stuffing.
      const size_t fieldLength = 183 - std::min(left, room);
      p[3] = static_cast<uint8_t>(0x30 | (cc & 0x0F));
      p[4] = static_cast<uint8_t>(fieldLength);
      if (fieldLength > 0) p[5] = withPCR ? 0x10 : 0x00;
      if (withPCR) {
        const int64_t base = pcr / 300;
        p[6] = static_cast<uint8_t>(base >> 25);
        p[7] = static_cast<uint8_t>(base >> 17);
        p[8] = static_cast<uint8_t>(base >> 9);
        p[9] = static_cast<uint8_t>(base >> 1);
        p[10] = static_cast<uint8_t>((base & 1) << 7 | 0x7E);
        p[11] = 0;
      }
      header = 5 + fieldLength;
    } else {
      p[3] = static_cast<uint8_t>(0x10 | (cc & 0x0F));
    }
    const size_t n = std::min(left, size_t{188} - header);
    std::copy(pes.begin() + static_cast<std::ptrdiff_t>(pos), pes.begin() + static_cast<std::ptrdiff_t>(pos + n),
              p.begin() + static_cast<std::ptrdiff_t>(header));
    out.insert(out.end(), p.begin(), p.end());
    pos += n;
    cc = static_cast<uint8_t>((cc + 1) & 0x0F);
    first = false;
  }
}

// Two MPEG audio frames (192 kbit/s, 48 kHz, 576 bytes each) with a PTS.
constexpr size_t kPESPayload = 1152;
Bytes AudioPES(int64_t pts) {
  static const Bytes tone = ReadBytes(std::filesystem::path(VANTORO_TEST_DATA_DIR) / "media/tone.mp2");
  return MakePES(0xC0, pts, std::span<const uint8_t>(tone.data(), kPESPayload));
}

// Audio PES on PID 0x101, one per PTS, with a PCR before each.
Bytes AudioStream(const std::vector<int64_t>& ptsList) {
  Bytes out;
  uint8_t cc = 0;
  for (int64_t pts : ptsList) Packetize(out, 0x101, AudioPES(pts), cc, pts * 300);
  return out;
}

TDemuxConfig AudioOnly(uint32_t flags = 0) {
  TDemuxConfig c;
  c.AudioPID = 0x101 | kAudioTypeMPEG;
  c.Flags = flags;
  return c;
}

TEST(TSDemuxerTest, TimestampContinuity) {
  constexpr int64_t kWrap = int64_t{1} << 33;
  const struct {
    const char* name;
    std::vector<int64_t> in;
    uint32_t flags;
    std::vector<int64_t> out;
    bool jumpReported;
  } cases[] = {
      {"wrap", {kWrap - 3600, kWrap - 1800, 0, 1800}, 0, {kWrap - 3600, kWrap - 1800, kWrap, kWrap + 1800}, false},
      // Ten minutes ahead in a file: the stream goes on 40 ms after its last stamp.
      {"jump in a file", {90000, 93600, 90000 + 54000000, 93600 + 54000000}, kDemuxTSFile,
       {90000, 93600, 97200, 100800}, false},
      {"jump live", {90000, 93600, 90000 + 54000000}, 0, {90000, 93600, 90000 + 54000000}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(AudioOnly(c.flags));
    h.PushAll(AudioStream(c.in));
    EXPECT_EQ(h.out[kAudioStream].pts, c.out);
    bool reported = false;
    h.port.drain([&](const vantoro::core::Message& m) { reported |= m.wParam == kEventTimestampJump; });
    EXPECT_EQ(reported, c.jumpReported);
  }
}

TEST(TSDemuxerTest, ContinuityCounters) {
  Bytes stream = AudioStream({90000, 93600, 97200});
  // Every packet twice: the repeats are ignored.
  Bytes doubled;
  for (size_t i = 0; i < stream.size(); i += 188)
    for (int k = 0; k < 2; ++k) doubled.insert(doubled.end(), stream.begin() + i, stream.begin() + i + 188);
  Harness twice(AudioOnly());
  twice.PushAll(doubled);
  Harness once(AudioOnly());
  once.PushAll(stream);
  EXPECT_EQ(twice.out[kAudioStream].bytes, once.out[kAudioStream].bytes);
  EXPECT_EQ(twice.demux.Statistics().discontinuities, 0u);

  // A lost packet in the middle of the second PES: that PES is cut short and
  // marked, the third comes whole.
  Bytes gap = stream;
  const size_t lost = 188 * 8;  // the third packet of the second PES
  gap.erase(gap.begin() + lost, gap.begin() + lost + 188);
  Harness h(AudioOnly());
  h.PushAll(gap);
  EXPECT_EQ(h.demux.Statistics().discontinuities, 1u);
  EXPECT_EQ(h.out[kAudioStream].pts, (std::vector<int64_t>{90000, 93600, 97200}));
  const Bytes& got = h.out[kAudioStream].bytes;
  const Bytes third = AudioPES(97200);
  ASSERT_GE(got.size(), kPESPayload);
  EXPECT_EQ(Bytes(got.end() - kPESPayload, got.end()), Bytes(third.begin() + 14, third.end()));
}

TEST(TSDemuxerTest, DisablingAudioStopsAtTheNextPESAndResumesMarked) {
  // Buffers smaller than a PES, so a PES goes out in parts as it arrives.
  TDemuxConfig config = AudioOnly();
  config.BufferSize = 600;
  Harness h(config);
  const Bytes stream = AudioStream({90000, 93600, 97200, 100800, 104400});
  const size_t pesBytes = stream.size() / 5;
  // Push most of the second PES (its first buffer goes out), switch audio
  // off, push on into the fourth.
  const size_t cut = pesBytes + 5 * 188;
  h.demux.Push(stream.data(), cut);
  h.Drain();
  h.demux.EnableStreams(0);
  h.demux.Push(stream.data() + cut, pesBytes * 3 + pesBytes / 2 - cut);
  h.Drain();
  const size_t before = h.out[kAudioStream].bytes.size();
  EXPECT_EQ(before, 2 * kPESPayload);  // the first and the whole second PES
  h.demux.EnableStreams(2);
  h.demux.Push(stream.data() + pesBytes * 3 + pesBytes / 2, stream.size() - pesBytes * 3 - pesBytes / 2);
  h.demux.Push(nullptr, 0);
  h.Drain();
  // The third is left out whole; the fourth, whose first buffer was still
  // open when audio came back, is the next PES start and goes out whole,
  // marked as a discontinuity.
  EXPECT_EQ(h.out[kAudioStream].pts, (std::vector<int64_t>{90000, 93600, 100800, 104400}));
  EXPECT_EQ(h.out[kAudioStream].bytes.size(), 4 * kPESPayload);
  EXPECT_EQ(h.out[kAudioStream].discontinuities, 2);  // the very first buffer and the resumption
}

TEST(TSDemuxerTest, PoolExhaustionWithAStalledConsumer) {
  TDemuxConfig config = AudioOnly();
  config.BufferCount = 4;
  config.BufferSize = 1000;
  TTSDemuxer demux;
  vantoro::core::QueueMessagePort port;
  ASSERT_EQ(demux.Configure(config), kDemuxOk);
  demux.SetNotify(&port, 0x8000, 0xFF);
  demux.Pause();
  demux.Run();
  std::vector<int64_t> ptsList;
  for (int i = 0; i < 12; ++i) ptsList.push_back(90000 + i * 3600);
  const Bytes stream = AudioStream(ptsList);
  demux.Push(stream.data(), stream.size() / 2);  // nobody takes anything
  std::vector<vantoro::core::Message> messages;
  port.drain([&](const vantoro::core::Message& m) { messages.push_back(m); });
  int noBuffer = 0;
  for (const auto& m : messages) noBuffer += m.wParam == kEventNoBuffer;
  EXPECT_EQ(noBuffer, 1);
  // The consumer wakes up: the stream goes on, marked.
  std::vector<TSampleBuffer*> held;
  while (TSampleBuffer* b = demux.TakeBuffer(kAudioStream, std::chrono::milliseconds(0))) held.push_back(b);
  EXPECT_EQ(held.size(), 4u);
  for (TSampleBuffer* b : held) demux.ReturnBuffer(b);
  demux.Push(stream.data() + stream.size() / 2, stream.size() - stream.size() / 2);
  TSampleBuffer* next = demux.TakeBuffer(kAudioStream, std::chrono::milliseconds(0));
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->flags & kSampleDiscontinuity);
  demux.ReturnBuffer(next);
}

TEST(TSDemuxerTest, TimesAndResults) {
  TTSDemuxer demux;
  TDemuxConfig config = AudioOnly();
  ASSERT_EQ(demux.Configure(config), kDemuxOk);
  EXPECT_EQ(config.Flags >> 16, kDemuxVersion);
  int64_t t = 0;
  EXPECT_EQ(demux.GetTime(0, t), kDemuxNoTime);
  EXPECT_EQ(demux.GetTime(2, t), kDemuxNoTime);
  demux.Pause();
  demux.Run();
  const Bytes stream = AudioStream({90000, 93600});
  EXPECT_EQ(demux.Push(stream.data(), stream.size()), kDemuxOk);
  ASSERT_EQ(demux.GetTime(0, t), kDemuxOk);
  EXPECT_EQ(t, 93600 * 1000 / 9);

  // A scrambled first packet of the audio PID fails the push.
  TTSDemuxer scrambled;
  TDemuxConfig c2 = AudioOnly();
  scrambled.Configure(c2);
  scrambled.Pause();
  Bytes s = AudioStream({90000});
  s[3] |= 0x80;
  EXPECT_EQ(scrambled.Push(s.data(), s.size()), kDemuxFail);

  // The configuration record round-trips.
  TDemuxConfig r;
  r.VideoPID = 0x8100;
  r.AudioPID = 0x4101;
  r.AudioSelect = 0x81;
  r.PCRPID = 0x1FF;
  r.BufferCount = 7;
  r.BufferSize = 4096;
  r.Flags = 0x10E;
  const auto bytes = r.Write();
  const TDemuxConfig back = TDemuxConfig::Read(bytes);
  EXPECT_EQ(back.Write(), bytes);
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[1], 0x81);
}

}  // namespace

namespace {

// MPEG-2 half-rate audio (24 kHz Layer II) is taken only when every MPEG
// audio version is accepted; MPEG-1 Layer II is taken either way.
TEST(TSDemuxerTest, EveryMPEGAudioVersionOnlyWhenAskedFor) {
  struct Case {
    const char* name;
    int sampleRate;
    bool allVersions;
    bool known;
  };
  const Case cases[] = {
      {"mpeg1_48k", 48000, false, true},
      {"mpeg2_24k", 24000, false, false},
      {"mpeg2_24k_all", 24000, true, true},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ts = dir.path() / (std::string(c.name) + ".ts");
    auto [status, out] = RunProgram({Which("ffmpeg"), "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "sine=frequency=300:sample_rate=" + std::to_string(c.sampleRate) + ":duration=1",
                                     "-c:a", "mp2", "-b:a", "64k", ts.string()});
    ASSERT_EQ(status, 0) << out;
    TDemuxConfig config;
    config.AudioPID = static_cast<uint16_t>(0x100 | kAudioTypeMPEG);
    TDemuxSettings settings;
    settings.allMPEGAudio = c.allVersions;
    Harness h(config, settings);
    h.PushAll(ReadBytes(ts), 1316, false);
    EXPECT_EQ((h.demux.Statistics().status & kStatusAudioFormatKnown) != 0, c.known);
    if (c.known) EXPECT_EQ(h.demux.AudioFormat().SampleRate, static_cast<uint32_t>(c.sampleRate));
  }
}

}  // namespace
