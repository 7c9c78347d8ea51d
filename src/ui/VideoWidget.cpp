#include "ui/VideoWidget.h"

#include <QGenericMatrix>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QOpenGLWindow>
#include <QResizeEvent>
#include <QVector2D>
#include <QVector3D>
#include <string>

#include "core/Clock.h"
#include "core/Log.h"

namespace vantoro::ui {

namespace {

constexpr const char* kLogName = "VideoWidget";
// The detailed log (the osddebug switch).
constexpr int kDetailLevel = 1;
constexpr auto kPaintLogInterval = std::chrono::seconds(1);

// A quad over the viewport from the vertex number alone; the first picture
// row is at the top.
constexpr const char* kVertexShader = R"(#version 330 core
out vec2 texCoord;
void main() {
  vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
  texCoord = vec2(corner.x, 1.0 - corner.y);
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The overlay plane: its texture as it is, blended by the fixed stage.
constexpr const char* kOverlayShader = R"(#version 330 core
in vec2 texCoord;
out vec4 fragColor;
uniform sampler2D overlay;
void main() { fragColor = texture(overlay, texCoord); }
)";

// The picture: the luma plane and the chroma plane (Cb and Cr together, so
// one texture read gives both) to RGB with the picture shader's adjustments.
// Sharpening reads four more luma samples for each pixel; it is a variant of
// its own (SHARPEN defined) rather than a branch on a uniform, since a
// software rasteriser samples both sides of such a branch anyway.
constexpr const char* kFragmentShaderVersion = "#version 330 core\n";
constexpr const char* kFragmentShaderSharpen = "#define SHARPEN 1\n";
constexpr const char* kFragmentShader = R"(
in vec2 texCoord;
out vec4 fragColor;
uniform sampler2D planeY;
uniform sampler2D planeUV;   // Cb and Cr side by side, as NV12 has them
uniform vec2 chromaScale;
uniform mat3 toRgb;        // the samples to RGB: range, matrix and adjustments in one
uniform vec3 bias;
uniform vec2 texel;        // one luma sample
uniform float sharpen;
void main() {
  vec2 chromaCoord = texCoord * chromaScale;
  float luma = texture(planeY, texCoord).r;
#ifdef SHARPEN
  float around = 0.25 * (texture(planeY, texCoord + vec2(texel.x, 0.0)).r + texture(planeY, texCoord - vec2(texel.x, 0.0)).r +
                         texture(planeY, texCoord + vec2(0.0, texel.y)).r + texture(planeY, texCoord - vec2(0.0, texel.y)).r);
  luma += sharpen * (luma - around);
#endif
  vec3 yuv = vec3(luma, texture(planeUV, chromaCoord).rg);
  // The framebuffer's fixed-point colour clamps to 0..1.
  fragColor = vec4(toRgb * yuv + bias, 1.0);
}
)";

// Luma and chroma weights of the two matrices broadcast uses.
constexpr float kBt601Kr = 0.299f;
constexpr float kBt601Kb = 0.114f;
constexpr float kBt709Kr = 0.2126f;
constexpr float kBt709Kb = 0.0722f;

// Limited ("studio") range: luma 16..235, chroma 16..240 around 128.
constexpr float kLimitedBlack = 16.0f / 255.0f;
constexpr float kLimitedLumaScale = 255.0f / 219.0f;
constexpr float kLimitedChromaScale = 255.0f / 224.0f;
constexpr float kChromaZero = 128.0f / 255.0f;

// (Y, Cb, Cr) with Y in 0..1 and Cb, Cr in -0.5..0.5 to RGB.
QMatrix3x3 YuvToRgb(bool bt709) {
  const float kr = bt709 ? kBt709Kr : kBt601Kr;
  const float kb = bt709 ? kBt709Kb : kBt601Kb;
  const float kg = 1.0f - kr - kb;
  const float rows[] = {
      1.0f, 0.0f,                        2.0f * (1.0f - kr),
      1.0f, -2.0f * kb * (1.0f - kb) / kg, -2.0f * kr * (1.0f - kr) / kg,
      1.0f, 2.0f * (1.0f - kb),            0.0f,
  };
  return QMatrix3x3(rows);
}

// The samples as they are in the textures (Y, Cb, Cr in 0..1) to RGB, as
// matrix and bias: the range's offset and scale, the picture shader's
// contrast, brightness and saturation and the colour matrix are all linear,
// so the shader does one multiply-add for all of them.
struct TColourTransform {
  QMatrix3x3 toRgb;
  QVector3D bias;
};

TColourTransform ColourTransform(bool bt709, bool fullRange, const PictureAdjust& adjust) {
  const float lumaOffset = fullRange ? 0.0f : kLimitedBlack;
  const float lumaScale = fullRange ? 1.0f : kLimitedLumaScale;
  const float chromaScale = fullRange ? 1.0f : kLimitedChromaScale;
  // Per channel: adjusted = gain * sample + shift, before the matrix.
  const float gain[3] = {adjust.contrast * lumaScale, adjust.saturation * chromaScale, adjust.saturation * chromaScale};
  const float shift[3] = {
      -adjust.contrast * lumaOffset * lumaScale + 0.5f - 0.5f * adjust.contrast + adjust.brightness,
      -adjust.saturation * kChromaZero * chromaScale,
      -adjust.saturation * kChromaZero * chromaScale,
  };
  const QMatrix3x3 matrix = YuvToRgb(bt709);
  TColourTransform t;
  float bias[3] = {0, 0, 0};
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 3; ++column) {
      t.toRgb(row, column) = matrix(row, column) * gain[column];
      bias[row] += matrix(row, column) * shift[column];
    }
  t.bias = QVector3D(bias[0], bias[1], bias[2]);
  return t;
}

