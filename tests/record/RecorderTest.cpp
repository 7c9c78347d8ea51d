// The recorder: transport-stream recordings of a real capture, splitting,
// and the faults that must stop a recording and be reported.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "record/Recorder.h"
#include "support/Subprocess.h"
#include "support/PacketFilter.h"
#include "support/TempDir.h"

namespace {

using vantoro::test::PacketsOfPIDs;

using namespace vantoro::record;
using vantoro::test::ReadText;
using vantoro::test::TempDir;

// VANTORO_TEST_DATA_DIR is a compile-time definition that points at the test data.
std::string Capture() { return ReadText(std::string(VANTORO_TEST_DATA_DIR) + "/broadcast/test-064-head.ts"); }

// The capture's service: PAT, PMT 0x1000, H.264 0x100 (also the PCR), MPEG audio 0x101.
const std::vector<TPidInfo> kService = {
    {0, kPidPAT}, {0x1000, kPidPMT}, {0x100, kPidH264Video}, {0x101, kPidMPEGAudio}};

// Continuity counters of payload packets that neither repeat nor follow on.
uint64_t CounterBreaks(const std::string& ts) {
  // Holds the last counter seen for each PID. The first packet of a PID is never counted as a
  // break.
  std::map<int, int> last;
  uint64_t breaks = 0;
  // Walks whole 188-byte packets only, so a trailing partial packet is ignored.
  for (size_t i = 0; i + 188 <= ts.size(); i += 188) {
    const auto* p = reinterpret_cast<const uint8_t*>(ts.data() + i);
    // Packets without a payload are skipped, because their counter does not advance.
    if (!(p[3] & 0x10)) continue;
    const int pid = (p[1] & 0x1F) << 8 | p[2];
    const int cc = p[3] & 0x0F;
    // A repeated counter is allowed and 15 followed by 0 wraps correctly. After 15, however, a
    // counter of 2 counts as one break.
    if (last.count(pid) && cc != last[pid] && cc != ((last[pid] + 1) & 0x0F)) ++breaks;
    last[pid] = cc;
  }
  return breaks;
}

void PushAll(TRecorder& r, const std::string& ts) {
  // Feeds the recorder one packet at a time, as a capture source would.
  for (size_t i = 0; i + 188 <= ts.size(); i += 188) r.PushPacket(reinterpret_cast<const uint8_t*>(ts.data() + i));
}

TEST(RecorderTest, TransportStreamOfTheServiceAndItsParts) {
  const std::string capture = Capture();
  // Without the video PID: the audio-only variant of the same service.
  const struct {
    const char* name;
    std::vector<TPidInfo> pids;
    std::vector<int> expected;
  } cases[] = {
      {"service", kService, {0, 0x1000, 0x100, 0x101}},
      {"radio", {{0, kPidPAT}, {0x1000, kPidPMT}, {0x101, kPidMPEGAudio}}, {0, 0x1000, 0x101}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TRecorder r;
    // Start returns false on failure, and Error() then holds the reason.
    ASSERT_TRUE(r.Start(c.pids, dir.path() / "rec.ts", false)) << r.Error();
    PushAll(r, capture);
    EXPECT_TRUE(r.Stop()) << r.Error();
    // The file must hold exactly the capture's packets of the selected PIDs, in their order. In
    // the radio case, the video packets of 0x100 are left out.
    EXPECT_EQ(ReadText(dir.path() / "rec.ts"), PacketsOfPIDs(capture, c.expected));
    const TRecorderStats s = r.Stats();
    // bytesWritten counts only what reached the file, so it equals the filtered size.
    EXPECT_EQ(s.bytesWritten, PacketsOfPIDs(capture, c.expected).size());
    EXPECT_EQ(s.continuityErrors, 0u);
    EXPECT_EQ(s.packetsDropped, 0u);
  }

  // Split into parts of 1 MiB less a pack: the parts, joined, are the whole.
  std::string big;
  // Joining copies makes the counters jump at each seam. That gives a known, nonzero number of
  // continuity errors to compare against CounterBreaks.
  for (int i = 0; i < 16; ++i) big += capture;  // the counters jump at each join
  TempDir dir;
  TRecorder whole, split;
  split.SetSplitSize(1);
  // A file in the way of the second part is kept; that part takes the next free name.
  vantoro::test::WriteText(dir.path() / "08-15 20-15-00_News Today-02.ts", "keep");
  // A split size of 1 means 1 MiB less one 2048-byte pack: 1048576 - 2048 = 1046528.
  EXPECT_EQ(split.SplitBytes(), 1046528u);
  ASSERT_TRUE(whole.Start(kService, dir.path() / "whole.ts", false));
  ASSERT_TRUE(split.Start(kService, dir.path() / "08-15 20-15-00_News Today.ts", false));
  PushAll(whole, big);
  PushAll(split, big);
  ASSERT_TRUE(whole.Stop());
  ASSERT_TRUE(split.Stop());
  const TRecorderStats s = split.Stats();
  // The three files are the started name, then part -01, then part 02, which is moved to -02_01
  // because the kept file holds the -02 name.
  ASSERT_EQ(s.files.size(), 3u);
  EXPECT_EQ(s.files[1], dir.path() / "08-15 20-15-00_News Today-01.ts");
  EXPECT_EQ(s.files[2], dir.path() / "08-15 20-15-00_News Today-02_01.ts");
  EXPECT_EQ(ReadText(dir.path() / "08-15 20-15-00_News Today-02.ts"), "keep");
  std::string joined;
  for (const auto& f : s.files) {
    const std::string part = ReadText(f);
    EXPECT_LE(part.size(), 1046528u);
    joined += part;
  }
  // Splitting must neither lose nor repeat a packet.
  EXPECT_EQ(joined, ReadText(dir.path() / "whole.ts"));
  EXPECT_EQ(s.continuityErrors, CounterBreaks(PacketsOfPIDs(big, {0, 0x1000, 0x100, 0x101})));
  EXPECT_GT(s.continuityErrors, 0u);
}

TEST(RecorderTest, AnExistingFileIsNeverOverwritten) {
  TempDir dir;
  vantoro::test::WriteText(dir.path() / "rec.ts", "keep me");
  TRecorder r;
  // Start refuses a path that already exists, and the error carries the system's text for that
  // case.
  EXPECT_FALSE(r.Start(kService, dir.path() / "rec.ts", false));
  EXPECT_NE(r.Error().find("File exists"), std::string::npos) << r.Error();
  EXPECT_EQ(ReadText(dir.path() / "rec.ts"), "keep me");
  // After a failed Start, PushPacket returns false and writes nothing.
  EXPECT_FALSE(r.PushPacket(reinterpret_cast<const uint8_t*>(Capture().data())));
}

TEST(RecorderTest, AFullDiskStopsTheRecordingAndIsReported) {
  // The opener hook replaces the normal file open. Every write to /dev/full fails with "No space
  // left on device".
  TRecorder r([](const std::filesystem::path&) { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); });
  ASSERT_TRUE(r.Start(kService, "/dev/full", false)) << r.Error();
  const std::string capture = Capture();
  // Pushing continues until the recorder stops itself, for at most 20 rounds.
  for (int round = 0; round < 20 && r.Running(); ++round) PushAll(r, capture);
  EXPECT_FALSE(r.Stop());
  EXPECT_NE(r.Error().find("No space left on device"), std::string::npos) << r.Error();
  EXPECT_FALSE(r.Running());
  // No write succeeded, so nothing is counted as written.
  EXPECT_EQ(r.Stats().bytesWritten, 0u);
}

TEST(RecorderTest, AFileSizeLimitStopsTheRecordingAndIsReported) {
  TempDir dir;
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  // SIGXFSZ is ignored so that going over the limit makes write fail with EFBIG instead of ending
  // the test process.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old;
  limit.rlim_cur = 100000;
  setrlimit(RLIMIT_FSIZE, &limit);
  TRecorder r;
  const bool started = r.Start(kService, dir.path() / "rec.ts", false);
  if (started) PushAll(r, Capture());
  const bool clean = r.Stop();
  // The old limit and signal handler come back before any assertion, so a failed ASSERT cannot
  // leave them in place.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(started);
  EXPECT_FALSE(clean);
  EXPECT_NE(r.Error().find("File too large"), std::string::npos) << r.Error();
  // The write that reaches the limit is partial, and exactly the 100000 bytes that fit are
  // counted.
  EXPECT_EQ(r.Stats().bytesWritten, 100000u);
}

TEST(RecorderTest, AStalledWriterDropsWholePacketsAndCountsThem) {
  TempDir dir;
  TRecorder r;
  // 524288 bytes is 512 KiB of buffered data that may wait for the writer.
  r.SetWriteBudget(524288);  // one block of the video block size
  ASSERT_TRUE(r.Start(kService, dir.path() / "rec.ts", false));
  // Holding the writer makes the buffer fill, so later packets have to be dropped.
  r.HoldWriterForTest(true);
  std::string big;
  for (int i = 0; i < 8; ++i) big += Capture();
  PushAll(r, big);  // returns: the pushing side never waits for the disk
  const uint64_t dropped = r.Stats().packetsDropped;
  EXPECT_GT(dropped, 0u);
  r.HoldWriterForTest(false);
  EXPECT_TRUE(r.Stop()) << r.Error();
  const std::string written = ReadText(dir.path() / "rec.ts");
  EXPECT_EQ(written.size() % 188, 0u);  // whole packets only
  // Every packet of the selected PIDs is either written or counted as dropped, never cut in part.
  EXPECT_EQ(written.size() / 188 + dropped, PacketsOfPIDs(big, {0, 0x1000, 0x100, 0x101}).size() / 188);
  // Each written packet must start with the transport-stream sync byte 0x47.
  for (size_t i = 0; i < written.size(); i += 188) ASSERT_EQ(written[i], 0x47) << i;
}

}  // namespace

