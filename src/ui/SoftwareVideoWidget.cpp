/*
 * Converts decoded FFmpeg frames with libswscale and shows them in a plain QWidget. TFrameScaler
 * keeps one cached SwsContext and sets the colour matrix and range from each frame before
 * converting to RGB32 or NV12. Present, on the presentation thread, converts a frame at its own
 * size and swaps the image, aspect and a serial in under mutex_, then asks for a repaint;
 * paintEvent, on the UI thread, copies those three under the same lock and draws outside it,
 * fitted and with the overlay on top. painted_ counts distinct serials painted, so a picture
 * painted twice counts once.
 */
#include "ui/SoftwareVideoWidget.h"

#include <QMetaObject>
#include <QPainter>
#include <QPixmap>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace vantoro::ui {

// The J formats are full range by their format alone; every other format goes by the frame's
// colour_range.
bool IsFullRange(const AVFrame* frame) {
  switch (frame->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
      return true;
    default:
      return frame->color_range == AVCOL_RANGE_JPEG;
  }
}

// Anything not tagged BT.709, unspecified included, is converted with the BT.601 matrix.
bool IsBt709(const AVFrame* frame) { return frame->colorspace == AVCOL_SPC_BT709; }

bool IsPresentable(const AVFrame* frame) {
  // Rejects null frames, empty or oversized sizes, a missing first plane and formats FFmpeg has no
  // descriptor for.
  return frame && frame->width > 0 && frame->height > 0 && frame->width <= kMaxPictureSide &&
         frame->height <= kMaxPictureSide && frame->data[0] &&
         av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format)) != nullptr;
}

double SanitisedAspectOverride(double ratio) {
  // NaN, infinities and ratios outside the allowed range all become 0, meaning no override.
  if (!std::isfinite(ratio) || ratio < kMinDisplayAspect || ratio > kMaxDisplayAspect) return 0;
  return ratio;
}

// ---------------------------------------------------------------------------

TFrameScaler::~TFrameScaler() { sws_freeContext(sws_); }

namespace {

// The full-range ("J") formats are laid out like their plain twins; the range
// is passed to libswscale explicitly, which then needs no warning about them.
AVPixelFormat PlainTwin(int format) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: return static_cast<AVPixelFormat>(format);
  }
}

}  // namespace

bool TFrameScaler::Prepare(const AVFrame* frame, int width, int height, int format, bool toRgb) {
  const AVPixelFormat source = PlainTwin(frame->format);
  if (!sws_isSupportedInput(source)) return false;
  // The cached context is reused while the sizes and formats stay the same and rebuilt when they
  // change.
  sws_ = sws_getCachedContext(sws_, frame->width, frame->height, source, width, height,
                              static_cast<AVPixelFormat>(format), SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws_) return false;
  // The same matrix both ways: for YUV sources it reads the picture, for RGB
  // sources going to NV12 it writes what the shader will read back.
  const int* matrix = sws_getCoefficients(IsBt709(frame) ? SWS_CS_ITU709 : SWS_CS_ITU601);
  const int sourceRange = IsFullRange(frame) ? 1 : 0;
  // RGB output is always full range; NV12 keeps the source's range, which ToNv12 then records on
  // the output frame.
  const int targetRange = toRgb ? 1 : sourceRange;
  // Fails harmlessly where no matrix applies (RGB to RGB).
  sws_setColorspaceDetails(sws_, matrix, sourceRange, matrix, targetRange, 0, 1 << 16, 1 << 16);
  return true;
}

