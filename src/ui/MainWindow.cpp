#include "ui/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QPalette>
#include <QScreen>
#include <QTimer>

#include "app/HandOff.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "app/Startup.h"

namespace vantoro::ui {

namespace {
constexpr const char* kWindowName = "frmMain";
constexpr const char* kClassName = "TfrmMain";
}  // namespace

MainWindow::MainWindow(app::TStartup& startup) : startup_(startup), port_(this) {
  setObjectName(kWindowName);
  setWindowTitle("Vantoro");
  resize(960, 540);

  auto* video = new QWidget(this);
  video->setObjectName("VideoArea");
  video->setAutoFillBackground(true);
  QPalette pal = video->palette();
  pal.setColor(QPalette::Window, Qt::black);
  video->setPalette(pal);
  video->setMinimumSize(320, 180);
  setCentralWidget(video);

  QMenu* file = menuBar()->addMenu(tr("&File"));
  QAction* exit = file->addAction(tr("E&xit"));
  exit->setObjectName("actExit");
  exit->setShortcut(QKeySequence::Quit);
  connect(exit, &QAction::triggered, this, &QWidget::close);
}

MainWindow::~MainWindow() = default;

bool MainWindow::event(QEvent* e) {
  if (e->type() == MessageEvent::type()) {
    HandleMessage(static_cast<MessageEvent*>(e)->message);
    return true;
  }
  return QMainWindow::event(e);
}

void MainWindow::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  if (shown_) return;
  shown_ = true;
  startup_.instance().RegisterWindow(port_);
  // Not tied to a real activation: without a window manager (or offscreen)
  // a window that nobody clicks is never activated, and the settings and the
  // command line must still be carried out once.
  QTimer::singleShot(0, this, [this] { FirstActivation(); });
}

void MainWindow::FirstActivation() {
  if (activated_) return;
  activated_ = true;
  ApplySettings();
  app::ProcessParams(startup_.OwnParams(), *this, app::AppLog());
}

void MainWindow::ApplySettings() {
  auto& s = app::Settings();
  const QRect g = geometry();
  const auto place = app::ReadWindowPlace(s, kWindowName, {g.x(), g.y(), g.width(), g.height()}, true);
  setGeometry(place.left, place.top, place.width, place.height);
  if (s.Read(app::keys::OnTop)) setWindowFlag(Qt::WindowStaysOnTopHint, true), show();
  if (s.Read(app::keys::Fullscreen)) EnterFullscreen();
}

void MainWindow::StoreSettings() {
  auto& s = app::Settings();
  const QRect g = isFullScreen() ? normalGeometry_ : geometry();
  app::WriteWindowPlace(s, kWindowName, {g.x(), g.y(), g.width(), g.height()});
  s.Write(app::keys::Fullscreen, isFullScreen());
  s.Write(app::keys::OnTop, (windowFlags() & Qt::WindowStaysOnTopHint) != 0);
}

void MainWindow::closeEvent(QCloseEvent* e) {
  StoreSettings();
  app::AppLog().LogText(2, kClassName, "FormClose", "closing");
  e->accept();
}

void MainWindow::HandleMessage(const core::Message& m) {
  if (m.msg == app::kMsgHandOff) {
    app::ProcessParams(startup_.instance().ReceiveParams(m.wParam), *this, app::AppLog());
  }
}

bool MainWindow::IsHidden() const { return isHidden(); }

void MainWindow::ShowWindow() { show(); }

void MainWindow::BringToFront() {
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
}

// Playback, channels and commands arrive with their own parts of the program;
// until then a request is logged so that nothing is silently ignored.
void MainWindow::OpenMedia(const std::string& fileOrUrl) {
  app::AppLog().LogText(2, kClassName, "OpenMedia", fileOrUrl);
}

void MainWindow::ImportChannelFile(const std::string& file) {
  app::AppLog().LogText(2, kClassName, "ImportChannels", file);
}

void MainWindow::StopPlayback(bool) { app::AppLog().LogText(2, kClassName, "StopPlayback", ""); }

void MainWindow::SwitchChannelById(const std::string& idText) {
  app::AppLog().LogText(2, kClassName, "SwitchChannel", idText);
}

void MainWindow::SwitchChannelByIndex(int32_t index) {
  app::AppLog().LogText(2, kClassName, "SwitchChannel", std::to_string(index));
}

bool MainWindow::ExecuteCommand(int32_t number) {
  app::AppLog().LogText(2, kClassName, "Command", std::to_string(number));
  return false;
}

void MainWindow::EnterFullscreen() {
  if (isFullScreen()) return;
  normalGeometry_ = geometry();
  if (isMinimized()) showNormal();
  showFullScreen();
  activateWindow();
}

void MainWindow::MinimizeWindow() {
  QTimer::singleShot(0, this, [this] { showMinimized(); });
}

}  // namespace vantoro::ui