// NV12 goes to the textures as it is.
bool IsNv12(const AVFrame* frame) {
  return frame->format == AV_PIX_FMT_NV12 && frame->data[0] && frame->data[1] && frame->linesize[0] > 0 &&
         frame->linesize[1] > 0 && frame->linesize[1] % 2 == 0;
}

// yuv420p (and its full-range twin), as decoders hand most broadcast
// pictures over: the luma plane is kept, the two chroma planes are
// interleaved into one (a quarter of the picture's bytes each).
bool IsPlanar420(const AVFrame* frame) {
  if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) return false;
  for (int plane = 0; plane < 3; ++plane)
    if (!frame->data[plane] || frame->linesize[plane] <= 0) return false;
  return true;
}

// The planar picture as NV12 sharing its luma plane: the frame keeps its
// references (so the luma stays valid) and gets the interleaved chroma as
// one more buffer. Null when the frame has no free buffer slot.
media::FramePtr InterleaveChroma(const AVFrame* frame) {
  media::FramePtr out(av_frame_clone(frame));
  if (!out) return nullptr;
  int slot = 0;
  while (slot < AV_NUM_DATA_POINTERS && out->buf[slot]) ++slot;
  if (slot == AV_NUM_DATA_POINTERS) return nullptr;
  const int chromaWidth = (frame->width + 1) / 2;
  const int chromaHeight = (frame->height + 1) / 2;
  const int stride = chromaWidth * 2;
  AVBufferRef* chroma = av_buffer_alloc(static_cast<size_t>(stride) * chromaHeight);
  if (!chroma) return nullptr;
  for (int y = 0; y < chromaHeight; ++y) {
    const uint8_t* cb = frame->data[1] + static_cast<ptrdiff_t>(y) * frame->linesize[1];
    const uint8_t* cr = frame->data[2] + static_cast<ptrdiff_t>(y) * frame->linesize[2];
    uint8_t* row = chroma->data + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < chromaWidth; ++x) {
      row[2 * x] = cb[x];
      row[2 * x + 1] = cr[x];
    }
  }
  out->buf[slot] = chroma;
  if (frame->format == AV_PIX_FMT_YUVJ420P) out->color_range = AVCOL_RANGE_JPEG;
  out->format = AV_PIX_FMT_NV12;
  out->data[1] = chroma->data;
  out->linesize[1] = stride;
  out->data[2] = nullptr;
  out->linesize[2] = 0;
  return out;
}

// The picture program, plain or sharpening; null (logged) when it does not build.
std::unique_ptr<QOpenGLShaderProgram> PictureProgramOf(bool sharpen) {
  auto program = std::make_unique<QOpenGLShaderProgram>();
  const QByteArray fragment = QByteArray(kFragmentShaderVersion) + (sharpen ? kFragmentShaderSharpen : "") + kFragmentShader;
  if (!program->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader) ||
      !program->addShaderFromSourceCode(QOpenGLShader::Fragment, fragment) || !program->link()) {
    core::AppLog().LogText(2, kLogName, "PictureProgram", "video shader failed: " + program->log().toStdString());
    return nullptr;
  }
  return program;
}

}  // namespace

