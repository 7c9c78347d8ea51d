/*
 * Tests TDecoder against the ffmpeg program. Each case encodes a short lavfi test pattern or tone,
 * turns it into units with time stamps through the support helpers, and feeds them through a
 * TSamplePool. The pictures or samples collected, and their times, are then compared with what
 * ffmpeg decodes from the same elementary stream. The video cases run over MPEG-2, H.264 and HEVC
 * with B-frames, so units arrive in decode order and must come out in presentation order. Sending
 * the end-of-stream flag hands out the pictures still held back, and many tests then check that
 * every pool buffer came back.
 */
#include "media/Decoder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "MediaTestSupport.h"
#include "support/TempDir.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace vantoro::media {
namespace {

using namespace vantoro::media::test;
using vantoro::test::TempDir;

// Buffer count for nearly every pool below; DecoderBuffers uses a pool of four instead, to show
// that buffers come back while decoding goes on.
constexpr size_t kPoolBuffers = 256;

// ffmpeg input arguments for a lavfi test pattern of the given size at 25 frames per second, cut
// to the given number of pictures in yuv420p, the layout the reference pictures are packed in.
std::vector<std::string> VideoInput(const std::string& size, int frames) {
  return {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25", "-frames:v", std::to_string(frames),
          "-pix_fmt", "yuv420p"};
}

// Half a second of a 440 Hz sine at 48 kHz, made stereo by -ac 2; every audio case encodes this.
const std::vector<std::string> kAudioInput = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=0.5",
                                              "-ac", "2"};

// One video codec under test: the gtest name, the codec the decoder opens, the ffmpeg encoder
// arguments and the raw output format the elementary stream is written in.
struct VideoCase {
  const char* name;
  TCodec codec;
  std::vector<std::string> args;
  const char* format;
};

// Each encoder is asked for two B-frames and a group of six pictures, so the decoder must reorder;
// the HEVC case passes both settings through -x265-params.
const VideoCase kVideoCases[] = {
    {"MPEG2", TCodec::MPEG2Video, {"-c:v", "mpeg2video", "-bf", "2", "-g", "6"}, "mpeg2video"},
    {"H264", TCodec::H264, {"-c:v", "libx264", "-bf", "2", "-g", "6"}, "h264"},
    {"HEVC", TCodec::HEVC, {"-c:v", "libx265", "-x265-params", "log-level=error:bframes=2:keyint=6"}, "hevc"},
};

// Per codec, encodes kFrames pictures through a transport stream into an elementary stream, and
// keeps ffmpeg's own decode of that stream as the expected pictures.
class VideoDecoding : public ::testing::TestWithParam<VideoCase> {
 protected:
  static constexpr int kFrames = 12;
  // One packed 64x48 yuv420p picture: 3072 luma bytes plus two 32x24 chroma planes of 768 bytes
  // each, 4608 in all.
  static constexpr size_t kFrameBytes = 64 * 48 * 3 / 2;

  void SetUp() override {
    es_ = dir_ / "video.es";
    stream_ = MakeStreamFromTS(dir_.path(), VideoInput("64x48", kFrames), GetParam().args, GetParam().format, es_);
    reference_ = ReferenceVideo(dir_.path(), es_, "yuv420p", kFrameBytes);
    // ffmpeg must give back exactly the encoded pictures, and the stream needs at least one unit
    // per picture for the tests that index units.
    ASSERT_EQ(reference_.size(), size_t{kFrames});
    ASSERT_GE(stream_.units.size(), size_t{kFrames});
  }

  // Units carry their stamps in decode order; sorting gives the order the decoder must hand
  // pictures out in, e.g. stamps arriving as 0, 3, 1, 2 frame periods come out as 0, 1, 2, 3.
  std::vector<int64_t> PtsInOrder() const {
    std::vector<int64_t> pts;
    for (const TUnit& u : stream_.units) pts.push_back(u.pts);
    std::sort(pts.begin(), pts.end());
    return pts;
  }

  TempDir dir_;
  std::filesystem::path es_;
  TStream stream_;
  std::vector<std::string> reference_;
};

