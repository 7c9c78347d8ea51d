/*
 * Runs the main window: the video area in the centre, the channel list as a dock on the right, and
 * a status bar of labels, all driven by the controller that the PlaybackServices object owns. The
 * constructor builds these parts and the D-Bus helpers. The first show schedules FirstActivation,
 * which applies the settings and then the command line. The video area's input reaches this class
 * through eventFilter, and a status timer calls StatusTick to refresh the labels, the screen saver
 * state and the media-player object. The IParamTarget methods carry out the command line, the
 * IViewPort methods turn the controller's reports into text, and the destructor shuts down in a
 * fixed order, saving the guide data and the channel list.
 */
#include "ui/MainWindow.h"
#include "ui/SubtitleMemory.h"
#include "ui/SubtitleView.h"

#include <QAction>
#include <QActionGroup>
#include <QDesktopServices>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDBusConnection>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTreeView>
#include <QWheelEvent>
#include <QWindow>

#include "app/HandOff.h"
#include "core/Log.h"
#include "app/Notifier.h"
#include "app/Settings.h"
#include "app/Startup.h"
#include "controller/MainController.h"
#include "epg/EPGBuffer.h"
#include "epg/EPGFile.h"
#include "epg/EPGText.h"
#include "channels/BaseChannel.h"
#include "channels/ChannelList.h"
#include "record/RecordNames.h"
#include "app/ConfigLocation.h"
#include "ui/ChannelListDock.h"
#include "ui/CommandActions.h"
#include "ui/PlaybackServices.h"
#include "ui/GuideWindow.h"
#include "ui/SignalWindow.h"
#include "ui/TimerFront.h"
#include "ui/session/SleepBlocker.h"
#include "ui/VideoArea.h"
#include "ui/PlayerMediaControls.h"
#include "ui/session/MediaPlayer2.h"
#include "ui/session/PowerEvents.h"
#include "ui/options/DecoderPage.h"
#include "ui/options/OptionsWindow.h"
#include "ui/options/TextOptions.h"
#include "ui/session/ScreenSaverInhibitor.h"