// The window the picture is drawn in; the widget does the drawing.
class VideoWindow final : public QOpenGLWindow {
 public:
  explicit VideoWindow(VideoWidget& owner) : owner_(owner) {}

 protected:
  void initializeGL() override { owner_.InitializeGL(); }
  void paintGL() override { owner_.PaintGL(); }

 private:
  VideoWidget& owner_;
};

std::unique_ptr<IVideoArea> CreateVideoArea(QWidget* parent) {
  // The OpenGL window needs a real window system; these platforms have none.
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
    return std::make_unique<SoftwareVideoWidget>(parent);
  return std::make_unique<VideoWidget>(parent);
}

VideoWidget::VideoWidget(QWidget* parent) : QWidget(parent) {
  setObjectName("VideoArea");
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);
  setAutoFillBackground(true);
  window_ = new VideoWindow(*this);
  // Pointer and keyboard pass through the window to this widget.
  window_->setFlags(window_->flags() | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
  container_ = QWidget::createWindowContainer(window_, this);
  container_->setAttribute(Qt::WA_TransparentForMouseEvents);
  container_->setFocusPolicy(Qt::NoFocus);
  container_->setGeometry(rect());
}

VideoWidget::~VideoWidget() {
  // The window and its context go with the container after this body; what
  // belongs to the context goes now, while this object is still whole.
  if (context()) disconnect(context(), &QOpenGLContext::aboutToBeDestroyed, this, nullptr);
  ReleaseGL();
}

void VideoWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  container_->setGeometry(rect());
}

QOpenGLContext* VideoWidget::context() const { return window_->context(); }

QSize VideoWidget::PixelSize() const {
  const qreal ratio = window_->devicePixelRatio();
  return QSize(static_cast<int>(std::lround(width() * ratio)), static_cast<int>(std::lround(height() * ratio)));
}

void VideoWidget::Repaint() { window_->update(); }

void VideoWidget::PaintNewPicture() {
  // A new picture is painted and swapped now rather than at the window
  // system's next update tick: the swap waits for the rasteriser, and a
  // picture that waited for the tick as well would often be overtaken by
  // the next one. Until the window is shown and set up, the tick paints.
  if (!window_->isExposed() || !vao_) {
    Repaint();
    return;
  }
  window_->makeCurrent();
  PaintGL();
  context()->swapBuffers(window_);
}

void VideoWidget::Present(const AVFrame* frame, int64_t /*pts*/) {
  if (!IsPresentable(frame)) return;
  media::FramePtr held;
  if (IsNv12(frame))
    held.reset(av_frame_clone(frame));
  else if (IsPlanar420(frame))
    held = InterleaveChroma(frame);
  if (!held) held = scaler_.ToNv12(frame);
  if (!held) return;
  const double aspect = DisplayAspect(frame->width, frame->height, frame->sample_aspect_ratio.num,
                                      frame->sample_aspect_ratio.den);
  {
    std::lock_guard lock(mutex_);
    frame_.swap(held);
    aspect_ = aspect;
    ++serial_;
  }
  // The previous picture is released here, outside the lock.
  repaint_.Request();
}

void VideoWidget::Clear() {
  media::FramePtr old;
  {
    std::lock_guard lock(mutex_);
    frame_.swap(old);
    aspect_ = 0;
  }
  showing_ = false;
  Repaint();
}

void VideoWidget::SetAspectOverride(double ratio) {
  override_ = SanitisedAspectOverride(ratio);
  Repaint();
}

double VideoWidget::StreamAspect() const {
  std::lock_guard lock(mutex_);
  return aspect_;
}

bool VideoWidget::SaveSnapshot(const QString& path) {
  media::FramePtr frame;
  double aspect = 0;
  {
    std::lock_guard lock(mutex_);
    if (frame_) frame.reset(av_frame_clone(frame_.get()));
    aspect = aspect_;
  }
  if (!frame) return false;
  const QSize size = SnapshotSize(frame->height, override_ > 0 ? override_ : aspect);
  const QImage image = snapshotScaler_.ToImage(frame.get(), size);
  return !image.isNull() && image.save(path, "JPG", kSnapshotQuality);
}

