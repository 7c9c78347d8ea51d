/*
 * Tests both video areas behind IVideoArea, the software widget and the OpenGL one, on the same
 * checks: colour conversion for each pixel format the decoders hand over, picture shaders,
 * pillarboxing and the aspect override, JPEG snapshots, clearing, pictures presented from another
 * thread, and the alpha-blended overlay plane. Each test builds a two-coloured FFmpeg frame with
 * MakePicture, presents it from a second thread, and waits on the PicturesPainted counter. It then
 * grabs the 640x360 area and samples a few fixed points with ColourNear. Fixtures derive from
 * VideoAreaTestBase, which owns the area; Open must come before Show. The parameterised suites run
 * for both kinds and skip OpenGL on the offscreen platform.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "media/FFmpegHolders.h"
#include "support/TempDir.h"
#include "ui/SoftwareVideoWidget.h"
#include "ui/VideoArea.h"
#include "ui/VideoWidget.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

using namespace vantoro;
using ui::IVideoArea;

// The area is 16:9, so 4:3 pictures get pillars and pictures at 16:9 or wider span the full width.
constexpr int kAreaWidth = 640;
constexpr int kAreaHeight = 360;
// Shader, swscale and bilinear filtering each round a little differently,
// by far less than the 17 or more that a wrong matrix or range gives with the
// colours of the format table.
constexpr int kColourTolerance = 8;
// Looser bound for saturated colours sampled on the shown area in the geometry, thread and overlay
// tests, where scaling and blending add their own rounding.
constexpr int kScreenTolerance = 24;
// Snapshots are saved as JPEG, which is lossy, so saved pixels get the widest bound.
constexpr int kJpegTolerance = 40;

// OpenGL cases are skipped when this is true, and CreateVideoArea is expected to fall back to the
// software widget.
bool Offscreen() { return QGuiApplication::platformName() == QLatin1String("offscreen"); }

struct Rgb {
  int r, g, b;
};
// Primary colours are used where only position matters, not the matrix: pillars, overlay blending
// and the thread test.
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlack{0, 0, 0};
// Colours far from the corners of the cube, where the wrong matrix or range
// would be clipped back to the right colour.
constexpr Rgb kPink{255, 90, 225};
constexpr Rgb kAqua{45, 255, 225};

// Formats a pixel as "(r, g, b)" for failure messages.
std::string Describe(QColor c) {
  return "(" + std::to_string(c.red()) + ", " + std::to_string(c.green()) + ", " + std::to_string(c.blue()) + ")";
}

::testing::AssertionResult ColourNear(const QImage& image, int x, int y, Rgb want, int tolerance) {
  // Checking bounds first keeps pixelColor from being called outside the image. It also turns a
  // wrong grab size into a readable failure instead of a bogus colour.
  if (image.isNull() || !image.rect().contains(x, y))
    return ::testing::AssertionFailure() << "no pixel " << x << "," << y << " in a " << image.width() << "x"
                                         << image.height() << " image";
  // Each channel must be within the tolerance on its own; the distance is not summed over the
  // channels.
  const QColor c = image.pixelColor(x, y);
  if (std::abs(c.red() - want.r) <= tolerance && std::abs(c.green() - want.g) <= tolerance &&
      std::abs(c.blue() - want.b) <= tolerance)
    return ::testing::AssertionSuccess();
  // Returning an AssertionResult lets EXPECT_TRUE print the actual and wanted colours at the
  // failing point.
  return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << Describe(c) << ", want ("
                                       << want.r << ", " << want.g << ", " << want.b << ")";
}

// Y'CbCr of an RGB colour by the textbook formula, so the pictures do not
// depend on the converter under test.
struct Yuv {
  uint8_t y, u, v;
};
// Rounds to the nearest integer after clamping, so out-of-gamut results saturate at 0 or 255
// instead of wrapping.
uint8_t Clamp8(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }
// Worked example: kRed, BT.601, limited range gives y = 0.299, so Y = 16 + 219 * 0.299 = 81. Then
// cb = -0.299 / 1.772 gives U = 128 - 37.8 = 90, and cr = 0.701 / 1.402 = 0.5 gives V = 128 + 112
// = 240.
Yuv ToYuv(Rgb c, bool bt709, bool fullRange) {
  const double kr = bt709 ? 0.2126 : 0.299;
  const double kb = bt709 ? 0.0722 : 0.114;
  const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
  const double y = kr * r + (1 - kr - kb) * g + kb * b;
  const double cb = (b - y) / (2 * (1 - kb));
  const double cr = (r - y) / (2 * (1 - kr));
  if (fullRange) return {Clamp8(255 * y), Clamp8(128 + 255 * cb), Clamp8(128 + 255 * cr)};
  // Limited (MPEG) range puts luma in 16..235 and chroma in 16..240 around 128.
  return {Clamp8(16 + 219 * y), Clamp8(128 + 224 * cb), Clamp8(128 + 224 * cr)};
}

struct Picture {
  AVPixelFormat format = AV_PIX_FMT_YUV420P;
  int width = 64;
  int height = 36;
  AVRational sar{1, 1};
  AVColorSpace colorspace = AVCOL_SPC_UNSPECIFIED;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  // Defaults give a 64x36 (16:9) 4:2:0 picture with square pixels and no colour tags; the cases
  // override only what they test.
  int align = 0;  // 0: FFmpeg's padded rows; 1: rows exactly as wide as the picture
};

// Left half `left`, right half `right`.
media::FramePtr MakePicture(const Picture& p, Rgb left, Rgb right) {
  // Returns nullptr if FFmpeg cannot allocate the buffers, which Show reports as "no test
  // picture".
  media::FramePtr f(av_frame_alloc());
  f->format = p.format;
  f->width = p.width;
  f->height = p.height;
  f->sample_aspect_ratio = p.sar;
  f->colorspace = p.colorspace;
  f->color_range = p.range;
  // av_frame_get_buffer sets linesize, which may exceed width, so every write below indexes rows
  // through linesize[plane].
  if (av_frame_get_buffer(f.get(), p.align) < 0) return nullptr;
  const bool bt709 = p.colorspace == AVCOL_SPC_BT709;
  // The YUVJ formats are full range by definition, so they are encoded full range whatever the
  // range field says.
  const bool full = p.range == AVCOL_RANGE_JPEG || p.format == AV_PIX_FMT_YUVJ420P || p.format == AV_PIX_FMT_YUVJ422P;
  // The split is at width / 2 in luma columns; for the 33-wide cases columns 0..15 are left and
  // 16..32 are right.
  auto colourAt = [&](int x) { return x < p.width / 2 ? left : right; };

  // Packed RGB has a single plane and no chroma, so it returns before the Y'CbCr path.
  if (p.format == AV_PIX_FMT_RGB24) {
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        uint8_t* px = f->data[0] + y * f->linesize[0] + 3 * x;
        px[0] = static_cast<uint8_t>(colourAt(x).r);
        px[1] = static_cast<uint8_t>(colourAt(x).g);
        px[2] = static_cast<uint8_t>(colourAt(x).b);
      }
    return f;
  }
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(p.format);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) f->data[0][y * f->linesize[0] + x] = ToYuv(colourAt(x), bt709, full).y;
  // Chroma plane sizes round up, so odd sizes keep their last column and row: for 33x17 in 4:2:0
  // that is 17x9 chroma samples.
  const int cw = AV_CEIL_RSHIFT(p.width, d->log2_chroma_w);
  const int ch = AV_CEIL_RSHIFT(p.height, d->log2_chroma_h);
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      // Each chroma sample takes the colour of the first luma column it covers (x shifted by the
      // subsampling). With an even split point, no chroma sample mixes both halves.
      const Yuv c = ToYuv(colourAt(x << d->log2_chroma_w), bt709, full);
      // NV12 keeps U and V interleaved in data[1], so each chroma column takes two bytes; the
      // planar formats use data[1] for U and data[2] for V.
      if (p.format == AV_PIX_FMT_NV12) {
        f->data[1][y * f->linesize[1] + 2 * x] = c.u;
        f->data[1][y * f->linesize[1] + 2 * x + 1] = c.v;
      } else {
        f->data[1][y * f->linesize[1] + x] = c.u;
        f->data[2][y * f->linesize[2] + x] = c.v;
      }
    }
  return f;
}

// The presentation thread of the program is some thread other than the UI's.
void PresentFromThread(IVideoArea& area, const AVFrame* frame) {
  // The join makes the call synchronous, so the caller's frame is still alive for the whole
  // Present call and the test goes on only after it returns.
  std::thread presenter([&] { area.Present(frame, 0); });
  presenter.join();
}

// Runs the event loop until `count` pictures have been painted, at most a
// generous deadline (software GL on a busy machine is slow).
bool WaitForPainted(IVideoArea& area, uint64_t count) {
  // Absolute deadline: false is returned if the count is not reached in time, instead of hanging
  // the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  QTimer poll;
  // The 10 ms timer wakes processEvents(WaitForMoreEvents) even when nothing else happens, so the
  // loop gets back to check the count and the deadline.
  poll.start(10);
  while (area.PicturesPainted() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

enum class Kind { Software, OpenGL };

std::string KindName(Kind k) { return k == Kind::OpenGL ? "OpenGL" : "Software"; }
// GoogleTest calls PrintTo to show parameter values in test names and failure output.
void PrintTo(Kind k, std::ostream* os) { *os << KindName(k); }

std::unique_ptr<IVideoArea> MakeArea(Kind k) {
  if (k == Kind::OpenGL) return std::make_unique<ui::VideoWidget>();
  return std::make_unique<ui::SoftwareVideoWidget>();
}

// A shown video area of the kind under test, 640x360.
class VideoAreaTestBase {
 protected:
  void Open(Kind kind) {
    // Any earlier area is released when a new one is assigned.
    area = MakeArea(kind);
    area->widget()->resize(kAreaWidth, kAreaHeight);
    // Shown so the widget actually paints; Show waits on paints counted by the area.
    area->widget()->show();
  }
  // Presents a picture from another thread and waits until it is on screen.
  ::testing::AssertionResult Show(const Picture& p, Rgb left, Rgb right) {
    const media::FramePtr frame = MakePicture(p, left, right);
    if (!frame) return ::testing::AssertionFailure() << "no test picture";
    // Waits for one paint more than before, not for an absolute count, so earlier paints do not
    // satisfy the wait.
    const uint64_t before = area->PicturesPainted();
    PresentFromThread(*area, frame.get());
    if (!WaitForPainted(*area, before + 1)) return ::testing::AssertionFailure() << "picture never painted";
    return ::testing::AssertionSuccess();
  }

  std::unique_ptr<IVideoArea> area;
};

// ---------------------------------------------------------------------------
// Colours of pictures in each format the decoders hand over.

struct ColourCase {
  const char* name;
  Picture picture;
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

// Fields follow Picture's order: format, width, height, sar, colorspace, range, align.
// UnspecifiedIsBt601 is encoded with BT.601 coefficients (bt709 is false when untagged) and
// limited range. OddSizeUnpaddedRows asks for align 1, so rows are as wide as the picture.
const ColourCase kColourCases[] = {
    {"Bt601Limited", {AV_PIX_FMT_YUV420P, 64, 36, {1, 1}, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG}},
    {"Bt709Limited", {AV_PIX_FMT_YUV420P, 64, 36, {1, 1}, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG}},
    {"UnspecifiedIsBt601", {AV_PIX_FMT_YUV420P, 64, 36}},
    {"FullRangeYuvj", {AV_PIX_FMT_YUVJ420P, 64, 36, {1, 1}, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_JPEG}},
    {"Nv12Converted", {AV_PIX_FMT_NV12, 64, 36, {1, 1}, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG}},
    {"FullRange422Converted", {AV_PIX_FMT_YUVJ422P, 64, 36, {1, 1}, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_JPEG}},
    {"Rgb24Converted", {AV_PIX_FMT_RGB24, 64, 36}},
    {"OddSizeUnpaddedRows", {AV_PIX_FMT_YUV420P, 33, 17, {1, 1}, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG, 1}},
    {"OddSizePaddedRows", {AV_PIX_FMT_YUV420P, 33, 17}},
};

class PictureColours : public VideoAreaTestBase,
                       public ::testing::TestWithParam<std::tuple<Kind, ColourCase>> {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp skips the test body as well.
    if (std::get<0>(GetParam()) == Kind::OpenGL && Offscreen()) GTEST_SKIP() << "no OpenGL on the offscreen platform";
    Open(std::get<0>(GetParam()));
  }
};

TEST_P(PictureColours, LeftPinkRightAquaAtTheStreamAspect) {
  const Picture& p = std::get<1>(GetParam()).picture;
  ASSERT_TRUE(Show(p, kPink, kAqua));
  // All cases have square pixels, so the stream aspect is plain width / height, e.g. 33 / 17 for
  // the odd-size cases.
  EXPECT_NEAR(area->StreamAspect(), static_cast<double>(p.width) / p.height, 1e-9);

  const QImage shown = area->Grab();
  ASSERT_EQ(shown.size(), QSize(kAreaWidth, kAreaHeight));
  // Every picture here is wider than 16:9 or exactly that, so it spans the width.
  EXPECT_TRUE(ColourNear(shown, kAreaWidth / 4, kAreaHeight / 2, kPink, kColourTolerance));
  EXPECT_TRUE(ColourNear(shown, kAreaWidth * 3 / 4, kAreaHeight / 2, kAqua, kColourTolerance));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PictureColours, ::testing::Combine(::testing::Values(Kind::Software, Kind::OpenGL),
                                                ::testing::ValuesIn(kColourCases)),
    [](const auto& info) { return KindName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name; });

// ---------------------------------------------------------------------------
// Picture shaders (OpenGL only): flat areas keep their colour under
// sharpening while the edge between them changes; no saturation gives grey.

class PictureShaderTest : public VideoAreaTestBase, public ::testing::Test {
 protected:
  void SetUp() override {
    if (Offscreen()) GTEST_SKIP() << "no OpenGL on the offscreen platform";
    Open(Kind::OpenGL);
    // A default 16:9 picture, pink left and aqua right, so the edge runs down the middle of the
    // area.
    ASSERT_TRUE(Show(Picture{}, kPink, kAqua));
  }
};

TEST_F(PictureShaderTest, SharpenChangesOnlyTheEdgeAndBlackAndWhiteIsGrey) {
  const QImage plain = area->Grab();
  area->SetPictureAdjust(ui::PictureAdjustOf("Sharpen More"));
  const QImage sharp = area->Grab();
  const int y = kAreaHeight / 2;
  EXPECT_TRUE(ColourNear(sharp, kAreaWidth / 4, y, kPink, kColourTolerance));
  EXPECT_TRUE(ColourNear(sharp, kAreaWidth * 3 / 4, y, kAqua, kColourTolerance));
  // Counts the columns within 20 pixels of the edge whose summed channel difference exceeds 12.
  // One changed column is enough to show that sharpening acted on the edge.
  int changed = 0;
  for (int x = kAreaWidth / 2 - 20; x < kAreaWidth / 2 + 20; ++x) {
    const QColor a = plain.pixelColor(x, y), b = sharp.pixelColor(x, y);
    changed += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 12;
  }
  EXPECT_GT(changed, 0) << "the edge looks the same sharpened";

  area->SetPictureAdjust(ui::PictureAdjustOf("Black and White"));
  const QColor grey = area->Grab().pixelColor(kAreaWidth / 4, y);
  // A grey pixel has nearly equal channels; a spread of 3 leaves room for rounding.
  EXPECT_LE(std::max({grey.red(), grey.green(), grey.blue()}) - std::min({grey.red(), grey.green(), grey.blue()}), 3)
      << Describe(grey);
  // Switching back to no shader must give the plain pink again, so the adjustments leave no state
  // behind.
  area->SetPictureAdjust(ui::PictureAdjustOf(ui::kNoShader));
  EXPECT_TRUE(ColourNear(area->Grab(), kAreaWidth / 4, y, kPink, kColourTolerance));
}

// ---------------------------------------------------------------------------
// Geometry, snapshots and clearing, with a 4:3 picture in a 16:9 area: made
// either of square pixels or of a square grid of 4:3-wide pixels.

struct FourThreeCase {
  const char* name;
  Picture picture;
};

void PrintTo(const FourThreeCase& c, std::ostream* os) { *os << c.name; }

// Both are 4:3 on screen: 64x48 with square pixels, and 48x48 with a 4:3 sample aspect, i.e. 48 *
// 4 / 3 = 64 wide by 48.
const FourThreeCase kFourThreeCases[] = {
    {"SquarePixels", {AV_PIX_FMT_YUV420P, 64, 48, {1, 1}}},
    {"WidePixels", {AV_PIX_FMT_YUV420P, 48, 48, {4, 3}}},
};

class FourThreePicture : public VideoAreaTestBase,
                         public ::testing::TestWithParam<std::tuple<Kind, FourThreeCase>> {
 protected:
  void SetUp() override {
    if (std::get<0>(GetParam()) == Kind::OpenGL && Offscreen()) GTEST_SKIP() << "no OpenGL on the offscreen platform";
    Open(std::get<0>(GetParam()));
    ASSERT_TRUE(Show(std::get<1>(GetParam()).picture, kRed, kBlue));
  }
  test::TempDir dir;
};

// The 4:3 picture is 480 wide in the middle of 640: pillars of 80 each side.
constexpr int kPillar = 80;

TEST_P(FourThreePicture, ShowsBlackPillarsUnlessTheAspectIsOverridden) {
  // For WidePixels this only holds if the sample aspect is applied: 48 / 48 * 4 / 3.
  EXPECT_NEAR(area->StreamAspect(), 4.0 / 3.0, 1e-9);
  const int mid = kAreaHeight / 2;
  QImage shown = area->Grab();
  // kPillar / 4 = 20 lies inside the left pillar; kPillar + 40 = 120 lies inside the picture's red
  // half.
  EXPECT_TRUE(ColourNear(shown, kPillar / 4, mid, kBlack, 8));
  EXPECT_TRUE(ColourNear(shown, kAreaWidth - kPillar / 4, mid, kBlack, 8));
  EXPECT_TRUE(ColourNear(shown, kPillar + 40, mid, kRed, kScreenTolerance));
  EXPECT_TRUE(ColourNear(shown, kAreaWidth - kPillar - 40, mid, kBlue, kScreenTolerance));

  // Stretched to 16:9 the picture fills the whole area, so the former pillar points show the
  // picture's colours.
  area->SetAspectOverride(16.0 / 9.0);
  shown = area->Grab();
  EXPECT_TRUE(ColourNear(shown, kPillar / 4, mid, kRed, kScreenTolerance));
  EXPECT_TRUE(ColourNear(shown, kAreaWidth - kPillar / 4, mid, kBlue, kScreenTolerance));
  EXPECT_NEAR(area->StreamAspect(), 4.0 / 3.0, 1e-9) << "the override does not change the stream's aspect";

  // An override of 0 goes back to the stream's aspect, and the pillars return.
  area->SetAspectOverride(0);
  shown = area->Grab();
  EXPECT_TRUE(ColourNear(shown, kPillar / 4, mid, kBlack, 8));
}

TEST_P(FourThreePicture, SnapshotIsThePictureAtItsShownAspect) {
  const QString plain = QString::fromStdString((dir / "plain.jpg").string());
  ASSERT_TRUE(area->SaveSnapshot(plain));
  QImage saved(plain, "JPG");
  // Saved at the shown aspect, not the coded size: WidePixels' 48x48 becomes 64x48.
  ASSERT_EQ(saved.size(), QSize(64, 48));
  EXPECT_TRUE(ColourNear(saved, 8, 24, kRed, kJpegTolerance));
  EXPECT_TRUE(ColourNear(saved, 56, 24, kBlue, kJpegTolerance));

  area->SetAspectOverride(16.0 / 9.0);
  const QString wide = QString::fromStdString((dir / "wide.jpg").string());
  ASSERT_TRUE(area->SaveSnapshot(wide));
  saved = QImage(wide, "JPG");
  ASSERT_EQ(saved.size(), QSize(85, 48));  // 48 * 16 / 9, rounded
  EXPECT_TRUE(ColourNear(saved, 10, 24, kRed, kJpegTolerance));
  EXPECT_TRUE(ColourNear(saved, 75, 24, kBlue, kJpegTolerance));

  // Saving into a folder that does not exist reports failure.
  EXPECT_FALSE(area->SaveSnapshot(QString::fromStdString((dir / "missing/folder/x.jpg").string())));
}

TEST_P(FourThreePicture, ClearGoesBackToBlackAndDropsThePicture) {
  area->Clear();
  const QImage shown = area->Grab();
  for (int x : {kPillar / 4, kAreaWidth / 2 - 100, kAreaWidth / 2 + 100})
    EXPECT_TRUE(ColourNear(shown, x, kAreaHeight / 2, kBlack, 8));
  // After Clear there is no stream aspect and nothing to snapshot.
  EXPECT_EQ(area->StreamAspect(), 0);
  EXPECT_FALSE(area->SaveSnapshot(QString::fromStdString((dir / "none.jpg").string())));

  // The next picture shows again.
  ASSERT_TRUE(Show(std::get<1>(GetParam()).picture, kBlue, kRed));
  EXPECT_TRUE(ColourNear(area->Grab(), kPillar + 40, kAreaHeight / 2, kBlue, kScreenTolerance));
}

INSTANTIATE_TEST_SUITE_P(
    Geometry, FourThreePicture, ::testing::Combine(::testing::Values(Kind::Software, Kind::OpenGL),
                                                   ::testing::ValuesIn(kFourThreeCases)),
    [](const auto& info) { return KindName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name; });

// ---------------------------------------------------------------------------
// Pictures arriving while the UI thread paints.

class PresentationThread : public VideoAreaTestBase, public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Kind::OpenGL && Offscreen()) GTEST_SKIP() << "no OpenGL on the offscreen platform";
    Open(GetParam());
  }
};

TEST_P(PresentationThread, ManyPicturesWhileTheUiPaintsEndOnTheLast) {
  constexpr int kPictures = 40;
  Picture p;
  // Frames are made before the thread starts and live until the end of the test, so the
  // presenter's pointers stay valid.
  const media::FramePtr red = MakePicture(p, kRed, kRed);
  const media::FramePtr blue = MakePicture(p, kBlue, kBlue);
  // The last picture is 48x36 (4:3), so the final aspect check also shows the size change was
  // taken up.
  p.width = 48;  // a change of size on the way
  p.height = 36;
  const media::FramePtr green = MakePicture(p, kGreen, kGreen);
  std::atomic<bool> done{false};
  std::thread presenter([&] {
    // Red and blue alternate, with i as the second argument.
    for (int i = 0; i < kPictures; ++i) area->Present(i % 2 ? blue.get() : red.get(), i);
    area->Present(green.get(), kPictures);
    done = true;
  });
  // The UI thread keeps painting meanwhile; Present never waits for it.
  QTimer poll;
  // The 1 ms timer keeps waking the loop so the `done` flag is checked while the presenter runs.
  poll.start(1);
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  presenter.join();

  ASSERT_TRUE(WaitForPainted(*area, 1));
  // Whatever was painted before, the last picture is what stays.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Intermediate pictures may still be on screen, so this polls until green appears or 20 seconds
  // pass; the EXPECT after it records the result.
  while (!ColourNear(area->Grab(), kAreaWidth / 2, kAreaHeight / 2, kGreen, kScreenTolerance) &&
         std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents();
  EXPECT_TRUE(ColourNear(area->Grab(), kAreaWidth / 2, kAreaHeight / 2, kGreen, kScreenTolerance));
  EXPECT_NEAR(area->StreamAspect(), 48.0 / 36.0, 1e-9);
  // No more paints than presented pictures: 41 at most.
  EXPECT_LE(area->PicturesPainted(), static_cast<uint64_t>(kPictures + 1));
}

TEST_P(PresentationThread, UnusablePicturesAreIgnored) {
  // A freshly allocated frame has no format, size or data.
  media::FramePtr empty(av_frame_alloc());
  PresentFromThread(*area, empty.get());
  PresentFromThread(*area, nullptr);
  Picture huge;
  // One side over the limit is enough; the height of 2 keeps the picture small otherwise.
  huge.width = ui::kMaxPictureSide + 2;
  huge.height = 2;
  const media::FramePtr tooWide = MakePicture(huge, kRed, kBlue);
  PresentFromThread(*area, tooWide.get());
  QCoreApplication::processEvents();
  // None of the three may set an aspect, reach the screen or count as painted.
  EXPECT_EQ(area->StreamAspect(), 0);
  EXPECT_TRUE(ColourNear(area->Grab(), kAreaWidth / 2, kAreaHeight / 2, kBlack, 8));
  EXPECT_EQ(area->PicturesPainted(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PresentationThread, ::testing::Values(Kind::Software, Kind::OpenGL),
                         [](const auto& info) { return KindName(info.param); });

// ---------------------------------------------------------------------------
// The overlay plane over the picture: scaled with it, blended by alpha,
// gone when removed.

class OverlayPlane : public VideoAreaTestBase, public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Kind::OpenGL && Offscreen()) GTEST_SKIP() << "no OpenGL on the offscreen platform";
    Open(GetParam());
  }
  // Repaints and waits for the paint to reach the screen (a grab of the GL
  // widget renders a frame itself).
  QImage Shown() {
    area->widget()->update();
    // One pass of the event loop delivers the update before the grab.
    QCoreApplication::processEvents();
    return area->Grab();
  }
};

// 64x48 (4:3): the left half opaque green, the top right quarter white at
// half alpha, the rest clear.
QImage TestOverlay() {
  // 64x48 is 4:3 like the picture, so it covers exactly the 480x360 picture rectangle.
  QImage o(64, 48, QImage::Format_ARGB32);
  o.fill(Qt::transparent);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      // The left half is opaque green; the top-right quarter is white at alpha 128; the
      // bottom-right quarter stays transparent.
      if (x < 32) o.setPixel(x, y, qRgba(0, 255, 0, 255));
      else if (y < 24) o.setPixel(x, y, qRgba(255, 255, 255, 128));
    }
  return o;
}

TEST_P(OverlayPlane, BlendsOverThePictureAtItsPlaceAndGoesAway) {
  // A 4:3 picture, red left and blue right, 480 wide in the middle.
  ASSERT_TRUE(Show({AV_PIX_FMT_YUV420P, 64, 48, {1, 1}}, kRed, kBlue));
  EXPECT_FALSE(area->HasOverlay());
  area->SetOverlay(TestOverlay());
  EXPECT_TRUE(area->HasOverlay());
  QImage shown = Shown();
  // left = 80 and width = 480: the picture rectangle inside the pillars.
  const int left = kPillar, width = kAreaWidth - 2 * kPillar;
  // 80 + 480 / 4 = 200 falls in the overlay's opaque left half.
  EXPECT_TRUE(ColourNear(shown, left + width / 4, kAreaHeight / 2, kGreen, kScreenTolerance)) << "opaque overlay";
  EXPECT_TRUE(ColourNear(shown, left + width * 7 / 8, kAreaHeight * 3 / 4, kBlue, kScreenTolerance)) << "clear overlay";
  // 80 + 480 * 7 / 8 = 500 at height 90 is the half-white quarter: 255 * 128 / 255 gives about 128
  // in red and green over blue's 0, and blue stays 255, hence (128, 128, 255).
  EXPECT_TRUE(ColourNear(shown, left + width * 7 / 8, kAreaHeight / 4, {128, 128, 255}, kScreenTolerance))
      << "half white over blue";
  EXPECT_TRUE(ColourNear(shown, kPillar / 2, kAreaHeight / 2, kBlack, 8)) << "the pillars stay black";

  // A null image removes the overlay, and the picture underneath shows again.
  area->SetOverlay(QImage());
  EXPECT_FALSE(area->HasOverlay());
  shown = Shown();
  EXPECT_TRUE(ColourNear(shown, left + width / 4, kAreaHeight / 2, kRed, kScreenTolerance));
}

TEST_P(OverlayPlane, ShowsWithoutAPictureAtItsOwnAspect) {
  // With no picture, the overlay's own 4:3 aspect places it, giving the same 80-pixel pillars.
  area->SetOverlay(TestOverlay());
  // Without a picture to wait for, the GL window may not be exposed yet
  // (it draws nothing before): grabs are taken until it is, or a deadline.
  QImage shown = Shown();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ColourNear(shown, kPillar + 20, kAreaHeight / 2, kGreen, kScreenTolerance) &&
         std::chrono::steady_clock::now() < deadline) {
    // A 10 ms cap keeps each pass short, so the deadline is checked often.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    shown = Shown();
  }
  EXPECT_TRUE(ColourNear(shown, kPillar + 20, kAreaHeight / 2, kGreen, kScreenTolerance));
  EXPECT_TRUE(ColourNear(shown, kPillar / 2, kAreaHeight / 2, kBlack, 8));
  // 640 - 80 - 20 = 540 at three-quarter height is the overlay's transparent quarter; with no
  // picture behind it the area shows black.
  EXPECT_TRUE(ColourNear(shown, kAreaWidth - kPillar - 20, kAreaHeight * 3 / 4, kBlack, 8));
}

INSTANTIATE_TEST_SUITE_P(Kinds, OverlayPlane, ::testing::Values(Kind::Software, Kind::OpenGL),
                         [](const auto& info) { return KindName(info.param); });

// ---------------------------------------------------------------------------

TEST(CreateVideoArea, PicksOpenGLWhereThePlatformHasIt) {
  QWidget parent;
  // The choice follows the platform: the software widget offscreen, the OpenGL widget otherwise.
  // Either way the widget gets the given parent.
  std::unique_ptr<IVideoArea> area = ui::CreateVideoArea(&parent);
  ASSERT_TRUE(area);
  EXPECT_EQ(area->widget()->parentWidget(), &parent);
  if (Offscreen())
    EXPECT_NE(dynamic_cast<ui::SoftwareVideoWidget*>(area.get()), nullptr);
  else
    EXPECT_NE(dynamic_cast<ui::VideoWidget*>(area.get()), nullptr);
}

}  // namespace