namespace vantoro::ui {

namespace {

// The object name, which is also the key under which ApplySettings and StoreSettings keep the
// window's place; kClassName names this window in the log entries.
constexpr const char* kWindowName = "frmMain";
constexpr const char* kClassName = "TfrmMain";
// The controller hears of a resume this long after the system reported it, not at the moment it
// arrives.
constexpr int kResumeDelayMs = 100;
// A press this close to the bottom-right corner of a bare window resizes it.
constexpr int kResizeCorner = 20;
// ... and the pointer shows the resize cursor this close.
constexpr int kResizeCursorSide = 23;
// The channel list pops out after the pointer rested at the right edge this
// long, and goes when it moves this far left of the list.
constexpr int kPopoutDelayMs = 1000;
constexpr int kPopoutHideMargin = 100;
// The pointer hides in full screen after resting this long.
constexpr int kCursorHideMs = 3000;
// Shown when the exit command is disabled while the controller is busy; otherwise the recording
// text is shown.
constexpr const char* kTextSwitchInProgress = "A channel switch is in progress.";
// Shown when the picture cannot be drawn (the graphics stack lacks OpenGL 3.3).
constexpr const char* kTextSceneFailed =
    "OpenGL failed to initialize your graphics device,|make sure you have a properly configured 3D|graphics card "
    "compatible with at least OpenGL 3.3.";

// Texts mark line breaks with '|'. The status bar shows a single line, so each '|' becomes a
// space, whereas the OpenGL message box turns them into real line breaks.
QString Lines(const std::string& text) { return QString::fromStdString(text).replace('|', ' '); }

// Bytes per second to megabits with one decimal: 1,500,000 B/s gives 12,000,000 bits, shown as
// "12.0 Mbit/s". The product is computed as a double, so it cannot overflow.
QString Rate(uint32_t bytesPerSecond) {
  return QString::number(bytesPerSecond * 8.0 / 1e6, 'f', 1) + " Mbit/s";
}

}  // namespace

// The order matters: the video area comes first because the services and the subtitle view take
// it, and services_ must exist before the first controller() call, which dereferences it.
MainWindow::MainWindow(app::TStartup& startup) : startup_(startup), port_(this) {
  setObjectName(kWindowName);
  setWindowTitle("Vantoro");
  resize(960, 540);
  setAcceptDrops(true);

  video_ = CreateVideoArea(this);
  QWidget* area = video_->widget();
  area->setObjectName("VideoArea");
  area->setMinimumSize(320, 180);
  // The area's keys, clicks, moves and wheel turns come to eventFilter before the area handles
  // them; mouse tracking lets moves arrive without a button held.
  area->installEventFilter(this);
  area->setMouseTracking(true);
  setCentralWidget(area);

  // The dock stays hidden until the pointer pops it out or the menu shows it.
  channels_ = new ChannelListDock(channels::ChannelList(), app::Settings(), this);
  addDockWidget(Qt::RightDockWidgetArea, channels_);
  channels_->hide();

  channelLabel_ = new QLabel(this);
  stateLabel_ = new QLabel(this);
  signalLabel_ = new QLabel(this);
  ratesLabel_ = new QLabel(this);
  channelLabel_->setObjectName("StatusChannel");
  ratesLabel_->setObjectName("StatusRates");
  statusBar()->addWidget(channelLabel_, 1);
  statusBar()->addPermanentWidget(stateLabel_);
  statusBar()->addPermanentWidget(signalLabel_);
  receptionLabel_ = new QLabel(this);
  receptionLabel_->setObjectName("reception");
  statusBar()->addPermanentWidget(receptionLabel_);
  statusBar()->addPermanentWidget(ratesLabel_);

  services_ = std::make_unique<PlaybackServices>(*this, *video_, port_, this);
  subtitleMemory_ = std::make_unique<SubtitleMemory>(app::Settings());
  // The subtitle view fetches the tap through this function each time it needs it, and gets null
  // while no services or no player exist.
  subtitleView_ = std::make_unique<SubtitleView>(*video_, [this]() -> subtitles::TSubtitleTap* {
    player::IPlayer* p = services_ ? controller().Player() : nullptr;
    return p ? p->Subtitles() : nullptr;
  }, subtitleMemory_.get());
  // Runs after each switch. The subtitle view always hears the name of the channel now current
  // (empty when there is none); a notice and a status update follow only for a started switch that
  // left a current channel.
  controller().SetSwitchObserver([this](const controller::TSwitchOutcome& outcome) {
    const auto* started = controller().CurrentChannel();
    subtitleView_->Started(started ? SubtitleMemory::ChannelName(*started) : std::string());
    // A file that does not play has had its notice from the controller.
    if (!outcome.started || !controller().CurrentChannel()) return;
    // A tuning failure is reported ahead of a missing stream, so only one of the two notices
    // appears.
    if (!outcome.tuned)
      ShowNotice("The device could not tune to this channel.", controller::kNoticeMs);
    else if (!outcome.playing)
      ShowNotice("No picture or sound could be found on this channel.", controller::kNoticeMs);
    UpdateStatusLine();
  });
  RegisterWindowCommands();
  // The timer front reports through ShowNotice and holds a sleep blocker on the system bus.
  timers_ = new TimerFront(
      services_->timers(), channels::ChannelList(),
      [this](const std::string& text, int ms) { ShowNotice(text, ms); }, this,
      new SleepBlocker(QDBusConnection::systemBus(), this));
  statusBar()->addPermanentWidget(timers_->statusLabel());
  // The hub client holds a reference to the dock, so it is reset early in the destructor, while
  // the dock still exists.
  channelsHub_ = std::make_unique<ChannelsHubClient>(*channels_);
  // An edit in the list tells the others (the list is not rebuilt while
  // it is being edited).
  connect(channels_, &ChannelListDock::channelListEdited, this, [] {
    // The broadcast goes to every registered client of the channels code, including this window's
    // own hub client.
    app::Notifier().Broadcast(app::kNotifyChannels, app::kNotifyChannelListChanged, app::kNotifyNoExtra);
  });
  connect(channels_, &ChannelListDock::channelChosen, this,
          [this](const channels::TBaseChannel* c) { controller().SwitchChannel(c, true); });

  power_ = new PowerEvents(QDBusConnection::systemBus(), this);
  // Before sleep, the timers get ready first and the controller suspends after them.
  connect(power_, &PowerEvents::aboutToSleep, this, [this] {
    timers_->PrepareForSleep();
    controller().PowerEvent(controller::kPowerSuspend);
  });
  connect(power_, &PowerEvents::resumed, this, [this] {
    QTimer::singleShot(kResumeDelayMs, this,
                       [this] { controller().PowerEvent(controller::kPowerResumeSuspend); });
  });
  // Its state is set only by UpdateScreenSaver.
  screenSaver_ = new ScreenSaverInhibitor(QDBusConnection::sessionBus(), "Vantoro", "Watching TV", this);
  // The media controls reach the window through three callbacks: raise it, run the exit command,
  // open a file.
  mediaControls_ = std::make_unique<PlayerMediaControls>(
      controller(), services_->guide(),
      PlayerMediaControls::TWindow{[this] { BringToFront(); },
                                   [this] { controller().Commands().Execute(controller::kCmdExit); },
                                   [this](const std::string& file) { OpenMedia(file); }});
  // Owned by Qt as a child, yet deleted explicitly in the destructor so that it leaves the bus
  // first.
  mediaPlayer2_ = new MediaPlayer2(QDBusConnection::sessionBus(), *mediaControls_, this);

  popoutTimer_.setSingleShot(true);
  popoutTimer_.setInterval(kPopoutDelayMs);
  connect(&popoutTimer_, &QTimer::timeout, this, [this] { channels_->show(); });
  cursorTimer_.setSingleShot(true);
  cursorTimer_.setInterval(kCursorHideMs);
  connect(&cursorTimer_, &QTimer::timeout, this, [this] {
    if (isFullScreen()) video_->widget()->setCursor(Qt::BlankCursor);
  });
  // With the nopopup switch the list counts as pinned from the start, so it never hides by itself.
  listPinned_ = startup_.switches().nopopup;

  // The status interval is a chrono duration, and QTimer takes its count in milliseconds.
  statusTimer_.setInterval(static_cast<int>(controller::kStatusInterval.count()));
  connect(&statusTimer_, &QTimer::timeout, this, &MainWindow::StatusTick);
  statusTimer_.start();
}

// Each step depends on the one before: nothing that is still in use is destroyed early.
MainWindow::~MainWindow() {
  // The steps of the shut-down go to the log, so a hang at the end shows
  // where it stopped.
  auto step = [](const char* name) { core::AppLog().LogText(2, "TfrmMain.FormDestroy", name, ""); };
  // Stopped first, so that StatusTick does not run on parts that are going away.
  statusTimer_.stop();
  // Off the bus before what it reports on goes.
  delete mediaPlayer2_;
  mediaPlayer2_ = nullptr;
  channelsHub_.reset();
  step("ClearPids");
  step("StopVideo");
  // The players stop drawing before the video area goes, and the area's
  // last events (while it is destroyed) no longer come here.
  subtitleView_.reset();
  services_.reset();
  step("Save EPG");
  // Neither save stops the shut-down: a failure is only logged.
  if (const core::Status saved = epg::EPGBuffer().Save(app::ConfigLocation().ConfigFilePath(epg::kEPGFileName, false));
      !saved)
    core::AppLog().LogText(2, "TEPGBuffer", "Save", saved.message());
  step("Save Channellist");
  const auto channelFile = app::ConfigLocation().ConfigFilePath("channels.dat", true);
  if (const core::Status saved = channels::ChannelList().SaveChannels(channelFile); !saved)
    core::AppLog().LogText(2, "TChannelList", "SaveChannels", saved.message());
  step("Scene Terminate");
  // The filter goes before the area is destroyed, so that its last events do not reach
  // eventFilter, which reads video_.
  video_->widget()->removeEventFilter(this);
  video_.reset();
  step("Complete");
}

// Valid only while services_ exists, that is, from its creation in the constructor until its reset
// in the destructor.
controller::TMainController& MainWindow::controller() { return services_->controller(); }

// Messages posted as MessageEvent are handled here and consumed; every other event goes to
// QMainWindow.
bool MainWindow::event(QEvent* e) {
  if (e->type() == MessageEvent::type()) {
    HandleMessage(static_cast<MessageEvent*>(e)->message);
    return true;
  }
  return QMainWindow::event(e);
}

// The checks run in this order: keys to the subtitle view, clicks on a teletext page, double click
// for full screen, drag or resize in widget mode, pointer moves, and the wheel. The first one that
// handles the event ends the chain.
bool MainWindow::eventFilter(QObject* watched, QEvent* e) {
  if (watched == video_->widget()) {
    if (e->type() == QEvent::KeyPress && subtitleView_ &&
        subtitleView_->HandleKey(static_cast<QKeyEvent*>(e)->key()))
      return true;
    if (e->type() == QEvent::MouseButtonPress && subtitleView_ && subtitleView_->TeletextShown()) {
      // The point on the overlay picture, which is scaled over the video
      // (drawn at the chosen aspect when one is chosen).
      const QPoint p = static_cast<QMouseEvent*>(e)->position().toPoint();
      // A chosen aspect counts only while the stream's own aspect is known; otherwise the stream's
      // aspect is used, and that may be zero.
      const double chosen = controller().DisplayAspect();
      const double aspect = chosen > 0 && video_->StreamAspect() > 0 ? chosen : video_->StreamAspect();
      const QRect r = OverlayRect(video_->widget()->size(), aspect, QSize(SubtitleView::kPageWidth, SubtitleView::kPageHeight));
      // Widget coordinates map to page coordinates in integer arithmetic. Example: with r.x() at
      // 100 and r.width() at 480, a click at x 340 gives 240 * kPageWidth / 480, half the page
      // width. A click outside r falls through to the later checks.
      if (r.contains(p) && subtitleView_->Click({(p.x() - r.x()) * SubtitleView::kPageWidth / r.width(),
                                                  (p.y() - r.y()) * SubtitleView::kPageHeight / r.height()}))
        return true;
    }
    if (e->type() == QEvent::MouseButtonDblClick && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
      controller().ToggleFullscreen();
      return true;
    }
    // A bare window has no frame to grab, so a left press asks the window system to move it, or to
    // resize it from the bottom-right 20-pixel square.
    if (e->type() == QEvent::MouseButtonPress && widgetMode_ && !isFullScreen() && windowHandle()) {
      const auto* press = static_cast<QMouseEvent*>(e);
      if (press->button() == Qt::LeftButton) {
        const QPoint p = press->position().toPoint();
        const QWidget* area = video_->widget();
        if (p.x() >= area->width() - kResizeCorner && p.y() >= area->height() - kResizeCorner)
          windowHandle()->startSystemResize(Qt::BottomEdge | Qt::RightEdge);
        else
          windowHandle()->startSystemMove();
        return true;
      }
    }
    // Returns false so that the area still receives the move after the cursor and pop-out logic
    // has run.
    if (e->type() == QEvent::MouseMove) {
      PointerMoved(static_cast<QMouseEvent*>(e)->position().toPoint());
      return false;
    }
    if (e->type() == QEvent::Wheel) {
      // Any wheel event whose vertical delta is not positive turns the volume down,
      // horizontal-only scrolling included.
      if (static_cast<QWheelEvent*>(e)->angleDelta().y() > 0)
        controller().VolumeUp();
      else
        controller().VolumeDown();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, e);
}

// Called for every pointer move over the video area; it keeps the cursor shown, sets the resize
// cursor and drives the list's pop-out.
void MainWindow::PointerMoved(QPoint at) {
  QWidget* area = video_->widget();
  // The pointer shows again and hides after a rest in full screen.
  cursorTimer_.start();
  // The cursor zone is 23 pixels, slightly wider than the 20-pixel press zone in eventFilter.
  const bool corner = widgetMode_ && !isFullScreen() && at.x() >= area->width() - kResizeCursorSide &&
                      at.y() >= area->height() - kResizeCursorSide;
  if (corner)
    area->setCursor(Qt::SizeFDiagCursor);
  else
    area->unsetCursor();

  // The channel list pops out at the right edge and goes when the pointer
  // leaves it for the picture again, unless the user opened it.
  if (startup_.switches().nopopup || widgetMode_) return;
  // The point is mapped from the area to the window, because the comparisons below use the
  // window's width.
  const int x = area->mapTo(this, at).x();
  // A hidden list has no real width yet, so its size hint stands in for it.
  const int listWidth = channels_->isVisible() ? channels_->width() : channels_->sizeHint().width();
  // Example: a window 960 wide and a list hint of 200. Resting past x 860 starts the one-second
  // pop-out; the list goes once x drops below 960 - 200 - 100 = 660. Between the two lines nothing
  // changes.
  if (!channels_->isVisible() && x > width() - listWidth / 2) {
    if (!popoutTimer_.isActive()) popoutTimer_.start();
  } else if ((popoutTimer_.isActive() || (channels_->isVisible() && !listPinned_)) &&
             x < width() - listWidth - kPopoutHideMargin) {
    // Leaving also cancels a pop-out that has not fired yet.
    popoutTimer_.stop();
    if (!listPinned_) channels_->hide();
  }
}

// Only the first show registers the window and schedules the first activation; later shows, such
// as those after a change of window flags, return early.
void MainWindow::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  if (shown_) return;
  shown_ = true;
  // Registered with the startup's instance object, through which hand-off messages later arrive
  // (see HandleMessage).
  startup_.instance().RegisterWindow(port_);
  // Not tied to a real activation: without a window manager (or offscreen)
  // a window that nobody clicks is never activated, and the settings and the
  // command line must still be carried out once.
  QTimer::singleShot(0, this, [this] { FirstActivation(); });
}

// The activated_ flag makes this run at most once.
void MainWindow::FirstActivation() {
  if (activated_) return;
  activated_ = true;
  // The settings come first, so that full screen, the window's place and widget mode are set
  // before anything plays.
  ApplySettings();
  if (video_->SceneFailed())
    QMessageBox::critical(this, "Vantoro", QString(kTextSceneFailed).replace('|', '\n'));
  // The command line may choose what to play; when it does not, the last
  // channel (or the first one) comes on. The command line goes first here
  // because a channel switch runs on its own and a second one right after
  // it would be refused as busy.
  paramsChose_ = false;
  // Each IParamTarget method that picks something to play or changes playback sets paramsChose_
  // while the command line runs.
  app::ProcessParams(startup_.OwnParams(), *this, core::AppLog());
  if (!paramsChose_) controller().TuneStartChannel();
}

// Each entry takes a number, an action name and a caption followed by functions. Options adds an
// enabled check, and Teletext adds both an enabled check and a function that reports whether the
// page is shown.
void MainWindow::RegisterWindowCommands() {
  auto& commands = controller().Commands();
  // Commands whose effect is a window of the shell; the command line's -x
  // and the menu run them alike.
  commands.Register(controller::kCmdFileOpen, "actFileopen", "&Open File...", [this] { OpenFileDialog(); });
  // Options is disabled while its window is open.
  commands.Register(controller::kCmdOptions, "actOptions", "&Options...", [this] { OpenOptions(); },
                    [this] { return !options_ || !options_->isVisible(); });
  commands.Register(controller::kCmdVCR, "actVCR", "&Recorder Planner...", [this] { timers_->OpenPlanner(); });
  commands.Register(controller::kCmdTeletext, "actTeletext", "Teletext",
                    [this] { ShowTeletext(!subtitleView_->TeletextShown()); },
                    [this] {
                      // Teletext can be turned on only when the player offers a subtitle tap; once
                      // shown, it can always be turned off.
                      return subtitleView_->TeletextShown() || (controller().Player() && controller().Player()->Subtitles());
                    },
                    [this] { return subtitleView_->TeletextShown(); });
  commands.Register(controller::kCmdNextSubtitle, "actNextSubtitle", "Next Subtitle", [this] { StepSubtitle(1); });
  commands.Register(controller::kCmdPreviousSubtitle, "actPreviousSubtitle", "Previous Subtitle",
                    [this] { StepSubtitle(-1); });
}

// Builds the context the option pages work on (settings, folders, devices, channel list) and the
// options window on top of it. Both ApplySettings and OpenOptions may call it.
void MainWindow::CreateOptions() {
  const auto& location = app::ConfigLocation();
  optionsContext_ =
      std::make_unique<options::OptionsContext>(app::Settings(), location.ConfigFolder(), location.ProgramFolder());
  optionsContext_->configFile = [](const std::string& name) { return app::ConfigLocation().ConfigFilePath(name, true); };
  optionsContext_->devices = &services_->devices();
  optionsContext_->expert = startup_.switches().dshow;
  optionsContext_->channelList = &channels::ChannelList();
  optionsContext_->channelsChanged = [this] { channels_->ChannelListChanged(); };
  // The pages call this before they change devices. It refuses, and fills in reason, under the
  // same rule as the exit command; otherwise it stops playback and releases every device.
  optionsContext_->releaseDevices = [this](std::string& reason) {
    auto& c = controller();
    // The exit command's rule: no switch under way, no recording running.
    if (!c.Commands().IsEnabled(controller::kCmdExit)) {
      reason = c.Busy() ? kTextSwitchInProgress : controller::kTextRecordInProgress;
      return false;
    }
    c.StopPlayback(true);
    services_->devices().ReleaseAll();
    return true;
  };
  // Each Apply in the window runs OptionsApplied.
  options_ = new options::OptionsWindow(*optionsContext_, options::StandardOptionsPages(), this);
  connect(options_, &options::OptionsWindow::applied, this, &MainWindow::OptionsApplied);
}

void MainWindow::OpenOptions() {
  if (!options_) CreateOptions();
  // Shown from the event loop: a command given on the command line must not
  // wait inside the window's own loop.
  QTimer::singleShot(0, this, [this] {
    // The visibility check keeps two quick calls from opening a second modal loop.
    if (!options_->isVisible()) options_->exec();
  });
}

void MainWindow::OptionsApplied() {
  // Applying the options re-reads the text options, rebuilds the list view and re-evaluates the
  // screen saver setting.
  options::ApplyTextOptions(app::Settings(), core::AppLog());
  channels_->Rebuild();
  UpdateScreenSaver();
}

// Runs once, from FirstActivation. The options context is created here because the pages' settings
// are applied at start.
void MainWindow::ApplySettings() {
  auto& s = app::Settings();
  CreateOptions();
  options::ApplyTextOptions(s, core::AppLog());
  if (s.Read(app::keys::WidgetMode)) SetWidgetMode(true);
  video_->SetPictureAdjust(PictureAdjustOf(s.Read(app::keys::Shader)));
  const QRect g = geometry();
  // The current geometry is the fallback when no place is stored.
  const auto place = app::ReadWindowPlace(s, kWindowName, {g.x(), g.y(), g.width(), g.height()}, true);
  setGeometry(place.left, place.top, place.width, place.height);
  // In Qt, changing a window flag hides a visible window, hence the show() that follows.
  if (s.Read(app::keys::OnTop)) setWindowFlag(Qt::WindowStaysOnTopHint, true), show();
  if (s.Read(app::keys::Fullscreen)) controller().EnterFullscreen();
}

// Writes the window's place, modes, the list's settings and the controller's state, all to the
// shared settings.
void MainWindow::StoreSettings() {
  auto& s = app::Settings();
  // In full screen the stored place is the one saved on entering, so the next start is not
  // full-screen sized.
  const QRect g = isFullScreen() ? normalGeometry_ : geometry();
  app::WriteWindowPlace(s, kWindowName, {g.x(), g.y(), g.width(), g.height()});
  s.Write(app::keys::Fullscreen, controller().Fullscreen());
  s.Write(app::keys::OnTop, (windowFlags() & Qt::WindowStaysOnTopHint) != 0);
  s.Write(app::keys::WidgetMode, widgetMode_);
  channels_->StoreSettings(s);
  controller().State().Write(s);
}

void MainWindow::changeEvent(QEvent* e) {
  QMainWindow::changeEvent(e);
  // Window-state changes can arrive while services_ does not exist, and controller() needs it.
  if (e->type() == QEvent::WindowStateChange && services_) {
    controller().FullscreenChanged(isFullScreen());
    UpdateScreenSaver();
  }
}

// Closing runs playback stop, settings store and a log line, in that order.
void MainWindow::closeEvent(QCloseEvent* e) {
  // The user's close is refused by the exit command's rule (a switch under
  // way, a recording running); the program's own end (a termination signal,
  // the exit command that passed the rule) is not.
  auto& c = controller();
  // Spontaneous means the event came from the window system, that is, the user.
  if (e->spontaneous() && !c.Commands().IsEnabled(controller::kCmdExit)) {
    e->ignore();
    // The notice stays for 1.5 s and the window remains open.
    ShowNotice(c.Busy() ? kTextSwitchInProgress : controller::kTextRecordInProgress, 1500);
    return;
  }
  // The channel being watched becomes the stored last channel.
  controller().StopPlayback(true);
  StoreSettings();
  core::AppLog().LogText(2, kClassName, "FormClose", "closing");
  e->accept();
}

// A hand-off carries the parameters of a second start and runs them like the command line; every
// other message goes to the controller, after which the screen saver and media-player states are
// refreshed.
void MainWindow::HandleMessage(const core::Message& m) {
  if (m.msg == app::kMsgHandOff) {
    app::ProcessParams(startup_.instance().ReceiveParams(m.wParam), *this, core::AppLog());
    return;
  }
  controller().HandleMessage(m);
  UpdateScreenSaver();
  RefreshMediaPlayer();
}

void MainWindow::RefreshMediaPlayer() {
  if (mediaPlayer2_) mediaPlayer2_->Refresh();
}

// Called at the controller's status interval while the window exists.
void MainWindow::StatusTick() {
  controller().StatusTick();
  timers_->Tick();
  // A popped-out list goes when the pointer left the window.
  if (channels_->isVisible() && !listPinned_ && !startup_.switches().nopopup &&
      !rect().contains(mapFromGlobal(QCursor::pos())))
    channels_->hide();
  UpdateStatusLine();
  UpdateScreenSaver();
  RefreshMediaPlayer();
}

// Without a player every label is cleared except the channel label, which is kept while a channel
// is current.
void MainWindow::UpdateStatusLine() {
  const auto* channel = controller().CurrentChannel();
  player::IPlayer* player = controller().Player();
  if (!player) {
    ratesLabel_->clear();
    stateLabel_->clear();
    receptionLabel_->clear();
    if (!channel) channelLabel_->clear();
    return;
  }
  // The rates keep their previous text when no statistics are available.
  if (const auto s = player->SourceStats())
    ratesLabel_->setText("V " + Rate(s->videoByteRate) + "  A " + Rate(s->audioByteRate));
  // The state parts are joined with commas: paused with timeshift and scrambled gives "Paused,
  // timeshift, scrambled".
  QString state = player->State() == player::kStatePaused ? tr("Paused") : QString();
  if (player->TimeshiftEnabled()) state += state.isEmpty() ? tr("Timeshift") : tr(", timeshift");
  if (scrambled_) state += state.isEmpty() ? tr("Scrambled") : tr(", scrambled");
  stateLabel_->setText(state);
}

// The screen saver is inhibited only while the setting is on and the window is visible and not
// minimized.
void MainWindow::UpdateScreenSaver() {
  // Read each time, so a change in the options counts at once.
  screenSaver_->SetInhibited(app::Settings().Read(app::keys::SSaver) && isVisible() && !isMinimized());
}

// --- IParamTarget ---

bool MainWindow::IsHidden() const { return isHidden(); }

void MainWindow::ShowWindow() { show(); }

// A minimized window is restored first, or raising it would have no visible effect.
void MainWindow::BringToFront() {
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
}

// The flag tells FirstActivation that the command line chose what to play, so the start channel is
// not tuned. It is also called by drops and the file dialog, after activation, where the flag no
// longer matters.
void MainWindow::OpenMedia(const std::string& fileOrUrl) {
  paramsChose_ = true;
  core::AppLog().LogText(2, kClassName, "OpenMedia", fileOrUrl);
  controller().OpenMedia(fileOrUrl);
}

void MainWindow::ImportChannelFile(const std::string& file) {
  paramsChose_ = true;
  core::AppLog().LogText(2, kClassName, "ImportChannels", file);
  controller().ImportChannelFile(file);
}

// Like OpenMedia, each of the next three also sets paramsChose_ and logs before handing the
// request to the controller.
void MainWindow::StopPlayback(bool release) {
  paramsChose_ = true;
  core::AppLog().LogText(2, kClassName, "StopPlayback", "");
  controller().StopPlayback(release);
}

void MainWindow::SwitchChannelById(const std::string& idText) {
  paramsChose_ = true;
  core::AppLog().LogText(2, kClassName, "SwitchChannel", idText);
  controller().SwitchChannelById(idText);
}

void MainWindow::SwitchChannelByIndex(int32_t index) {
  paramsChose_ = true;
  core::AppLog().LogText(2, kClassName, "SwitchChannel", std::to_string(index));
  controller().SwitchChannelByIndex(index);
}

// Commands and full screen do not set paramsChose_, so the start channel still comes on after
// them.
bool MainWindow::ExecuteCommand(int32_t number) {
  core::AppLog().LogText(2, kClassName, "Command", std::to_string(number));
  return controller().ExecuteCommand(number);
}

void MainWindow::EnterFullscreen() {
  core::AppLog().LogText(2, kClassName, "Fullscreen", "");
  controller().EnterFullscreen();
}

// Deferred to the event loop, so the minimize happens after the current command-line processing or
// show has finished.
void MainWindow::MinimizeWindow() {
  QTimer::singleShot(0, this, [this] { showMinimized(); });
}

// --- IViewPort ---

void MainWindow::ShowNotice(const std::string& text, int milliseconds) {
  // Each notice is logged and shown in the status bar for the given time.
  core::AppLog().LogText(2, kClassName, "Notice", text);
  statusBar()->showMessage(Lines(text), milliseconds);
}

void MainWindow::SetTitle(const std::string& title) {
  // An empty title leaves the bare program name.
  setWindowTitle(title.empty() ? QString("Vantoro") : QString::fromStdString(title) + " - Vantoro");
  channelLabel_->setText(QString::fromStdString(title));
  RefreshMediaPlayer();
}

void MainWindow::SetNoDevice(bool on) {
  // Turning it off leaves the label alone; the next title or now/next text replaces it.
  if (on) channelLabel_->setText(tr("No device"));
}

void MainWindow::SetAudioOnly(bool on) {
  // Audio-only clears the picture, so the last frame does not stay on screen.
  if (on) video_->Clear();
}

// Example: channel "One", line0 "News", line1 "Film" gives "One - News / Film". The third argument
// is not used.
void MainWindow::SetNowNext(const std::string& line0, const std::string& line1, double) {
  const auto* channel = controller().CurrentChannel();
  QString text = channel ? QString::fromStdString(channel->Name()) : QString();
  if (!line0.empty()) text += (text.isEmpty() ? "" : " - ") + QString::fromStdString(line0);
  if (!line1.empty()) text += " / " + QString::fromStdString(line1);
  channelLabel_->setText(text);
  // The title bar names the running programme too.
  if (channel && !line0.empty())
    setWindowTitle(QString::fromStdString(channel->Name()) + " - " + QString::fromStdString(line0) + " - Vantoro");
  RefreshMediaPlayer();
}

void MainWindow::SetVolumeBar(float volume) {
  // The volume is truncated to a whole percent.
  statusBar()->showMessage(tr("Volume %1%").arg(static_cast<int>(volume)), 1500);
  RefreshMediaPlayer();
}

void MainWindow::SetMuted(bool muted) {
  statusBar()->showMessage(muted ? tr("Sound off") : tr("Sound on"), 1500);
  RefreshMediaPlayer();
}

void MainWindow::SetSignalLevel(double level) {
  // The level runs from 0 to 1 and is rounded: 0.456 becomes 46%.
  signalLabel_->setText(tr("Signal %1%").arg(static_cast<int>(level * 100.0 + 0.5)));
}

void MainWindow::SetReceptionCounts(const std::optional<hardware::TReceptionCounts>& counts) {
  receptionLabel_->setText(counts ? QString::fromStdString(controller::ReceptionText(*counts)) : QString());
}

// Only the state is kept; the second argument is ignored.
void MainWindow::SetRecordingIndicator(int state, int) { recording_ = state; }

void MainWindow::SetScrambled(bool on) { scrambled_ = on; }

void MainWindow::SetPaused(bool) {
  UpdateStatusLine();
  RefreshMediaPlayer();
}

// Zero or a negative ratio passes as 0 to the area.
void MainWindow::SetDisplayAspect(double ratio) { video_->SetAspectOverride(ratio > 0 ? ratio : 0); }

void MainWindow::SetFullscreen(bool on) {
  if (on == isFullScreen()) return;
  if (on) {
    // Saved before going full screen; StoreSettings and the way back both use it.
    normalGeometry_ = geometry();
    if (isMinimized()) showNormal();
    statusBar()->hide();
    showFullScreen();
    activateWindow();
  } else {
    showNormal();
    // The status bar stays hidden when leaving full screen in widget mode.
    statusBar()->setVisible(!widgetMode_);
    if (normalGeometry_.isValid()) setGeometry(normalGeometry_);
  }
}

void MainWindow::ChannelListChanged() { channels_->Rebuild(); }

// The channel list view in the notification hub: a list changed elsewhere
// (a PMT applied, a scan) rebuilds it unless the user is editing it.
class MainWindow::ChannelsHubClient final : public app::INotifyClient {
 public:
  explicit ChannelsHubClient(ChannelListDock& dock) : dock_(dock) {
    app::NotifyCodeSet codes;
    codes.set(app::kNotifyChannels);
    app::Notifier().RegisterClient(this, codes);
  }
  ~ChannelsHubClient() override { app::Notifier().UnregisterClient(this); }
  void Notify(uint8_t code, int32_t, bool&, int32_t) override {
    if (code == app::kNotifyChannels) dock_.ChannelListChanged();
  }