TEST_P(VideoDecoding, FramesMatchFFmpegAndCarryTheirPESTimeStamps) {
  ts::TSamplePool pool(kPoolBuffers, 1000);
  TCollected got;
  {
    // The inner scope destroys the decoder before the second pool check, so both the flush and the
    // destructor must leave every buffer in the pool.
    TDecoder decoder(GetParam().codec);
    ASSERT_TRUE(decoder.IsOpen());
    // TFeed{} feeds every unit stamped; Collect gathers into got the pictures, their times and the
    // estimated flags that the checks below read.
    Feed(decoder, pool, stream_, TFeed{}, Collect(got));
    SendFlags(decoder, pool, ts::kSampleEndOfStream, Collect(got));
    // Drained and flushed: libavcodec holds no packet, so every buffer is back.
    EXPECT_EQ(pool.Available(), pool.Count());
  }
  EXPECT_EQ(pool.Available(), pool.Count());
  EXPECT_TRUE(got.allVideo);
  ASSERT_EQ(got.frames.size(), reference_.size());
  for (size_t i = 0; i < reference_.size(); ++i) EXPECT_TRUE(got.frames[i] == reference_[i]) << "frame " << i;
  // Every unit had its PES stamp, so the output must carry those stamps in presentation order,
  // with none of them estimated.
  EXPECT_EQ(got.pts, PtsInOrder());
  EXPECT_EQ(std::count(got.estimated.begin(), got.estimated.end(), true), 0);
}

TEST_P(VideoDecoding, FramesWithoutTimeStampFollowOnByTheFrameDuration) {
  ts::TSamplePool pool(kPoolBuffers, 1000);
  TCollected got;
  TDecoder decoder(GetParam().codec);
  TFeed feed;
  // Only every fourth unit keeps its stamp. The decoder must fill in the rest from the frame
  // duration (3600 ticks of 90 kHz at 25 fps) and mark them estimated, yet the times must still
  // equal the sorted stamps.
  feed.ptsEvery = 4;
  Feed(decoder, pool, stream_, feed, Collect(got));
  SendFlags(decoder, pool, ts::kSampleEndOfStream, Collect(got));
  ASSERT_EQ(got.frames.size(), reference_.size());
  EXPECT_EQ(got.pts, PtsInOrder());
  EXPECT_GT(std::count(got.estimated.begin(), got.estimated.end(), true), 0);
}

// A stream whose time stamps are wrong (here: every one after the first
// thrown off by seconds) is timed by the frame rate from its first stamp.
TEST_P(VideoDecoding, WithFirstStampOnlyWrongStampsAreReplacedByTheFrameRate) {
  TStream wrong = stream_;
  // Adds i % 3 seconds in 90 kHz ticks: unit 1 gains 90000, unit 2 gains 180000, unit 3 nothing,
  // and so on; unit 0 keeps its right stamp.
  for (size_t i = 1; i < wrong.units.size(); ++i) wrong.units[i].pts += static_cast<int64_t>(i % 3) * 90000;
  for (const bool firstOnly : {false, true}) {
    SCOPED_TRACE(firstOnly ? "first stamp only" : "every stamp");
    ts::TSamplePool pool(kPoolBuffers, 1000);
    TCollected got;
    TDecoderOptions options;
    options.firstStampOnly = firstOnly;
    TDecoder decoder(GetParam().codec, options);
    Feed(decoder, pool, wrong, TFeed{}, Collect(got));
    SendFlags(decoder, pool, ts::kSampleEndOfStream, Collect(got));
    ASSERT_EQ(got.frames.size(), reference_.size());
    // When every stamp is used, the wrong ones come through and the times differ from the sorted
    // originals. With firstStampOnly, only unit 0's stamp counts and the frame rate gives the
    // rest, which matches them.
    EXPECT_EQ(got.pts == PtsInOrder(), firstOnly);
  }
}