namespace {

using vantoro::test::RunProgram;

// A two-second MPEG-2 + audio transport stream made at test time.
std::string MakeTS(const std::filesystem::path& folder, const std::string& audioCodec) {
  const auto ts = folder / ("src-" + audioCodec + ".ts");
  // The source is a 160x120, 25 fps, two-second test picture and a 440 Hz sine tone, with a GOP of
  // 12 frames. The audio codec is chosen by the caller.
  auto [status, out] = RunProgram({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "mpeg2video", "-g", "12",
                                   "-c:a", audioCodec, ts.string()});
  EXPECT_EQ(status, 0) << out;
  return ReadText(ts);
}

// ffprobe's "codec_name,duration" per stream, and the format's duration.
std::string Probe(const std::filesystem::path& file) {
  // csv=p=0 prints bare values, one line per section, and the format's duration comes last.
  auto [status, out] = RunProgram({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                   "stream=codec_name:format=duration", "-of", "csv=p=0", file.string()});
  EXPECT_EQ(status, 0) << out;
  return out;
}

double FormatDuration(const std::string& probe) {
  // Trailing line ends are skipped so the last value line can be found. For
  // "mpeg2video\nac3\n2.000000\n", the substring taken is "2.000000\n" and stod reads 2.0. With a
  // single line, start is npos and parsing starts at 0.
  const size_t last = probe.find_last_not_of("\r\n");
  const size_t start = probe.find_last_of('\n', last);
  return std::stod(probe.substr(start == std::string::npos ? 0 : start + 1));
}

TEST(RecorderTest, ProgramStreamOfMPEG2AndAC3) {
  TempDir dir;
  const std::string ts = MakeTS(dir.path(), "ac3");
  TRecorder r;
  r.SetFormat(kRecordPS);
  r.SetOptions(0x0F);  // DVD packs, short ones filled with padding
  const auto file = dir.path() / "rec.mpg";
  ASSERT_TRUE(r.Start({{0, kPidPAT}, {0x1000, kPidPMT}, {0x100, kPidMPEG2Video}, {0x101, kPidAC3Audio}}, file, false))
      << r.Error();
  PushAll(r, ts);
  ASSERT_TRUE(r.Stop()) << r.Error();
  const std::string ps = ReadText(file);
  ASSERT_GT(ps.size(), 2048u);
  // DVD packs only, then the end code; the first pack carries the system header.
  EXPECT_EQ((ps.size() - 4) % 2048, 0u);
  for (size_t i = 0; i + 4 < ps.size(); i += 2048) ASSERT_EQ(ps.substr(i, 4), std::string("\0\0\1\xBA", 4)) << i;
  EXPECT_EQ(ps.substr(ps.size() - 4), std::string("\0\0\1\xB9", 4));
  // The pack header is 14 bytes plus the stuffing length held in the low three bits of byte 13, so
  // the system header follows right after it.
  const size_t packHeader = 14 + (static_cast<uint8_t>(ps[13]) & 7);
  EXPECT_EQ(ps.substr(packHeader, 4), std::string("\0\0\1\xBB", 4));
  const std::string probe = Probe(file);
  EXPECT_NE(probe.find("mpeg2video"), std::string::npos) << probe;
  EXPECT_NE(probe.find("ac3"), std::string::npos) << probe;
  // The tolerance allows for the timestamps of the first and last frames.
  EXPECT_NEAR(FormatDuration(probe), 2.0, 0.25) << probe;
}

TEST(RecorderTest, AudioElementaryStreams) {
  const struct {
    const char* codec;
    uint8_t type;
    const char* sync;  // the first bytes of the file
  } cases[] = {
      {"ac3", kPidAC3Audio, "\x0B\x77"},
      {"mp2", kPidMPEGAudio, "\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codec);
    TempDir dir;
    const std::string ts = MakeTS(dir.path(), c.codec);
    TRecorder r;
    r.SetFormat(kRecordAudioES);
    const auto file = dir.path() / (std::string("rec.") + c.codec);
    ASSERT_TRUE(r.Start({{0, kPidPAT}, {0x100, kPidMPEG2Video}, {0x101, c.type}}, file, false)) << r.Error();
    PushAll(r, ts);
    ASSERT_TRUE(r.Stop()) << r.Error();
    const std::string es = ReadText(file);
    ASSERT_GT(es.size(), 100u);
    // The first audio frame starts the file, with nothing before it.
    EXPECT_EQ(es.substr(0, std::strlen(c.sync)), c.sync);
    const std::string probe = Probe(file);
    EXPECT_NE(probe.find(c.codec), std::string::npos) << probe;
    // The duration must survive the conversion, within a quarter second.
    EXPECT_NEAR(FormatDuration(probe), 2.0, 0.25) << probe;
  }
}

}  // namespace
