/*
 * Builds the device, file and general media players, each from an environment fetched anew from
 * environment_ per player, and derives that environment from the settings. The device player gets
 * hooks: the tune callback as given, and a PID hook that turns the renderer's current PIDs and
 * packet handler into a TPlayerPIDs for the controller's callback.
 */
#include "controller/PlayerFactory.h"

#include "app/Settings.h"
#include "player/DVBSourceRenderer.h"
#include "player/DVBFileRenderer.h"
#include "player/FileRenderer.h"
#include "record/RecordNames.h"

namespace vantoro::controller {

std::unique_ptr<player::IPlayer> TPlayerFactory::CreateDevicePlayer(const channels::TTuningRecord& record,
                                                                    TPIDCallback pids, TTuneCallback tune) {
  player::TDeviceHooks hooks;
  // The record is read from the renderer on every call, so a later call reports the PIDs it has
  // then.
  hooks.registerPIDs = [pids](player::TDVBSourceRenderer& r) {
    if (!pids) return;
    const channels::TTuningRecord t = r.TuningRecord();
    TPlayerPIDs p;
    p.handler = r.PacketHandler();
    // A renderer without video reports VPID 0, which PlayerFilterPIDs treats as no stream.
    p.VPID = r.HasVideo() ? t.VPID : 0;
    p.APID = t.APID;
    p.PMTPID = t.PMTPID;
    p.PCRPID = t.PCRPID;
    p.TelePID = t.TelePID;
    // 0 when the renderer has no subtitles object.
    p.SubtitlePID = r.Subtitles() ? r.Subtitles()->ChosenPID() : 0;
    pids(p);
  };
  hooks.tune = std::move(tune);
  return std::make_unique<player::TDVBSourceRenderer>(environment_(), record, std::move(hooks));
}

std::unique_ptr<player::IPlayer> TPlayerFactory::CreateFilePlayer(const std::string& path) {
  return std::make_unique<player::TDVBFileRenderer>(environment_(), path);
}

std::unique_ptr<player::IPlayer> TPlayerFactory::CreateMediaPlayer(const std::string& pathOrUrl) {
  return std::make_unique<player::TFileRenderer>(environment_(), pathOrUrl);
}

player::TPlayerEnvironment PlayerEnvironmentFrom(const app::TSettings& settings, const std::filesystem::path& configFolder,
                                                 const std::filesystem::path& programFolder,
                                                 const std::filesystem::path& sourceSettingsFile) {
  player::TPlayerEnvironment env;
  env.source = ts::TDVBSourceSettings::Load(sourceSettingsFile);
  env.detectVideo = settings.Read(app::keys::DetectVideo);
  env.detectAudio = settings.Read(app::keys::DetectAudio);
  std::string folder = settings.Read(app::keys::TimeshiftPath);
  // An empty timeshift path falls back to the recorder path.
  if (folder.empty()) folder = settings.Read(app::keys::RecorderPath);
  env.timeshiftFolder = record::RecordingFolder(folder, programFolder,
                                                app::DefaultRecordingFolder(app::UserFolders::FromSystem(configFolder)));
  return env;
}

}  // namespace vantoro::controller
