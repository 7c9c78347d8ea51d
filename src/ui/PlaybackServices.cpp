#include "ui/PlaybackServices.h"

#include "app/ConfigLocation.h"
#include "core/Log.h"
#include "app/Notifier.h"
#include "app/Settings.h"
#include "channels/ChannelList.h"
#include "epg/EPGBuffer.h"
#include "epg/EPGFile.h"
#include "epg/EPGText.h"
#include "hardware/DeviceListFile.h"
#include "hardware/DiSEqCTable.h"
#include "network/NetworkDeviceClasses.h"
#include "ts/SourceSettings.h"
#include "ui/options/SatellitePage.h"

namespace vantoro::ui {

namespace {

// "DiSEqC.ini" is read once, when the devices are first made; the program
// never writes it.
const hardware::TDiSEqCTable& DiSEqCTable() {
  static const hardware::TDiSEqCTable table = [] {
    auto t = hardware::TDiSEqCTable::Load(app::ConfigLocation().ConfigFilePath(hardware::kDiSEqCFileName, false));
    // A receiving location entered in the options wins over the file's.
    double latitude = 0, longitude = 0;
    if (options::SatellitePage::LocationFromSettings(app::Settings(), latitude, longitude))
      t.SetLocation(latitude, longitude);
    return t;
  }();
  return table;
}

hardware::TDVBHardware::TEnvironment DeviceEnvironment(core::Sleeper& sleeper, epg::TPremierePortal& portal) {
  hardware::TDVBHardware::TEnvironment env;
  env.portal = &portal;
  env.sleeper = &sleeper;
  env.diseqcSettings = &DiSEqCTable();
  env.guide = &epg::EPGBuffer();
  env.guideChannels = &channels::ChannelList();
  return env;
}

// The guide kept from the last run, in local time.
void LoadGuide() {
  epg::TEPGBuffer& store = epg::EPGBuffer();
  store.SetUTCOffset(epg::SystemUTCOffset(std::chrono::system_clock::now()));
  const auto file = app::ConfigLocation().ConfigFilePath(epg::kEPGFileName, false);
  const epg::TEPGLoadResult loaded = store.Load(file);
  core::AppLog().LogText(2, "TEPGBuffer", "Load",
                         loaded.outcome == epg::EPGLoadOutcome::Failed
                             ? file.string() + ": " + loaded.message
                             : std::to_string(loaded.events) + " events from " + file.string());
}

// Read again for every player, so what the options changed reaches the next
// one; "DVBSource.ini" starts as a copy of the program's defaults.
controller::TPlayerFactory::TEnvironmentSource Players(media::IPresenter& presenter, core::MessagePort& port) {
  return [&presenter, &port] {
    const auto& location = app::ConfigLocation();
    player::TPlayerEnvironment env = controller::PlayerEnvironmentFrom(
        app::Settings(), location.ConfigFolder(), location.ProgramFolder(),
        location.ConfigFilePath(ts::kSourceSettingsFile, true));
    env.presenter = &presenter;
    env.owner = &port;
    return env;
  };
}

}  // namespace

PlaybackServices::PlaybackServices(controller::IViewPort& view, media::IPresenter& presenter,
                                   core::MessagePort& port, QObject* context)
    : classes_(app::ConfigLocation().ConfigFolder()),
      epg_((LoadGuide(), epg::EPGBuffer()), epg::PreferredEPGLanguage(app::EPGLanguageOf(app::Settings())), &portal_),
      devices_(classes_.Table(), DeviceEnvironment(sleeper_, portal_), controller::InstanceTableClaims()),
      devicePort_(devices_),
      players_(Players(presenter, port)),
      runner_(context) {
  const auto file = app::ConfigLocation().ConfigFilePath(hardware::kDeviceListFileName, true);
  network::InstallNetworkDeviceClasses(classes_, &devices_, file);
  hardware::LoadDeviceList(devices_, file);
  core::AppLog().LogText(2, "TDVBDevice", "LoadDeviceList",
                        std::to_string(devices_.Count()) + " devices from " + file.string());
  record::TVCREnvironment timers = controller::TimerEnvironment(app::Settings(), app::ConfigLocation());
  timers.devices = &devices_;
  timers.channels = &channels::ChannelList();
  timers.guide = &epg::EPGBuffer();
  timers.owner = &port;
  timers.tasks = &runner_;
  vcr_ = std::make_unique<record::TVCR>(std::move(timers));
  vcr_->Load();
  recordings_ = std::make_unique<controller::TTimerRecordingsPort>(*vcr_, channels::ChannelList());
  controller::TMainController::TPorts ports{devicePort_,
                                                 players_,
                                                 view,
                                                 epg_,
                                                 *recordings_,
                                                 runner_,
                                                 channels::ChannelList(),
                                                 port,
                                                 app::Notifier(),
                                                 core::AppLog(),
                                                 core::SystemMonotonic()};
  controller_ = std::make_unique<controller::TMainController>(
      ports, controller::TMainController::TState::Read(app::Settings()));
  hotplug_ = std::make_unique<hardware::TDVBHotplugWatch>("/dev/dvb", [this, file] {
    runner_.Run([] {}, [this, file] { hardware::RefreshDevices(devices_, file); });
  });
}

PlaybackServices::~PlaybackServices() {
  hotplug_.reset();  // no refresh is queued from here on
  // Device work in flight ends first; then the player stops and the device
  // goes back before the list is gone.
  runner_.WaitForDone();
  controller_->StopPlayback(true);
  controller_.reset();
  // Recordings still running end with their files complete.
  vcr_.reset();
  devices_.ReleaseAll();
}

}  // namespace vantoro::ui
