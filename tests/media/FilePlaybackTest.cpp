// A file through the whole chain (analysis, demultiplexer, decoder): every
// picture must equal what the ffmpeg program decodes from the same file.

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include "MediaTestSupport.h"
#include "media/FilePlayback.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro::media;
using namespace vantoro::media::test;

// For each codec mix, writes a 1.2 s transport stream with ffmpeg, takes ffmpeg's decode of its
// video as reference, and plays it through PlayFile, packing each picture the same way.
TEST(FilePlaybackTest, PicturesEqualFfmpegsThroughTheWholeChain) {
  const struct {
    const char* name;
    std::vector<std::string> codec;
  } cases[] = {
      {"mpeg2", {"-c:v", "mpeg2video", "-bf", "2", "-c:a", "mp2"}},
      {"h264", {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "12", "-c:a", "aac"}},
      {"hevc", {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=none", "-c:a", "ac3"}},
  };
  vantoro::test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ts = dir.path() / (std::string(c.name) + ".ts");
    std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=size=64x48:rate=25:duration=1.2", "-f", "lavfi", "-i",
                                     "sine=frequency=500:sample_rate=48000:duration=1.2"};
    // Codec arguments go after both inputs and before the output path.
    argv.insert(argv.end(), c.codec.begin(), c.codec.end());
    argv.push_back(ts.string());
    vantoro::media::test::Run(argv);
    const auto reference = ReferenceVideo(dir.path(), ts, "yuv420p", 64 * 48 * 3 / 2);

    std::vector<std::string> pictures;
    TPlayOptions options;
    options.onVideoFrame = [&](const AVFrame* frame, int64_t) { pictures.push_back(PackVideo(frame)); };
    const TPlayReport report = PlayFile(ts, options);
    ASSERT_TRUE(report.ok) << report.error;
    // A file written in one go has continuous streams, so no discontinuity may be reported; audio
    // must have been decoded too.
    EXPECT_EQ(report.discontinuities, 0u);
    ASSERT_EQ(pictures.size(), reference.size());
    for (size_t i = 0; i < pictures.size(); ++i) EXPECT_EQ(pictures[i], reference[i]) << "picture " << i;
    EXPECT_GT(report.audio.decoded, 0u);
  }
}

}  // namespace