 private:
  ChannelListDock& dock_;
};

// --- Menus and drops ---

void MainWindow::contextMenuEvent(QContextMenuEvent* e) {
  auto& c = controller();
  // Built anew at each right click, so each entry shows the player's current state.
  player::IPlayer* player = c.Player();
  // A popped-out list gives way to the menu.
  if (!startup_.switches().nopopup && channels_->isVisible() && !listPinned_) channels_->hide();
  QMenu menu(this);
  QAction* list = menu.addAction(tr("Channel list"));
  list->setCheckable(true);
  list->setChecked(channels_->isVisible());
  connect(list, &QAction::triggered, this, [this](bool on) {
    // Checking the entry pins the list; with nopopup it stays pinned even when unchecked.
    listPinned_ = on || startup_.switches().nopopup;
    channels_->setVisible(on);
    if (on) channels_->view()->setFocus();
  });
  menu.addAction(tr("TV Guide..."), this, &MainWindow::OpenGuide);
  timers_->AddMenuEntries(menu, c.CurrentChannel());
  QAction* signal = menu.addAction(tr("Signal"), this, &MainWindow::OpenSignalWindow);
  // Enabled only with a player and a device.
  signal->setEnabled(player && c.Device() != controller::TDeviceHandle::None);
  menu.addSeparator();
  // Entries of registered commands come from the command table: they run
  // under the same rules as the command line's -xN.
  const auto& commands = c.Commands();
  // ActionFor takes caption, enabled state and action from the command table.
  ActionFor(menu, commands, controller::kCmdPlayPause);
  ActionFor(menu, commands, controller::kCmdStop);
  QAction* timeshift = menu.addAction(tr("Timeshift"));
  timeshift->setCheckable(true);
  // Timeshift applies only to a device player.
  timeshift->setEnabled(player && player->Kind() == player::TPlayerKind::Device);
  timeshift->setChecked(player && player->TimeshiftEnabled());
  connect(timeshift, &QAction::triggered, this, [this](bool on) { controller().SetTimeshift(on); });
  AddPortalMenu(menu);
  ActionFor(menu, commands, controller::kCmdFileOpen);
  menu.addAction(tr("Screenshot"), this, &MainWindow::TakeScreenshot)->setEnabled(player && player->HasVideo());
  menu.addSeparator();
  QMenu* volume = menu.addMenu(tr("Volume"));
  ActionFor(*volume, commands, controller::kCmdVolumeUp);
  ActionFor(*volume, commands, controller::kCmdVolumeDown);
  ActionFor(*volume, commands, controller::kCmdMute);
  const auto choices = c.AudioChoices();
  // The audio menu appears only with more than one track to choose from.
  if (choices.size() > 1) {
    QMenu* audio = menu.addMenu(tr("Audio"));
    auto* group = new QActionGroup(audio);
    for (const auto& choice : choices) {
      QAction* a = audio->addAction(QString::fromStdString(choice.caption));
      a->setCheckable(true);
      a->setChecked(choice.current);
      group->addAction(a);
      connect(a, &QAction::triggered, this, [this, tag = choice.tag] { controller().ChooseAudio(tag); });
    }
  }
  AddAudioChannelMenu(menu);
  AddSubtitleMenu(menu);
  AddAspectMenu(menu);
  menu.addSeparator();
  ActionFor(menu, commands, controller::kCmdFullscreen);
  QAction* widget = menu.addAction(tr("Widget Mode"));
  widget->setCheckable(true);
  widget->setChecked(widgetMode_);
  connect(widget, &QAction::triggered, this, &MainWindow::SetWidgetMode);
  QAction* top = menu.addAction(tr("On Top"));
  top->setCheckable(true);
  top->setChecked((windowFlags() & Qt::WindowStaysOnTopHint) != 0);
  connect(top, &QAction::triggered, this, [this](bool on) {
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    show();
  });
  menu.addSeparator();
  ActionFor(menu, commands, controller::kCmdOptions);
  AddShaderMenu(menu);
  menu.addAction(tr("Help"), this, &MainWindow::OpenHelp);
  menu.addSeparator();
  ActionFor(menu, commands, controller::kCmdExit);
  // Blocks until the menu closes; the menu and its actions are destroyed on return.
  menu.exec(e->globalPos());
}

// Entry -1 is "None", followed by one entry per track: with two tracks the entries are None, 0 and
// 1. The menu is disabled when there are none.
void MainWindow::AddSubtitleMenu(QMenu& menu) {
  player::IPlayer* player = controller().Player();
  QMenu* subs = menu.addMenu(tr("Subtitles"));
  const int count = player ? player->SubtitleCount() : 0;
  subs->setEnabled(count > 0);
  auto* group = new QActionGroup(subs);
  for (int i = -1; i < count; ++i) {
    QAction* a = subs->addAction(i < 0 ? tr("None") : QString::fromStdString(player->SubtitleName(i)));
    a->setCheckable(true);
    a->setChecked(player && player->CurrentSubtitle() == i);
    group->addAction(a);
    connect(a, &QAction::triggered, this, [this, i] {
      // The player is fetched again when the entry is chosen, because it can change while the menu
      // is open.
      if (player::IPlayer* p = controller().Player()) p->SelectSubtitle(i);
      subtitleView_->UserChose();
    });
  }
  ActionFor(menu, controller().Commands(), controller::kCmdTeletext);
}

void MainWindow::ShowTeletext(bool on) {
  // Turning teletext off leaves the focus policy as it is.
  subtitleView_->SetTeletextShown(on);
  if (on) {
    // The page digits and keys go to the video area while teletext is shown.
    video_->widget()->setFocusPolicy(Qt::StrongFocus);
    video_->widget()->setFocus();
  }
}

// The stepping from the current index over the track count is left to subtitles::StepSubtitle.
void MainWindow::StepSubtitle(int direction) {
  player::IPlayer* p = controller().Player();
  if (!p) return;
  p->SelectSubtitle(subtitles::StepSubtitle(p->CurrentSubtitle(), p->SubtitleCount(), direction));
  subtitleView_->UserChose();
}

void MainWindow::AddAudioChannelMenu(QMenu& menu) {
  // The player's numbers: 0 left, 1 both (centre), 2 right.
  static const std::pair<const char*, int> kChannels[] = {{"Center", 1}, {"Left", 0}, {"Right", 2}};
  player::IPlayer* player = controller().Player();
  QMenu* channels = menu.addMenu(tr("Audio Channel"));
  channels->setEnabled(player != nullptr);
  auto* group = new QActionGroup(channels);
  for (const auto& [caption, channel] : kChannels) {
    QAction* a = channels->addAction(tr(caption));
    a->setCheckable(true);
    a->setChecked(player && player->AudioChannel() == channel);
    group->addAction(a);
    connect(a, &QAction::triggered, this, [this, c = channel] {
      if (player::IPlayer* p = controller().Player()) p->SetAudioChannel(c);
    });
  }
}

// The sub-channels a portal channel's running event points to; shown only
// when there are some.
void MainWindow::AddPortalMenu(QMenu& menu) {
  // The menu appears only when the controller offers portal choices.
  const auto choices = controller().PortalChoices();
  if (choices.empty()) return;
  QMenu* portal = menu.addMenu(tr("Portal"));
  for (const auto& choice : choices) {
    QAction* a = portal->addAction(QString::fromStdString(choice.caption));
    a->setCheckable(true);
    a->setChecked(choice.current);
    // The choice is captured by copy, so it outlives the choices vector.
    connect(a, &QAction::triggered, this, [this, choice] { controller().ChoosePortal(choice); });
  }
}

void MainWindow::AddAspectMenu(QMenu& menu) {
  // The modes as the "Ratio" setting numbers them.
  static const std::pair<const char*, int> kModes[] = {{"4:3", 2}, {"14:9", 3}, {"16:9", 4}, {"Cinemascope", 5},
                                                       {"None", 1}, {nullptr, 0}, {"Auto", 0}};
  QMenu* aspect = menu.addMenu(tr("Aspect"));
  aspect->setEnabled(controller().Player() != nullptr);
  auto* group = new QActionGroup(aspect);
  for (const auto& [caption, mode] : kModes) {
    if (!caption) {
      aspect->addSeparator();
      continue;
    }
    QAction* a = aspect->addAction(tr(caption));
    a->setCheckable(true);
    a->setChecked(controller().AspectMode() == mode);
    group->addAction(a);
    connect(a, &QAction::triggered, this, [this, m = mode] { controller().SetAspectMode(m); });
  }
}

// The chosen entry is the one whose name equals the stored Shader setting, and choosing one writes
// the setting and applies it at once.
void MainWindow::AddShaderMenu(QMenu& menu) {
  QMenu* shaders = menu.addMenu(tr("Shaders"));
  auto* group = new QActionGroup(shaders);
  const std::string chosen = app::Settings().Read(app::keys::Shader);
  auto add = [&](const char* name) {
    QAction* a = shaders->addAction(tr(name));
    a->setCheckable(true);
    a->setChecked(chosen == name);
    group->addAction(a);
    connect(a, &QAction::triggered, this, [this, name] {
      app::Settings().Write(app::keys::Shader, name);
      video_->SetPictureAdjust(PictureAdjustOf(name));
    });
  };
  add(kNoShader);
  shaders->addSeparator();
  for (const PictureShader& s : PictureShaders()) add(s.name);
}

// The guide is created on first use with the EPG store, the channel list and the preferred
// language; later calls only show and raise it.
void MainWindow::OpenGuide() {
  if (!guide_) {
    guide_ = new GuideWindow(epg::EPGBuffer(), channels::ChannelList(),
                             epg::PreferredEPGLanguage(app::EPGLanguageOf(app::Settings())), this);
    guide_->setAttribute(Qt::WA_DeleteOnClose);
    connect(guide_, &GuideWindow::switchTo, this,
            [this](const channels::TBaseChannel* c) { controller().SwitchChannel(c, true); });
    // Edits in the list dock reach the guide so that it rebuilds its channel view.
    connect(channels_, &ChannelListDock::channelListEdited, guide_, &GuideWindow::ChannelListChanged);
    guide_->SetTimersAvailable(true);
    connect(guide_, &GuideWindow::addTimer, timers_, &TimerFront::AddFromGuide);
  }
  guide_->show();
  guide_->raise();
}

void MainWindow::OpenSignalWindow() {
  // The source lives on the stack, which is enough because exec() blocks until the window closes.
  controller::TControllerSignalSource source(controller(), services_->devicePort());
  SignalWindow window(source, this);
  window.exec();
}

void MainWindow::OpenHelp() {
  const auto help = options::DecoderPage::HelpFile(app::ConfigLocation().ProgramFolder());
  // Without a help file the man page is asked for; a failed open gives a notice.
  const QUrl url = help.empty() ? QUrl("man:vantoro") : QUrl::fromLocalFile(QString::fromStdString(help.string()));
  if (!QDesktopServices::openUrl(url)) ShowNotice("No help could be opened.", controller::kNoticeMs);
}

void MainWindow::TakeScreenshot() {
  const auto& location = app::ConfigLocation();
  // The folder is the one recordings use: the recorder path setting, the program folder and a
  // default under the user folders.
  const auto folder = record::RecordingFolder(
      app::Settings().Read(app::keys::RecorderPath), location.ProgramFolder(),
      app::DefaultRecordingFolder(app::UserFolders::FromSystem(location.ConfigFolder())));
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the caller's struct and does not use the shared one.
  localtime_r(&now, &local);
  const std::string file = controller().ScreenshotFileName(folder.string(), local);
  if (video_->SaveSnapshot(QString::fromStdString(file)))
    ShowNotice(file, 3000);
  else
    ShowNotice("The picture could not be saved as " + file + ".", controller::kNoticeMs);
}

// Setting the flag hides the window and can move it, so the place is read before and set again
// afterwards, followed by show().
void MainWindow::SetWidgetMode(bool on) {
  if (on == widgetMode_) return;
  widgetMode_ = on;
  const QRect place = geometry();
  setWindowFlag(Qt::FramelessWindowHint, on);
  statusBar()->setVisible(!on && !isFullScreen());
  // Widget mode allows a window as small as 10x10.
  setMinimumSize(on ? QSize(10, 10) : QSize(0, 0));
  setGeometry(place);
  show();
}

void MainWindow::OpenFileDialog() {
  const QString file = QFileDialog::getOpenFileName(this, tr("Open a file"));
  // A cancelled dialog gives an empty name and nothing opens.
  if (!file.isEmpty()) OpenMedia(file.toStdString());
}

void MainWindow::dragEnterEvent(QDragEnterEvent* e) {
  // Only drags that carry URLs are accepted, so only they can end in dropEvent.
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* e) {
  const QList<QUrl> urls = e->mimeData()->urls();
  if (urls.isEmpty()) return;
  const QUrl& url = urls.front();
  // Only the first URL opens: a local file as its path, anything else as URL text.
  OpenMedia(url.isLocalFile() ? url.toLocalFile().toStdString() : url.toString().toStdString());
  e->acceptProposedAction();
  BringToFront();
}

}  // namespace vantoro::ui
