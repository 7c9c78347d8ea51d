/*
 * Builds the timer recordings' settings-driven pieces: the record options, the recording folder,
 * and an environment. The environment's folder and options are callables that read the settings
 * again at each use.
 */
#include "controller/TimerSetup.h"

#include "channels/ChannelList.h"
#include "record/RecordNames.h"

namespace vantoro::controller {

record::TRecordOptions RecordOptionsFrom(const app::TSettings& s) {
  record::TRecordOptions o;
  o.allAudio = s.Read(app::keys::RecAllAudio);
  o.teletext = s.Read(app::keys::RecTeletext);
  o.subtitles = s.Read(app::keys::RecDVBSub);
  return o;
}

std::filesystem::path TimerRecordingFolder(const app::TSettings& s, const app::TConfigLocation& location) {
  // The folder is returned only when RecordingFolder sets made; otherwise the caller gets an empty
  // path.
  bool made = false;
  const auto folder = record::RecordingFolder(
      s.Read(app::keys::RecorderPath), location.ProgramFolder(),
      app::DefaultRecordingFolder(app::UserFolders::FromSystem(location.ConfigFolder())), &made);
  return made ? folder : std::filesystem::path();
}

record::TVCREnvironment TimerEnvironment(const app::TSettings& settings, const app::TConfigLocation& location) {
  record::TVCREnvironment env;
  env.file = location.ConfigFilePath(record::kTimerFileName, false);
  // The lambdas hold references, so settings and location must outlive the returned environment.
  env.recordingFolder = [&settings, &location] { return TimerRecordingFolder(settings, location); };
  env.options = [&settings] { return RecordOptionsFrom(settings); };
  return env;
}

const channels::TBaseChannel* TTimerRecordingsPort::ChannelOf(const hardware::TDeviceOwner& taker) const {
  const std::string id = vcr_.ChannelIdOf(&taker);
  // An empty id gives null without a channel lookup.
  return id.empty() ? nullptr : channels_.FindByIDString(id);
}

}  // namespace vantoro::controller