QImage VideoWidget::Grab() {
  // A frame drawn now into a framebuffer of the area's size: the window's
  // own buffers are not kept after they went to the screen.
  const QSize pixels = PixelSize();
  if (!context() || !vao_ || pixels.isEmpty()) {
    QImage black(pixels.isEmpty() ? QSize(1, 1) : pixels, QImage::Format_RGB32);
    black.fill(Qt::black);
    return black;
  }
  window_->makeCurrent();
  QImage image;
  {
    QOpenGLFramebufferObject target(pixels);
    if (target.bind()) {
      if (Render(pixels)) painted_.fetch_add(1);
      image = target.toImage();
      target.release();
    }
  }
  window_->doneCurrent();
  return image;
}

void VideoWidget::SetOverlay(const QImage& overlay) {
  if (overlay.isNull() && overlay_.isNull()) return;
  // Premultiplied RGBA as the texture takes it, so the blend is one step.
  overlay_ = overlay.isNull() ? QImage() : overlay.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  overlayStale_ = true;
  Repaint();
}

void VideoWidget::DrawOverlay(QSize pixels) {
  if (overlayStale_ && context()) {
    overlayStale_ = false;
    if (overlay_.isNull()) {
      if (overlayTexture_) glDeleteTextures(1, &overlayTexture_);
      overlayTexture_ = 0;
    } else {
      if (!overlayTexture_) {
        glGenTextures(1, &overlayTexture_);
        glBindTexture(GL_TEXTURE_2D, overlayTexture_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      }
      glBindTexture(GL_TEXTURE_2D, overlayTexture_);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
      glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(overlay_.bytesPerLine() / 4));
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, overlay_.width(), overlay_.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                   overlay_.constBits());
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      glBindTexture(GL_TEXTURE_2D, 0);
    }
  }
  if (!overlayTexture_ || overlay_.isNull()) return;
  if (!overlayProgram_) {
    overlayProgram_ = std::make_unique<QOpenGLShaderProgram>();
    if (!overlayProgram_->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader) ||
        !overlayProgram_->addShaderFromSourceCode(QOpenGLShader::Fragment, kOverlayShader) || !overlayProgram_->link()) {
      core::AppLog().LogText(2, kLogName, "DrawOverlay", "overlay shader failed: " + overlayProgram_->log().toStdString());
      overlayProgram_.reset();
      overlayTexture_ = 0;
      return;
    }
  }
  const QRect target = OverlayRect(pixels, showing_ ? (override_ > 0 ? override_ : shownAspect_) : 0, overlay_.size());
  if (target.isEmpty()) return;
  glViewport(target.x(), pixels.height() - target.y() - target.height(), target.width(), target.height());
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  overlayProgram_->bind();
  overlayProgram_->setUniformValue("overlay", 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, overlayTexture_);
  vao_->bind();
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  vao_->release();
  glBindTexture(GL_TEXTURE_2D, 0);
  overlayProgram_->release();
  glDisable(GL_BLEND);
}

void VideoWidget::SetPictureAdjust(const PictureAdjust& adjust) {
  if (adjust == adjust_) return;
  adjust_ = adjust;
  Repaint();
}

void VideoWidget::InitializeGL() {
  initializeOpenGLFunctions();
  // A widget moved to another window gets a new context; its objects go with the old one.
  connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] { ReleaseGL(); });

  glGenTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
  for (unsigned texture : textures_) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  textureSizes_ = {};

  vao_ = std::make_unique<QOpenGLVertexArrayObject>();
  vao_->create();

  program_ = PictureProgramOf(false);
  sharpenProgram_.reset();
  sharpenFailed_ = false;
  sceneFailed_ = !program_;
  // The held picture goes up again into the new textures.
  uploadedSerial_ = 0;
  showing_ = false;
}

void VideoWidget::ReleaseGL() {
  if (!vao_) return;  // nothing was made in this context
  window_->makeCurrent();
  glDeleteTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
  textures_ = {};
  if (overlayTexture_) glDeleteTextures(1, &overlayTexture_);
  overlayTexture_ = 0;
  overlayStale_ = true;
  overlayProgram_.reset();
  textureSizes_ = {};
  program_.reset();
  sharpenProgram_.reset();
  vao_.reset();
  window_->doneCurrent();
  showing_ = false;
  uploadedSerial_ = 0;
}

void VideoWidget::UploadPlane(int plane, const uint8_t* data, int linesize, int width, int height, int channels) {
  const GLenum format = channels == 2 ? GL_RG : GL_RED;
  glBindTexture(GL_TEXTURE_2D, textures_[plane]);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, linesize / channels);
  if (textureSizes_[plane] != QSize(width, height)) {
    glTexImage2D(GL_TEXTURE_2D, 0, channels == 2 ? GL_RG8 : GL_R8, width, height, 0, format, GL_UNSIGNED_BYTE, data);
    textureSizes_[plane] = QSize(width, height);
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, data);
  }
  // Everything else in this context expects the defaults back.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

