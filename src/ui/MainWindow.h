#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <string>

#include "app/ParamProcessor.h"
#include "controller/Ports.h"
#include "ui/QtMessagePort.h"

namespace vantoro::app {
class TStartup;
}
namespace vantoro::controller {
class TMainController;
}

namespace vantoro::ui {

namespace options {
struct OptionsContext;
class OptionsWindow;
}  // namespace options

class ChannelListDock;
class GuideWindow;
class IVideoArea;
class PlaybackServices;
class PowerEvents;
class ScreenSaverInhibitor;
class MediaPlayer2;
class PlayerMediaControls;
class TimerFront;

// The main window: the video area, the docked channel list, the pop-up menu
// and the status line around the controller that switches channels and
// plays files. What the controller wants shown arrives through IViewPort;
// what other threads and processes post arrives through the message port.
class MainWindow final : public QMainWindow, public app::IParamTarget, public controller::IViewPort {
  Q_OBJECT

 public:
  explicit MainWindow(app::TStartup& startup);
  ~MainWindow() override;

  core::MessagePort& messagePort() { return port_; }
  controller::TMainController& controller();

  // IParamTarget: logged, then carried out by the controller.
  bool IsHidden() const override;
  void ShowWindow() override;
  void BringToFront() override;
  void OpenMedia(const std::string& fileOrUrl) override;
  void ImportChannelFile(const std::string& file) override;
  void StopPlayback(bool releaseDevice) override;
  void SwitchChannelById(const std::string& idText) override;
  void SwitchChannelByIndex(int32_t index) override;
  bool ExecuteCommand(int32_t number) override;
  void EnterFullscreen() override;
  void MinimizeWindow() override;

  // IViewPort
  void ShowNotice(const std::string& text, int milliseconds) override;
  void SetTitle(const std::string& title) override;
  void SetNoDevice(bool on) override;
  void SetAudioOnly(bool on) override;
  void ShowInfoBar(bool) override {}
  void SetNowNext(const std::string& line0, const std::string& line1, double progress) override;
  void SetVolumeBar(float volume) override;
  void SetMuted(bool muted) override;
  void SetSignalLevel(double level) override;
  void SetReceptionCounts(const std::optional<hardware::TReceptionCounts>& counts) override;
  void SetPosition(double) override {}
  void SetRecordingIndicator(int state, int milliseconds) override;
  void SetScrambled(bool on) override;
  void SetPaused(bool paused) override;
  void SetDisplayAspect(double ratio) override;
  void SetFullscreen(bool on) override;
  void ChannelListChanged() override;
  void AudioChoicesChanged() override {}
  void RequestClose() override { close(); }
  void Minimize() override { MinimizeWindow(); }

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  void FirstActivation();
  void ApplySettings();
  void StoreSettings();
  void HandleMessage(const core::Message& m);
  void StatusTick();
  // Pointer over the picture: resize cursor, pointer hiding, pop-out list.
  void PointerMoved(QPoint at);
  void UpdateStatusLine();
  void UpdateScreenSaver();
  void OpenFileDialog();
  void RegisterWindowCommands();
  void AddAspectMenu(QMenu& menu);
  void AddPortalMenu(QMenu& menu);
  // Left, both or right side of a stereo (dual-mono) sound on both speakers.
  void AddAudioChannelMenu(QMenu& menu);
  // The programme guide, one window at a time.
  void OpenGuide();
  // Signal level, data rates and the source's statistics, while it is open.
  void OpenSignalWindow();
  // The picture shaders; the choice is kept in "Shader".
  void AddShaderMenu(QMenu& menu);
  // The program's documentation: doc/readme.html or the README beside the
  // program, else the manual page.
  void OpenHelp();
  // The options window, made once at the first activation.
  void CreateOptions();
  void OpenOptions();
  // What "OK" in the options changes at once.
  void OptionsApplied();
  // A bare window: no frame, no status line, moved and resized by dragging
  // the picture (its bottom-right corner resizes).
  void SetWidgetMode(bool on);
  // The picture on screen as a JPEG in the recording folder.
  void TakeScreenshot();

  app::TStartup& startup_;
  QtMessagePort port_;
  // The video area outlives the players that draw into it: the services,
  // which hold the controller and its player, are declared after it.
  std::unique_ptr<IVideoArea> video_;
  ChannelListDock* channels_ = nullptr;
  QPointer<GuideWindow> guide_;
  class ChannelsHubClient;
  std::unique_ptr<ChannelsHubClient> channelsHub_;
  std::unique_ptr<PlaybackServices> services_;
  // Subtitles and teletext in the video area's overlay; before the services go.
  std::unique_ptr<class SubtitleMemory> subtitleMemory_;
  std::unique_ptr<class SubtitleView> subtitleView_;
  void AddSubtitleMenu(QMenu& menu);
  void ShowTeletext(bool on);
  void StepSubtitle(int direction);
  PowerEvents* power_ = nullptr;
  ScreenSaverInhibitor* screenSaver_ = nullptr;
  // The media keys and the desktop's media widgets (MPRIS on the session bus).
  std::unique_ptr<PlayerMediaControls> mediaControls_;
  MediaPlayer2* mediaPlayer2_ = nullptr;
  void RefreshMediaPlayer();
  TimerFront* timers_ = nullptr;
  std::unique_ptr<options::OptionsContext> optionsContext_;
  options::OptionsWindow* options_ = nullptr;
  QTimer statusTimer_;
  QTimer popoutTimer_;
  QTimer cursorTimer_;
  bool listPinned_ = false;  // opened by the user (or -nopopup): stays
  QLabel* channelLabel_ = nullptr;
  QLabel* signalLabel_ = nullptr;
  QLabel* receptionLabel_ = nullptr;  // a network device's lost and reordered packets
  QLabel* ratesLabel_ = nullptr;
  QLabel* stateLabel_ = nullptr;
  bool shown_ = false;
  bool activated_ = false;
  bool scrambled_ = false;
  bool widgetMode_ = false;
  bool paramsChose_ = false;  // the command line chose what to play
  int recording_ = 0;
  QRect normalGeometry_;
};

}  // namespace vantoro::ui