TEST_P(VideoDecoding, EndOfStreamHandsOutTheFramesHeldBackAndTheDecoderStartsAfresh) {
  ts::TSamplePool pool(kPoolBuffers, 1000);
  TCollected got;
  TDecoder decoder(GetParam().codec);
  Feed(decoder, pool, stream_, TFeed{}, Collect(got));
  const size_t beforeEnd = got.frames.size();
  EXPECT_LT(beforeEnd, reference_.size());  // the parser at least waits for the next frame
  SendFlags(decoder, pool, ts::kSampleEndOfStream, Collect(got));
  ASSERT_EQ(got.frames.size(), reference_.size());

  // The same stream again decodes in full.
  TCollected again;
  // No Reopen in between: the end-of-stream flush alone has to leave the decoder ready for a
  // stream starting from its first key picture.
  Feed(decoder, pool, stream_, TFeed{}, Collect(again));
  SendFlags(decoder, pool, ts::kSampleEndOfStream, Collect(again));
  ASSERT_EQ(again.frames.size(), reference_.size());
  for (size_t i = 0; i < reference_.size(); ++i) EXPECT_TRUE(again.frames[i] == reference_[i]) << "frame " << i;
  EXPECT_EQ(again.pts, PtsInOrder());
}

TEST_P(VideoDecoding, WholeFramesInsideABufferReachLibavcodecWithoutACopy) {
  // Several frames to a buffer, so most lie wholly inside one; libavcodec's
  // frame threads let go of them on their own threads.
  ts::TSamplePool pool(kPoolBuffers, 8192);
  TCollected got;
  {
    TDecoder decoder(GetParam().codec);
    TFeed feed;
    // 8192-byte buffers filled without regard to PES boundaries, so some frames straddle two
    // buffers and must be joined, while whole ones can be shared.
    feed.chunk = 8192;
    feed.pesAligned = false;
    Feed(decoder, pool, stream_, feed, Collect(got));
    SendFlags(decoder, pool, ts::kSampleEndOfStream, Collect(got));
    // Counts packets handed to libavcodec by reference into a pool buffer rather than copied; at
    // least one must have been.
    EXPECT_GT(decoder.PacketsShared(), 0u);
    EXPECT_EQ(pool.Available(), pool.Count());
  }
  EXPECT_EQ(pool.Available(), pool.Count());
  ASSERT_EQ(got.frames.size(), reference_.size());
  for (size_t i = 0; i < reference_.size(); ++i) EXPECT_TRUE(got.frames[i] == reference_[i]) << "frame " << i;
}

// Frame threads (four here, whatever the machine) hold the pictures back
// until each thread has a frame; the starting decoder hands the first one
// out as early as a decoder without threads does.
TEST_P(VideoDecoding, WithFrameThreadsTheFirstPictureComesAsEarlyAsWithoutThreads) {
  // How many units were fed when the first picture came out.
  auto firstPictureAfter = [&](int threads, bool quickStart) {
    ts::TSamplePool pool(kPoolBuffers, 1000);
    TDecoderOptions options;
    options.threads = threads;
    options.quickStart = quickStart;
    TDecoder decoder(GetParam().codec, options);
    TCollected got;
    for (size_t i = 0; i < stream_.units.size(); ++i) {
      // Feeds exactly unit i and then looks for a picture; the count returned is 1-based, so 3
      // means the third unit brought out the first picture.
      Feed(decoder, pool, stream_, TFeed{}, Collect(got), i, i + 1);
      if (!got.frames.empty()) return i + 1;
    }
    // No picture during the whole feed gives one past the unit count, which any configuration that
    // did output a picture beats.
    return stream_.units.size() + 1;
  };
  const size_t alone = firstPictureAfter(1, false);
  // Four threads with quickStart must output their first picture after no more units than one
  // thread needs.
  EXPECT_EQ(firstPictureAfter(4, true), alone);
  // libavcodec's MPEG-2 decoder has slice threads only.
  if (avcodec_find_decoder(CodecID(GetParam().codec))->capabilities & AV_CODEC_CAP_FRAME_THREADS) {
    // Without quickStart, four frame threads each take a frame before anything comes out, so the
    // first picture needs more units.
    EXPECT_GT(firstPictureAfter(4, false), alone);
  }
}