QImage TFrameScaler::ToImage(const AVFrame* frame, QSize size) {
  if (!IsPresentable(frame) || size.isEmpty() || size.width() > kMaxPictureSide || size.height() > kMaxPictureSide)
    return {};
  if (!Prepare(frame, size.width(), size.height(), AV_PIX_FMT_RGB32, true)) return {};
  QImage image(size, QImage::Format_RGB32);
  if (image.isNull()) return {};
  // RGB32 is a single plane; the stride is the image's own bytesPerLine since its rows may be
  // padded.
  uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
  const int strides[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
  // sws_scale returns the height written; zero or less is taken as failure.
  if (sws_scale(sws_, frame->data, frame->linesize, 0, frame->height, planes, strides) <= 0) return {};
  return image;
}

media::FramePtr TFrameScaler::ToNv12(const AVFrame* frame) {
  if (!IsPresentable(frame)) return nullptr;
  if (!Prepare(frame, frame->width, frame->height, AV_PIX_FMT_NV12, false)) return nullptr;
  media::FramePtr out(av_frame_alloc());
  if (!out) return nullptr;
  out->width = frame->width;
  out->height = frame->height;
  out->format = AV_PIX_FMT_NV12;
  // Alignment 0 lets FFmpeg choose the buffer alignment.
  if (av_frame_get_buffer(out.get(), 0) < 0) return nullptr;
  if (sws_scale(sws_, frame->data, frame->linesize, 0, frame->height, out->data, out->linesize) <= 0) return nullptr;
  // Copying the properties would carry the source's colour_range over, so the range is set
  // explicitly afterwards.
  av_frame_copy_props(out.get(), frame);
  out->color_range = IsFullRange(frame) ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  return out;
}

// ---------------------------------------------------------------------------

SoftwareVideoWidget::SoftwareVideoWidget(QWidget* parent) : QWidget(parent) {
  setObjectName("VideoArea");
  // paintEvent fills the whole rectangle black first, so Qt need not clear the background.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

SoftwareVideoWidget::~SoftwareVideoWidget() = default;

void SoftwareVideoWidget::Present(const AVFrame* frame, int64_t /*pts*/) {
  if (!IsPresentable(frame)) return;
  // Converted at its own size; scaling to the widget happens when painting.
  QImage image = scaler_.ToImage(frame, QSize(frame->width, frame->height));
  if (image.isNull()) return;
  const double aspect = DisplayAspect(frame->width, frame->height, frame->sample_aspect_ratio.num,
                                      frame->sample_aspect_ratio.den);
  {
    std::lock_guard lock(mutex_);
    picture_.swap(image);
    aspect_ = aspect;
    // A new serial per picture lets paintEvent count each picture once.
    ++serial_;
  }
  // The old picture is released here, outside the lock.
  repaint_.Request();
}

void SoftwareVideoWidget::Clear() {
  // Swapping into a local frees the old image after the lock is released; the serial is left as it
  // is.
  QImage old;
  {
    std::lock_guard lock(mutex_);
    picture_.swap(old);
    aspect_ = 0;
  }
  update();
}

void SoftwareVideoWidget::SetAspectOverride(double ratio) {
  // override_ is read only on the UI thread, so it needs no lock.
  override_ = SanitisedAspectOverride(ratio);
  update();
}

double SoftwareVideoWidget::StreamAspect() const {
  std::lock_guard lock(mutex_);
  return aspect_;
}

bool SoftwareVideoWidget::SaveSnapshot(const QString& path) {
  QImage image;
  double aspect = 0;
  {
    std::lock_guard lock(mutex_);
    image = picture_;
    aspect = aspect_;
  }
  if (image.isNull()) return false;
  // An override wins over the stream's aspect; SnapshotSize keeps the picture height and derives
  // the width from the aspect.
  const QSize size = SnapshotSize(image.height(), override_ > 0 ? override_ : aspect);
  if (size.isEmpty()) return false;
  return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(path, "JPG", kSnapshotQuality);
}

QImage SoftwareVideoWidget::Grab() { return grab().toImage(); }

void SoftwareVideoWidget::SetOverlay(const QImage& overlay) {
  // Two null images mean no change, so no repaint; the overlay is converted once here so each
  // paint draws it without converting.
  if (overlay.isNull() && overlay_.isNull()) return;
  overlay_ = overlay.isNull() ? QImage() : overlay.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  update();
}

void SoftwareVideoWidget::paintEvent(QPaintEvent* /*event*/) {
  QImage image;
  double aspect = 0;
  uint64_t serial = 0;
  {
    std::lock_guard lock(mutex_);
    // QImage copies are implicitly shared, so copying under the lock is cheap and painting happens
    // outside it without blocking Present.
    image = picture_;
    aspect = aspect_;
    serial = serial_;
  }
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // With no picture the aspect is 0, and the overlay is placed with that.
  const double shown = image.isNull() ? 0 : override_ > 0 ? override_ : aspect;
  if (!image.isNull()) painter.drawImage(FitRect(size(), shown), image);
  if (!overlay_.isNull()) painter.drawImage(OverlayRect(size(), shown, overlay_.size()), overlay_);
  // Only paints that showed a picture can count toward painted_.
  if (image.isNull()) return;
  if (serial != paintedSerial_) {
    paintedSerial_ = serial;
    painted_.fetch_add(1);
  }
}

}  // namespace vantoro::ui
