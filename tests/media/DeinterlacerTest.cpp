/*
 * Tests the deinterlacing the decoder applies to interlaced MPEG-2. Ten top-field-first 64x48
 * pictures are encoded through a transport stream, decoded by TDecoder under different options,
 * and compared byte for byte with ffmpeg's decode through the bwdif filter. By default there is a
 * picture per field, 20 ms apart; the frame rate setting gives one per frame; switching it off
 * gives ffmpeg's unfiltered pictures.
 */
#include "media/Deinterlacer.h"

#include <gtest/gtest.h>

#include "MediaTestSupport.h"
#include "media/Decoder.h"
#include "support/TempDir.h"

namespace vantoro::media {
namespace {

using namespace vantoro::media::test;
using vantoro::test::TempDir;

constexpr size_t kFrameBytes = 64 * 48 * 3 / 2;

class Deinterlacing : public ::testing::Test {
 protected:
  void SetUp() override {
    es_ = dir_ / "interlaced.es";
    stream_ = MakeStreamFromTS(dir_.path(),
                               {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-frames:v", "10", "-pix_fmt",
                                "yuv420p"},
                               {"-c:v", "mpeg2video", "-flags", "+ilme+ildct", "-top", "1"}, "mpeg2video", es_);
    // ffmpeg's decode with no filter, the expected output when deinterlacing is off.
    plain_ = ReferenceVideo(dir_.path(), es_, "yuv420p", kFrameBytes);
    ASSERT_EQ(plain_.size(), 10u);
  }

  TCollected DecodeAll(TDecoderOptions options) {
    ts::TSamplePool pool(256, 1000);
    TCollected got;
    TDecoder decoder(TCodec::MPEG2Video, options);
    Feed(decoder, pool, stream_, TFeed{}, Collect(got));
    SendFlags(decoder, pool, ts::kSampleEndOfStream, Collect(got));
    return got;
  }

  TempDir dir_;
  std::filesystem::path es_;
  TStream stream_;
  std::vector<std::string> plain_;
};

TEST_F(Deinterlacing, IsOnByDefaultAndGivesAFramePerFieldLikeBwdif) {
  const auto reference = ReferenceVideo(dir_.path(), es_, "yuv420p", kFrameBytes, "bwdif");
  // Ten frames of two fields each give 20 pictures.
  ASSERT_EQ(reference.size(), 20u);
  const TCollected got = DecodeAll(TDecoderOptions{});
  ASSERT_EQ(got.frames.size(), reference.size());
  for (size_t i = 0; i < reference.size(); ++i) EXPECT_TRUE(got.frames[i] == reference[i]) << "frame " << i;
  // Fields are 20 ms apart.
  for (size_t i = 1; i < got.pts.size(); ++i) EXPECT_EQ(got.pts[i] - got.pts[i - 1], 1800) << "frame " << i;
  // The first field keeps the first unit's own stamp; later ones are derived from it.
  EXPECT_EQ(got.pts[0], stream_.units[0].pts);
}

TEST_F(Deinterlacing, FrameRateKeepsOneFramePerFrame) {
  const auto reference = ReferenceVideo(dir_.path(), es_, "yuv420p", kFrameBytes, "bwdif=mode=send_frame");
  ASSERT_EQ(reference.size(), 10u);
  TDecoderOptions options;
  options.deinterlaceRate = TDeinterlacer::TRate::Frame;
  const TCollected got = DecodeAll(options);
  ASSERT_EQ(got.frames.size(), reference.size());
  for (size_t i = 0; i < reference.size(); ++i) EXPECT_TRUE(got.frames[i] == reference[i]) << "frame " << i;
  // 3600 ticks is 90000 / 25, one frame period at 25 fps.
  for (size_t i = 1; i < got.pts.size(); ++i) EXPECT_EQ(got.pts[i] - got.pts[i - 1], 3600) << "frame " << i;
}

TEST_F(Deinterlacing, SwitchedOffGivesTheDecodedFrames) {
  TDecoderOptions options;
  options.deinterlace = false;
  const TCollected got = DecodeAll(options);
  ASSERT_EQ(got.frames.size(), plain_.size());
  for (size_t i = 0; i < plain_.size(); ++i) EXPECT_TRUE(got.frames[i] == plain_[i]) << "frame " << i;
  // And the filter does change them, or the tests above would prove nothing.
  const auto filtered = ReferenceVideo(dir_.path(), es_, "yuv420p", kFrameBytes, "bwdif=mode=send_frame");
  ASSERT_EQ(filtered.size(), plain_.size());
  EXPECT_FALSE(filtered == plain_);
}

}  // namespace
}  // namespace vantoro::media
