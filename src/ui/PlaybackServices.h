#pragma once

#include <memory>

#include "controller/DeviceListPort.h"
#include "controller/GuidePort.h"
#include "controller/MainController.h"
#include "controller/PlayerFactory.h"
#include "controller/TimerSetup.h"
#include "core/Sleeper.h"
#include "epg/PremierePortal.h"
#include "hardware/DVBHotplug.h"
#include "hardware/DeviceList.h"
#include "hardware/StandardDeviceClasses.h"
#include "ui/TaskRunner.h"

class QObject;

namespace vantoro::ui {

// What the main window plays with: the device list of the configuration
// folder ("hardware.ini") whose tuned devices collect the guide into the
// program's store ("epg.dat", loaded here), the player factory drawing into
// the video area, the worker for device work, the timer recordings on the
// same devices, and the controller over all of them.
class PlaybackServices {
 public:
  PlaybackServices(controller::IViewPort& view, media::IPresenter& presenter, core::MessagePort& port,
                   QObject* context);
  ~PlaybackServices();

  controller::TMainController& controller() { return *controller_; }
  hardware::TDVBDevice& devices() { return devices_; }
  controller::IDevicePort& devicePort() { return devicePort_; }
  controller::IEpgPort& guide() { return epg_; }
  // The timer recordings ("recordings.ini"), checked by the status tick.
  record::TVCR& timers() { return *vcr_; }

 private:
  hardware::TStandardDeviceClasses classes_;
  // Made (and the guide loaded) before any device can collect into them.
  epg::TPremierePortal portal_;
  controller::TGuidePort epg_;
  core::SystemSleeper sleeper_;
  hardware::TDVBDevice devices_;
  controller::DeviceListPort devicePort_;
  controller::TPlayerFactory players_;
  std::unique_ptr<record::TVCR> vcr_;
  std::unique_ptr<controller::TTimerRecordingsPort> recordings_;
  TaskRunner runner_;
  std::unique_ptr<controller::TMainController> controller_;
  // Tuners plugged in or pulled out: the list is refreshed after the device
  // work queued so far, on the UI thread.
  std::unique_ptr<hardware::TDVBHotplugWatch> hotplug_;
};

}  // namespace vantoro::ui
