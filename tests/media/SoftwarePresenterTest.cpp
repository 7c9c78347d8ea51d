// The software presenter's picture: what a YUV frame looks like in RGBA.

#include "media/SoftwarePresenter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "media/FFmpegHolders.h"

namespace vantoro::media {
namespace {

// Fills a YUV 4:2:0 frame with one colour: each luma row gets y across the full width, and the
// half-height, half-width chroma planes get u and v. Rows are stepped by linesize, since a row in
// the buffer may be longer than the picture; a 32x16 frame gets 16 luma rows of 32 bytes and 8
// rows of 16 bytes in each chroma plane.
FramePtr Plain(int width, int height, uint8_t y, uint8_t u, uint8_t v) {
  FramePtr f(av_frame_alloc());
  f->format = AV_PIX_FMT_YUV420P;
  f->width = width;
  f->height = height;
  EXPECT_EQ(av_frame_get_buffer(f.get(), 0), 0);
  for (int row = 0; row < height; ++row) std::memset(f->data[0] + row * f->linesize[0], y, width);
  for (int row = 0; row < height / 2; ++row) {
    std::memset(f->data[1] + row * f->linesize[1], u, width / 2);
    std::memset(f->data[2] + row * f->linesize[2], v, width / 2);
  }
  return f;
}

TEST(SoftwarePresenterTest, KeepsTheLastPictureInRGBA) {
  struct Case {
    const char* name;
    uint8_t y, u, v;
    uint8_t r, g, b;
  };
  // Studio-range BT.601 values.
  const Case cases[] = {
      {"black", 16, 128, 128, 0, 0, 0},
      {"white", 235, 128, 128, 255, 255, 255},
      {"red", 81, 90, 240, 255, 0, 0},
      {"blue", 41, 240, 110, 0, 0, 255},
  };
  TSoftwarePresenter presenter;
  EXPECT_TRUE(presenter.Picture().empty());
  int64_t pts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FramePtr f = Plain(32, 16, c.y, c.u, c.v);
    // Each picture's time is one 25 Hz frame (3600 ticks at 90 kHz) after the last: 3600, 7200,
    // 10800, 14400, so LastPts can be checked against the running value.
    presenter.Present(f.get(), pts += 3600);
    ASSERT_EQ(presenter.Width(), 32);
    ASSERT_EQ(presenter.Height(), 16);
    const auto& p = presenter.Picture();
    ASSERT_EQ(p.size(), 32u * 16 * 4);
    // Byte offset of the pixel at row 8, column 16 of the 32-wide RGBA picture: (8 * 32 + 16) * 4
    // = 1088.
    const size_t middle = (8 * 32 + 16) * 4;
    // A margin of 4 allows for rounding in the colour conversion; the alpha byte below must be
    // fully opaque.
    EXPECT_NEAR(p[middle], c.r, 4);
    EXPECT_NEAR(p[middle + 1], c.g, 4);
    EXPECT_NEAR(p[middle + 2], c.b, 4);
    EXPECT_EQ(p[middle + 3], 255);
    EXPECT_EQ(presenter.LastPts(), pts);
  }
  EXPECT_EQ(presenter.FramesShown(), 4u);
}

TEST(SoftwarePresenterTest, APictureSizeChangeIsFollowed) {
  TSoftwarePresenter presenter;
  FramePtr small = Plain(16, 16, 235, 128, 128);
  FramePtr large = Plain(64, 32, 16, 128, 128);
  presenter.Present(small.get(), 0);
  presenter.Present(large.get(), 3600);
  EXPECT_EQ(presenter.Width(), 64);
  EXPECT_EQ(presenter.Height(), 32);
  // The RGBA buffer is resized to 64 * 32 * 4 = 8192 bytes, not kept at the first picture's 16 *
  // 16 * 4.
  EXPECT_EQ(presenter.Picture().size(), 64u * 32 * 4);
  // The last pixel is the new picture's black, not the old one's white.
  EXPECT_NEAR(presenter.Picture()[presenter.Picture().size() - 4], 0, 4);
  EXPECT_EQ(presenter.Picture().back(), 255);
}

}  // namespace
}  // namespace vantoro::media
