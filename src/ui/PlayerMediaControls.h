#pragma once

#include <functional>
#include <string>

#include "ui/session/MediaPlayer2.h"

namespace vantoro::controller {
class IEpgPort;
class TMainController;
}  // namespace vantoro::controller

namespace vantoro::ui {

// The desktop's media controls on the main window's controller: play and
// pause (a live channel pauses into timeshift), stop, the next and previous
// channel, the volume; what plays is the channel with its running event from
// the guide, or the file.
class PlayerMediaControls final : public MediaControls {
 public:
  struct TWindow {
    std::function<void()> raise;
    std::function<void()> quit;
    std::function<void(const std::string&)> open;  // a file or URL, as from the command line
  };

  PlayerMediaControls(controller::TMainController& controller, controller::IEpgPort& guide, TWindow window)
      : controller_(controller), guide_(guide), window_(std::move(window)) {}

  MediaStatus Status() const override;
  void PlayPause() override;
  void Play() override;
  void Pause() override;
  void Stop() override;
  void Next() override;
  void Previous() override;
  void SetVolume(double volume) override;
  void Seek(double seconds) override;
  void OpenUri(const QString& uri) override;
  void Raise() override { window_.raise(); }
  void Quit() override { window_.quit(); }

 private:
  controller::TMainController& controller_;
  controller::IEpgPort& guide_;
  TWindow window_;
};

}  // namespace vantoro::ui
