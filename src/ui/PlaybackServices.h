#pragma once

#include <memory>

#include "app/controller/DeviceListPort.h"
#include "app/controller/MainController.h"
#include "app/controller/PlayerFactory.h"
#include "core/Sleeper.h"
#include "hardware/DeviceList.h"
#include "hardware/StandardDeviceClasses.h"
#include "ui/TaskRunner.h"

class QObject;

namespace vantoro::ui {

// What the main window plays with: the device list of the configuration
// folder ("hardware.ini"), the player factory drawing into the video area,
// the worker for device work, and the controller over all of them.
class PlaybackServices {
 public:
  PlaybackServices(app::controller::IViewPort& view, media::IPresenter& presenter, core::MessagePort& port,
                   QObject* context);
  ~PlaybackServices();

  app::controller::TMainController& controller() { return *controller_; }

 private:
  hardware::TStandardDeviceClasses classes_;
  core::SystemSleeper sleeper_;
  hardware::TDVBDevice devices_;
  app::controller::DeviceListPort devicePort_;
  app::controller::TPlayerFactory players_;
  app::controller::TNoEpg epg_;
  app::controller::TNoRecordings recordings_;
  TaskRunner runner_;
  std::unique_ptr<app::controller::TMainController> controller_;
};

}  // namespace vantoro::ui
