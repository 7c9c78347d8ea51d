#pragma once

#include <QImage>
#include <QMetaObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "media/Presenter.h"
#include "ui/PictureShaders.h"


// The part of the main window that shows the decoded pictures.
//
// Threads: Present() is called on the presentation thread (any thread but the
// UI thread) and never waits for the UI thread; everything else is called on
// the UI thread. The presentation thread must have stopped calling Present()
// before the video area is destroyed.
//
// Ownership: the owner keeps the unique_ptr and lets it go before the parent
// widget deletes its children (a member of the parent's class does that, as
// members are destroyed before the QWidget base).

namespace vantoro::ui {

class IVideoArea : public media::IPresenter {
 public:
  ~IVideoArea() override = default;

  virtual QWidget* widget() = 0;
  // Back to black; the held picture is dropped. Playback must have stopped.
  virtual void Clear() = 0;
  // width/height of the shown picture; 0 uses the stream's display aspect.
  virtual void SetAspectOverride(double ratio) = 0;
  // Display aspect (width/height) of the last picture, 0 while there is none.
  virtual double StreamAspect() const = 0;
  // How many of the presented pictures have reached the screen.
  virtual uint64_t PicturesPainted() const = 0;
  // The last picture at its shown aspect (the override if one is set), at the
  // picture's height, as JPEG quality 90. False without a picture or when the
  // file cannot be written.
  virtual bool SaveSnapshot(const QString& path) = 0;
  // What the widget shows now.
  virtual QImage Grab() = 0;
  // The picture cannot be shown: the drawing context or its shaders could
  // not be made (known once the widget was first shown).
  virtual bool SceneFailed() const { return false; }
  // The picture shader to draw with; the software area draws without.
  virtual void SetPictureAdjust(const PictureAdjust&) {}

  // The overlay plane (subtitles, teletext, the on-screen display): a
  // 32-bit ARGB picture blended over the video, scaled to the shown
  // picture (or to the area at its own aspect while there is none). A null
  // image removes it; nothing is then kept or drawn. UI thread only.
  virtual void SetOverlay(const QImage& overlay) = 0;
  virtual bool HasOverlay() const = 0;
};


// The OpenGL video widget, or the software one on platforms without OpenGL
// windows (Qt's offscreen and minimal platforms).
std::unique_ptr<IVideoArea> CreateVideoArea(QWidget* parent);

// Shared by the video widgets.

// Larger pictures are not shown: no broadcast format comes near this.
inline constexpr int kMaxPictureSide = 8192;
inline constexpr int kSnapshotQuality = 90;

// Aspects outside this range come from broken streams; the picture is then
// shown with square pixels.
inline constexpr double kMinDisplayAspect = 0.1;
inline constexpr double kMaxDisplayAspect = 10.0;

// Display aspect of a width x height picture with the given sample aspect.
inline double DisplayAspect(int width, int height, int sarNum, int sarDen) {
  if (width <= 0 || height <= 0) return 0;
  const double square = static_cast<double>(width) / height;
  if (sarNum <= 0 || sarDen <= 0) return square;
  const double aspect = square * sarNum / sarDen;
  if (!std::isfinite(aspect) || aspect < kMinDisplayAspect || aspect > kMaxDisplayAspect) return square;
  return aspect;
}

// The largest rectangle of the given aspect centred in `area`.
inline QRect FitRect(QSize area, double aspect) {
  if (area.isEmpty() || aspect <= 0) return QRect(QPoint(0, 0), area);
  const double areaAspect = static_cast<double>(area.width()) / area.height();
  if (areaAspect > aspect) {
    const int w = std::max(1, static_cast<int>(std::lround(area.height() * aspect)));
    return QRect((area.width() - w) / 2, 0, w, area.height());
  }
  const int h = std::max(1, static_cast<int>(std::lround(area.width() / aspect)));
  return QRect(0, (area.height() - h) / 2, area.width(), h);
}

// Where the overlay goes: over the picture when one is shown, else centred
// at its own aspect.
inline QRect OverlayRect(QSize area, double pictureAspect, QSize overlay) {
  if (pictureAspect > 0) return FitRect(area, pictureAspect);
  if (overlay.isEmpty()) return {};
  return FitRect(area, static_cast<double>(overlay.width()) / overlay.height());
}

// Size of a snapshot: the picture's height, the width that gives `aspect`.
inline QSize SnapshotSize(int height, double aspect) {
  if (height <= 0 || aspect <= 0) return {};
  return QSize(std::max(1, static_cast<int>(std::lround(height * aspect))), height);
}

// Asks the UI thread for one repaint of a widget (or of any object through a
// function of its own) from any thread; requests that come while one is
// queued join it, so pictures arriving faster than the UI paints replace
// each other instead of piling up events.
class RepaintRequest {
 public:
  explicit RepaintRequest(QWidget* widget) : target_(widget), repaint_([widget] { widget->update(); }) {}
  RepaintRequest(QObject* target, std::function<void()> repaint) : target_(target), repaint_(std::move(repaint)) {}
  void Request() {
    if (queued_.exchange(true)) return;
    QMetaObject::invokeMethod(
        target_,
        [this] {
          queued_.store(false);
          repaint_();
        },
        Qt::QueuedConnection);
  }

 private:
  QObject* const target_;
  const std::function<void()> repaint_;
  std::atomic<bool> queued_{false};
};

}  // namespace vantoro::ui