// Nothing is lost or doubled at the hand-over to the frame threads: ended
// after each number of units (while the starting decoder still works, and
// after it went) and then given the whole stream again, the pictures and
// their times are those of a decoder without threads, and ffmpeg's.
TEST_P(VideoDecoding, WithFrameThreadsEveryPictureComesOnceAndMatchesFFmpeg) {
  // Feeds the first cut units. It then either sends the end-of-stream flag or, with gap, sets a
  // discontinuity flag on the first unit of a second full pass. The block destroys the decoder
  // before the pool is checked.
  auto decode = [&](int threads, bool quickStart, size_t cut, bool gap) {
    ts::TSamplePool pool(kPoolBuffers, 1000);
    TCollected got;
    {
      TDecoderOptions options;
      options.threads = threads;
      options.quickStart = quickStart;
      TDecoder decoder(GetParam().codec, options);
      Feed(decoder, pool, stream_, TFeed{}, Collect(got), 0, cut);
      TFeed again;
      if (gap)
        again.firstFlags = ts::kSampleDiscontinuity;
      else
        SendFlags(decoder, pool, ts::kSampleEndOfStream, Collect(got));
      Feed(decoder, pool, stream_, again, Collect(got));
      SendFlags(decoder, pool, ts::kSampleEndOfStream, Collect(got));
    }
    EXPECT_EQ(pool.Available(), pool.Count());
    return got;
  };
  for (size_t cut = 1; cut <= size_t{kFrames}; ++cut) {
    SCOPED_TRACE("cut after unit " + std::to_string(cut));
    // One thread without quickStart is the baseline. Four threads with quickStart must match its
    // pictures and times for every cut from 1 to 12 units, so the hand-over point is crossed
    // wherever it lies.
    const TCollected alone = decode(1, false, cut, false);
    const TCollected quick = decode(4, true, cut, false);
    EXPECT_TRUE(quick.frames == alone.frames);
    EXPECT_EQ(quick.pts, alone.pts);
    // After a gap the stream decodes whole again from its first key picture.
    const TCollected resumed = decode(4, true, cut, true);
    // Pictures decoded before the gap may come first; the last reference_.size() pictures must be
    // the whole stream, e.g. 14 pictures out gives from = 2.
    ASSERT_GE(resumed.frames.size(), reference_.size());
    const size_t from = resumed.frames.size() - reference_.size();
    for (size_t i = 0; i < reference_.size(); ++i)
      EXPECT_TRUE(resumed.frames[from + i] == reference_[i]) << "frame " << i;
  }
  // A gap while the starting decoder works, and the stream taken up again
  // in the middle of a group: both decoders go on from the same knowledge,
  // so the pictures are still those of a decoder without threads.
  for (size_t cut = 1; cut <= 2; ++cut) {
    SCOPED_TRACE("gap after unit " + std::to_string(cut));
    // Feeds units 0 to cut-1, skips unit cut, and resumes at cut+1 with a discontinuity flag, so
    // decoding takes up again inside a group of pictures.
    auto resume = [&](int threads, bool quickStart) {
      ts::TSamplePool pool(kPoolBuffers, 1000);
      TCollected got;
      TDecoderOptions options;
      options.threads = threads;
      options.quickStart = quickStart;
      TDecoder decoder(GetParam().codec, options);
      Feed(decoder, pool, stream_, TFeed{}, Collect(got), 0, cut);
      TFeed gap;
      gap.firstFlags = ts::kSampleDiscontinuity;
      Feed(decoder, pool, stream_, gap, Collect(got), cut + 1);
      SendFlags(decoder, pool, ts::kSampleEndOfStream, Collect(got));
      return got;
    };
    const TCollected alone = resume(1, false);
    const TCollected quick = resume(4, true);
    EXPECT_TRUE(quick.frames == alone.frames);
    EXPECT_EQ(quick.pts, alone.pts);
  }
  // Cut 0 sends the end-of-stream flag before anything was fed and then the whole stream; that
  // empty flush must not lose or add a picture.
  const TCollected whole = decode(4, true, 0, false);
  ASSERT_EQ(whole.frames.size(), reference_.size());
  for (size_t i = 0; i < reference_.size(); ++i) EXPECT_TRUE(whole.frames[i] == reference_[i]) << "frame " << i;
  EXPECT_EQ(whole.pts, PtsInOrder());
}