void VideoWidget::Upload(const AVFrame* frame) {
  const int chromaWidth = (frame->width + 1) / 2;
  const int chromaHeight = (frame->height + 1) / 2;
  UploadPlane(0, frame->data[0], frame->linesize[0], frame->width, frame->height, 1);
  UploadPlane(1, frame->data[1], frame->linesize[1], chromaWidth, chromaHeight, 2);
  glBindTexture(GL_TEXTURE_2D, 0);
  shownWidth_ = frame->width;
  shownHeight_ = frame->height;
  shownFullRange_ = IsFullRange(frame);
  shownBt709_ = IsBt709(frame);
  showing_ = true;
}

QOpenGLShaderProgram* VideoWidget::PictureProgram() {
  if (adjust_.sharpen <= 0) return program_.get();
  if (!sharpenProgram_ && !sharpenFailed_) {
    sharpenProgram_ = PictureProgramOf(true);
    sharpenFailed_ = !sharpenProgram_;
  }
  // Without its variant the picture is still drawn, unsharpened.
  return sharpenProgram_ ? sharpenProgram_.get() : program_.get();
}

void VideoWidget::PaintGL() {
  if (Render(PixelSize())) painted_.fetch_add(1);
  // With the detailed log on, the pictures painted so far, once a second:
  // the rate at which pictures really reach the screen.
  if (core::AppLog().IsEnabled(kDetailLevel)) {
    const auto now = core::SystemMonotonic().now();
    if (now - paintLogged_ >= kPaintLogInterval) {
      paintLogged_ = now;
      core::AppLog().LogText(kDetailLevel, kLogName, "Paint", "pictures painted " + std::to_string(painted_.load()));
    }
  }
}

bool VideoWidget::Render(QSize pixels) {
  media::FramePtr fresh;
  double aspect = 0;
  {
    std::lock_guard lock(mutex_);
    if (frame_ && serial_ != uploadedSerial_) {
      fresh.reset(av_frame_clone(frame_.get()));
      uploadedSerial_ = serial_;
    }
    aspect = aspect_;
  }
  if (fresh && program_) {
    Upload(fresh.get());
    shownAspect_ = aspect;
  }

  glViewport(0, 0, pixels.width(), pixels.height());
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  if (!showing_ || !program_) {
    if (vao_) DrawOverlay(pixels);
    return false;
  }

  const QRect target = FitRect(pixels, override_ > 0 ? override_ : shownAspect_);
  glViewport(target.x(), pixels.height() - target.y() - target.height(), target.width(), target.height());

  QOpenGLShaderProgram* program = PictureProgram();
  program->bind();
  program->setUniformValue("planeY", 0);
  program->setUniformValue("planeUV", 1);
  // Chroma planes of odd-sized pictures have a half sample more than the
  // luma covers.
  const float chromaWidth = static_cast<float>((shownWidth_ + 1) / 2);
  const float chromaHeight = static_cast<float>((shownHeight_ + 1) / 2);
  program->setUniformValue("chromaScale", QVector2D(shownWidth_ / 2.0f / chromaWidth, shownHeight_ / 2.0f / chromaHeight));
  const TColourTransform colour = ColourTransform(shownBt709_, shownFullRange_, adjust_);
  program->setUniformValue("toRgb", colour.toRgb);
  program->setUniformValue("bias", colour.bias);
  program->setUniformValue("texel", QVector2D(1.0f / static_cast<float>(std::max(shownWidth_, 1)),
                                               1.0f / static_cast<float>(std::max(shownHeight_, 1))));
  program->setUniformValue("sharpen", adjust_.sharpen);
  for (int plane = 0; plane < kPlanes; ++plane) {
    glActiveTexture(GL_TEXTURE0 + plane);
    glBindTexture(GL_TEXTURE_2D, textures_[plane]);
  }
  vao_->bind();
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  vao_->release();
  for (int plane = kPlanes - 1; plane >= 0; --plane) {
    glActiveTexture(GL_TEXTURE0 + plane);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  program->release();
  DrawOverlay(pixels);
  return fresh != nullptr;
}

}  // namespace vantoro::ui
