#pragma once

#include <QOpenGLExtraFunctions>
#include <QWidget>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/Clock.h"
#include "media/FFmpegHolders.h"
#include "ui/SoftwareVideoWidget.h"
#include "ui/VideoArea.h"

class QOpenGLContext;
class QOpenGLShaderProgram;
class QOpenGLVertexArrayObject;

namespace vantoro::ui {

class VideoWindow;

// The video area on OpenGL: the picture's three planes go up as textures and
// a shader turns YUV into RGB (BT.601 or BT.709, limited or full range),
// letterboxed or pillarboxed to the display aspect on black.
//
// The drawing goes straight to a window of its own (a QOpenGLWindow in a
// window container filling this widget), not through a framebuffer that the
// widget stack would then copy onto the screen: on software OpenGL that copy
// costs as much as the picture itself. The window takes neither the pointer
// nor the keyboard, so mouse and key events reach this widget as they do any
// other. A repaint happens only when a new picture arrived or something shown
// changed; the planes go up only for a new picture.
//
// Present() keeps a reference to the frame as NV12 (yuv420p gets its chroma
// planes interleaved, other formats are converted, on the presentation
// thread) and asks the UI thread for a repaint; it never waits for the UI
// thread. The presentation thread
// must have stopped calling Present() before the widget is destroyed.
// GL objects live from InitializeGL until the context goes away.
class VideoWidget final : public QWidget, public IVideoArea, protected QOpenGLExtraFunctions {
  Q_OBJECT

 public:
  explicit VideoWidget(QWidget* parent = nullptr);
  ~VideoWidget() override;

  // IPresenter, on the presentation thread.
  void Present(const AVFrame* frame, int64_t pts) override;

  // IVideoArea, on the UI thread.
  QWidget* widget() override { return this; }
  void Clear() override;
  void SetAspectOverride(double ratio) override;
  double StreamAspect() const override;
  uint64_t PicturesPainted() const override { return painted_.load(); }
  bool SaveSnapshot(const QString& path) override;
  bool SceneFailed() const override { return sceneFailed_; }
  void SetPictureAdjust(const PictureAdjust& adjust) override;
  QImage Grab() override;
  void SetOverlay(const QImage& overlay) override;
  bool HasOverlay() const override { return !overlay_.isNull(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class VideoWindow;
  // Called by the window with its context current.
  void InitializeGL();
  void PaintGL();
  // Draws the scene into the bound framebuffer of `pixels`; true when a
  // new picture went up for it.
  bool Render(QSize pixels);
  QOpenGLContext* context() const;
  QSize PixelSize() const;
  void Repaint();
  void PaintNewPicture();
  void ReleaseGL();
  QOpenGLShaderProgram* PictureProgram();
  void Upload(const AVFrame* frame);
  // channels: 1 for the luma plane, 2 for the interleaved chroma.
  void UploadPlane(int plane, const uint8_t* data, int linesize, int width, int height, int channels);
  void DrawOverlay(QSize pixels);

  // Presentation thread only.
  TFrameScaler scaler_;

  // The latest picture, handed from the presentation thread to the UI thread.
  mutable std::mutex mutex_;
  media::FramePtr frame_;
  double aspect_ = 0;
  uint64_t serial_ = 0;

  // UI thread only.
  double override_ = 0;
  uint64_t uploadedSerial_ = 0;
  bool sceneFailed_ = false;
  PictureAdjust adjust_;
  bool showing_ = false;  // the textures hold a picture to draw
  double shownAspect_ = 0;
  bool shownFullRange_ = false;
  bool shownBt709_ = false;
  int shownWidth_ = 0;
  int shownHeight_ = 0;
  // Luma, and Cb with Cr interleaved.
  static constexpr int kPlanes = 2;
  std::array<unsigned, kPlanes> textures_{};
  std::array<QSize, kPlanes> textureSizes_{};
  std::unique_ptr<QOpenGLShaderProgram> program_;
  // The same with the luma sharpened, made when a shader first asks for it.
  std::unique_ptr<QOpenGLShaderProgram> sharpenProgram_;
  bool sharpenFailed_ = false;
  // The overlay plane: its picture, its texture (made on first use, freed
  // when the overlay goes) and whether the texture is behind the picture.
  QImage overlay_;
  unsigned overlayTexture_ = 0;
  bool overlayStale_ = false;
  std::unique_ptr<QOpenGLShaderProgram> overlayProgram_;
  std::unique_ptr<QOpenGLVertexArrayObject> vao_;
  TFrameScaler snapshotScaler_;
  core::MonotonicClock::time_point paintLogged_{};

  VideoWindow* window_ = nullptr;      // owned by the container
  QWidget* container_ = nullptr;       // a child of this widget

  std::atomic<uint64_t> painted_{0};
  RepaintRequest repaint_{this, [this] { PaintNewPicture(); }};
};

}  // namespace vantoro::ui