// Instance names take the case name, e.g.
// Codecs/VideoDecoding.FramesMatchFFmpegAndCarryTheirPESTimeStamps/H264.
INSTANTIATE_TEST_SUITE_P(Codecs, VideoDecoding, ::testing::ValuesIn(kVideoCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecoderDiscontinuity, DropsThePartialFrameBeforeTheGap) {
  TempDir dir;
  const auto es = dir / "gap.es";
  // Closed groups of five frames without B-frames: decoding can resume at 10.
  const TStream stream = MakeStreamFromTS(dir.path(), VideoInput("64x48", 15),
                                          {"-c:v", "mpeg2video", "-bf", "0", "-g", "5", "-flags", "+cgop", "-sc_threshold", "1000000000"},
                                          "mpeg2video", es);
  const auto reference = ReferenceVideo(dir.path(), es, "yuv420p", 64 * 48 * 3 / 2);
  ASSERT_EQ(reference.size(), 15u);
  // One unit per picture, so unit n holds picture n and units 10 to 14 form the last closed group.
  ASSERT_EQ(stream.units.size(), 15u);

  TStream cut = stream;
  cut.units[7].size /= 2;  // the signal broke off in the middle of frame 7
  ts::TSamplePool pool(kPoolBuffers, 1000);
  TCollected got;
  {
    TDecoder decoder(TCodec::MPEG2Video);
    // Units 0 to 7 with unit 7 halved, then a jump to unit 10 carrying a discontinuity flag; units
    // 8 and 9 never arrive.
    Feed(decoder, pool, cut, TFeed{}, Collect(got), 0, 8);
    TFeed resume;
    resume.firstFlags = ts::kSampleDiscontinuity;
    Feed(decoder, pool, stream, resume, Collect(got), 10);
    SendFlags(decoder, pool, ts::kSampleEndOfStream, Collect(got));
  }
  EXPECT_EQ(pool.Available(), pool.Count());

  // Before the gap a run from the start, after it frames 10 to 14; nothing
  // patched together from both sides.
  ASSERT_GE(got.frames.size(), 5u);
  // At most pictures 0 to 6 from before the gap plus the five after it; the broken picture 7 must
  // not be among them.
  ASSERT_LE(got.frames.size(), 7u + 5u);
  // The last five pictures are the resumed group whatever ran before, e.g. 12 pictures out gives
  // before = 7, compared with references 0 to 6.
  const size_t before = got.frames.size() - 5;
  for (size_t i = 0; i < before; ++i) EXPECT_TRUE(got.frames[i] == reference[i]) << "frame " << i;
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(got.frames[before + i] == reference[10 + i]) << "frame " << 10 + i;
  // The first resumed picture carries unit 10's own stamp, not a time continued from before the
  // gap.
  EXPECT_EQ(got.pts[before], stream.units[10].pts);
}

TEST(DecoderFormatChange, FinishesTheOldStreamThenDecodesTheNewOne) {
  TempDir dir;
  const auto small = dir / "small.es";
  const auto large = dir / "large.es";
  const std::vector<std::string> mpeg2 = {"-c:v", "mpeg2video", "-bf", "2", "-g", "6"};
  const TStream first = MakeStreamFromTS(dir.path(), VideoInput("64x48", 8), mpeg2, "mpeg2video", small);
  // The second stream is 96x64 with 6 pictures; the expected list is the 8 small pictures of 4608
  // bytes followed by the 6 large ones of 9216 bytes.
  const TStream second = MakeStreamFromTS(dir.path(), VideoInput("96x64", 6), mpeg2, "mpeg2video", large);
  auto expected = ReferenceVideo(dir.path(), small, "yuv420p", 64 * 48 * 3 / 2);
  const auto expectedLarge = ReferenceVideo(dir.path(), large, "yuv420p", 96 * 64 * 3 / 2);
  expected.insert(expected.end(), expectedLarge.begin(), expectedLarge.end());

  ts::TSamplePool pool(kPoolBuffers, 1000);
  TCollected got;
  TDecoder decoder(TCodec::MPEG2Video);
  Feed(decoder, pool, first, TFeed{}, Collect(got));
  TFeed changed;
  // Marks the first unit of the new stream as a format change; no end-of-stream was sent, so the
  // pictures still held from the small stream must come out before the large ones.
  changed.firstFlags = ts::kSampleFormatChanged;
  Feed(decoder, pool, second, changed, Collect(got));
  SendFlags(decoder, pool, ts::kSampleEndOfStream, Collect(got));
  ASSERT_EQ(got.frames.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(got.frames[i] == expected[i]) << "frame " << i;
}

TEST(DecoderFormatChange, ReopenSwitchesToAnotherCodec) {
  TempDir dir;
  const auto mpeg2 = dir / "a.es";
  const auto h264 = dir / "b.es";
  const TStream first = MakeStreamFromTS(dir.path(), VideoInput("64x48", 5), {"-c:v", "mpeg2video"}, "mpeg2video",
                                         mpeg2);
  const TStream second = MakeStreamFromTS(dir.path(), VideoInput("64x48", 5), {"-c:v", "libx264"}, "h264", h264);
  auto expected = ReferenceVideo(dir.path(), mpeg2, "yuv420p", 64 * 48 * 3 / 2);
  const auto expectedH264 = ReferenceVideo(dir.path(), h264, "yuv420p", 64 * 48 * 3 / 2);
  expected.insert(expected.end(), expectedH264.begin(), expectedH264.end());

  ts::TSamplePool pool(kPoolBuffers, 1000);
  TCollected got;
  TDecoder decoder(TCodec::MPEG2Video);
  Feed(decoder, pool, first, TFeed{}, Collect(got));
  // Reopen takes the output callback, so the pictures the MPEG-2 decoder still held reach got
  // before H.264 takes over; all five are expected.
  decoder.Reopen(TCodec::H264, Collect(got));
  EXPECT_EQ(decoder.Codec(), TCodec::H264);
  Feed(decoder, pool, second, TFeed{}, Collect(got));
  SendFlags(decoder, pool, ts::kSampleEndOfStream, Collect(got));
  ASSERT_EQ(got.frames.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(got.frames[i] == expected[i]) << "frame " << i;
}

// Same layout as VideoCase; MP2 and MP3 share the MPEG audio decoder, and AAC is tested in both
// ADTS and LATM framing.
struct AudioCase {
  const char* name;
  TCodec codec;
  std::vector<std::string> args;
  const char* format;
};

const AudioCase kAudioCases[] = {
    {"MP2", TCodec::MPEGAudio, {"-c:a", "mp2", "-b:a", "128k"}, "mp2"},
    {"MP3", TCodec::MPEGAudio, {"-c:a", "libmp3lame", "-write_xing", "0", "-id3v2_version", "0"}, "mp3"},
    {"AC3", TCodec::AC3, {"-c:a", "ac3"}, "ac3"},
    {"EAC3", TCodec::EAC3, {"-c:a", "eac3"}, "eac3"},
    {"AAC", TCodec::AACADTS, {"-c:a", "aac"}, "adts"},
    {"LATM", TCodec::AACLATM, {"-c:a", "aac"}, "latm"},
};

class AudioDecoding : public ::testing::TestWithParam<AudioCase> {
 protected:
  // One second in 90 kHz ticks, given to the first unit so that the expected times have a nonzero
  // base.
  static constexpr int64_t kStart = 90000;

  void SetUp() override {
    es_ = dir_ / "audio.es";
    stream_ = MakeStream(kAudioInput, GetParam().args, GetParam().format, es_);
    stream_.units[0].pts = kStart;
    // More than two 1000-byte buffers of data, so the decoder has to join frames across buffer
    // edges.
    ASSERT_GT(stream_.bytes.size(), 2000u);
  }

  // Decodes the stream in unaligned buffers with one time stamp at the start.
  TCollected DecodeAll(ts::TSamplePool& pool, size_t chunk, uint64_t* shared = nullptr) {
    TCollected got;
    TDecoder decoder(GetParam().codec);
    EXPECT_TRUE(decoder.IsOpen());
    TFeed feed;
    feed.chunk = chunk;
    feed.pesAligned = false;
    Feed(decoder, pool, stream_, feed, Collect(got));
    SendFlags(decoder, pool, ts::kSampleEndOfStream, Collect(got));
    EXPECT_EQ(pool.Available(), pool.Count());
    // Read before the decoder is destroyed on return.
    if (shared) *shared = decoder.PacketsShared();
    return got;
  }

  TempDir dir_;
  std::filesystem::path es_;
  TStream stream_;
};

TEST_P(AudioDecoding, SamplesMatchFFmpeg) {
  ts::TSamplePool pool(kPoolBuffers, 1000);
  const TCollected got = DecodeAll(pool, 1000);
  EXPECT_EQ(pool.Available(), pool.Count());
  EXPECT_TRUE(got.allAudio);
  ASSERT_FALSE(got.samples.empty());
  // ffmpeg's decode of the same file in the format the collected samples are in, so the two byte
  // strings compare exactly.
  const std::string reference = ReferenceAudio(dir_.path(), es_, got.audioFormat);
  ASSERT_EQ(got.audio.size(), reference.size());
  EXPECT_TRUE(got.audio == reference);
}

TEST_P(AudioDecoding, FramesAfterTheStampedOneFollowOnBySampleCount) {
  ts::TSamplePool pool(kPoolBuffers, 1000);
  const TCollected got = DecodeAll(pool, 1000);
  ASSERT_GT(got.pts.size(), 3u);
  EXPECT_EQ(got.pts[0], kStart);
  EXPECT_FALSE(got.estimated[0]);
  int64_t samples = 0;
  for (size_t i = 0; i < got.pts.size(); ++i) {
    // Only the first frame has a stamp; each later time is the start plus the samples before it,
    // turned from 48 kHz into 90 kHz ticks, e.g. after one 1152-sample frame 90000 + 2160 = 92160.
    EXPECT_EQ(got.pts[i], kStart + av_rescale(samples, 90000, 48000)) << "frame " << i;
    if (i > 0) {
      EXPECT_TRUE(got.estimated[i]) << "frame " << i;
    }
    samples += got.samples[i];
  }
}

TEST_P(AudioDecoding, FramesInsideOneBufferAreDecodedWithoutACopy) {
  ts::TSamplePool small(kPoolBuffers, 1000);
  const TCollected copied = DecodeAll(small, 1000);
  ts::TSamplePool large(kPoolBuffers, 8192);
  uint64_t shared = 0;
  // The same audio through 8192-byte buffers, where whole frames can be shared, must equal the
  // 1000-byte run, where frames cross buffer edges more often.
  const TCollected zeroCopy = DecodeAll(large, 8192, &shared);
  EXPECT_GT(shared, 0u);
  EXPECT_EQ(large.Available(), large.Count());
  EXPECT_TRUE(zeroCopy.audio == copied.audio);
}

INSTANTIATE_TEST_SUITE_P(Codecs, AudioDecoding, ::testing::ValuesIn(kAudioCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecoderBuffers, BuffersReturnAsSoonAsTheirPacketsAreDecoded) {
  TempDir dir;
  const auto es = dir / "long.es";
  const TStream stream = MakeStream({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3", "-ac", "2"},
                                    {"-c:a", "mp2", "-b:a", "384k"}, "mp2", es);
  // Four buffers for a stream many times their size: none may stay behind.
  ASSERT_GT(stream.bytes.size(), 10 * 8192u);
  // Four 8192-byte buffers hold 32768 bytes, far less than the stream, so most of it passes
  // through reused buffers.
  ts::TSamplePool pool(4, 8192);
  TDecoder decoder(TCodec::MPEGAudio);
  TFeed feed;
  feed.chunk = 8192;
  feed.pesAligned = false;
  size_t frames = 0;
  Feed(decoder, pool, stream, feed, [&](const TDecodedFrame&) { ++frames; });
  EXPECT_GT(decoder.PacketsShared(), 0u);
  // 3 s at 48 kHz in 1152-sample MP2 frames is 125 frames; no end-of-stream is sent, so more than
  // 100 is asked rather than all of them.
  EXPECT_GT(frames, 100u);
  EXPECT_EQ(pool.Available(), pool.Count());
}

}  // namespace
}  // namespace vantoro::media
