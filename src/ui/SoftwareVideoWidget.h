#pragma once

#include <QImage>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "media/FFmpegHolders.h"
#include "ui/VideoArea.h"

struct SwsContext;

namespace vantoro::ui {

// Colour facts of a picture that the conversions to RGB need.
bool IsFullRange(const AVFrame* frame);
bool IsBt709(const AVFrame* frame);
// A picture of a known format and a sane size, with its planes.
bool IsPresentable(const AVFrame* frame);
// An aspect override as given, or 0 (none) when it is not a usable ratio.
double SanitisedAspectOverride(double ratio);

// libswscale conversions of decoded pictures, with the picture's colour
// matrix and range. One object per calling thread: it keeps its context.
class TFrameScaler {
 public:
  TFrameScaler() = default;
  ~TFrameScaler();
  TFrameScaler(const TFrameScaler&) = delete;
  TFrameScaler& operator=(const TFrameScaler&) = delete;

  // The picture as RGB32 at `size`; a null image when it cannot be converted.
  QImage ToImage(const AVFrame* frame, QSize size);
  // The picture as NV12 of the same size and range; null on failure.
  media::FramePtr ToNv12(const AVFrame* frame);

 private:
  bool Prepare(const AVFrame* frame, int width, int height, int format, bool toRgb);

  SwsContext* sws_ = nullptr;
};

// The video area without OpenGL: each picture becomes an RGB32 image on the
// presentation thread, and paintEvent draws it scaled. Serves Qt's offscreen
// platform, where the OpenGL window cannot run. Threads and ownership as
// IVideoArea says.
class SoftwareVideoWidget final : public QWidget, public IVideoArea {
  Q_OBJECT

 public:
  explicit SoftwareVideoWidget(QWidget* parent = nullptr);
  ~SoftwareVideoWidget() override;

  // IPresenter, on the presentation thread.
  void Present(const AVFrame* frame, int64_t pts) override;

  // IVideoArea, on the UI thread.
  QWidget* widget() override { return this; }
  void Clear() override;
  void SetAspectOverride(double ratio) override;
  double StreamAspect() const override;
  uint64_t PicturesPainted() const override { return painted_.load(); }
  bool SaveSnapshot(const QString& path) override;
  QImage Grab() override;
  void SetOverlay(const QImage& overlay) override;
  bool HasOverlay() const override { return !overlay_.isNull(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:

  // Presentation thread only.
  TFrameScaler scaler_;

  // The latest picture, handed from the presentation thread to the UI thread.
  mutable std::mutex mutex_;
  QImage picture_;
  QImage overlay_;  // UI thread only
  double aspect_ = 0;
  uint64_t serial_ = 0;

  // UI thread only.
  double override_ = 0;
  uint64_t paintedSerial_ = 0;

  std::atomic<uint64_t> painted_{0};
  RepaintRequest repaint_{this};
};

}  // namespace vantoro::ui
