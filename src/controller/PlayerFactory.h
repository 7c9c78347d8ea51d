#pragma once

#include <functional>

#include "controller/Ports.h"
#include "player/PlayerEnvironment.h"

namespace vantoro::app {
class TSettings;
}

// Makes the real players for the controller: the device player for a tuned
// service, the file player for TS, PS and audio files, the general media
// player for everything else. The device player's PIDs reach the
// controller's callback, which registers the player's handler on them.

namespace vantoro::controller {

class TPlayerFactory final : public IPlayerFactory {
 public:
  using TEnvironmentSource = std::function<player::TPlayerEnvironment()>;

  explicit TPlayerFactory(player::TPlayerEnvironment environment)
      : environment_([environment = std::move(environment)] { return environment; }) {}
  // Asked for every new player (on the controller's worker), so settings
  // changed in the options reach the next player.
  explicit TPlayerFactory(TEnvironmentSource environment) : environment_(std::move(environment)) {}

  std::unique_ptr<player::IPlayer> CreateDevicePlayer(const channels::TTuningRecord& record, TPIDCallback pids,
                                                      TTuneCallback tune) override;
  std::unique_ptr<player::IPlayer> CreateFilePlayer(const std::string& path) override;
  std::unique_ptr<player::IPlayer> CreateMediaPlayer(const std::string& pathOrUrl) override;

 private:
  const TEnvironmentSource environment_;
};

// The players' settings: "DVBSource.ini" (the file given, which may be a
// copy of the program's defaults), format
// detection from the options, and the timeshift folder ("TimshiftPath",
// else the recording folder; a value beginning with "\" lies in the
// program's folder).
player::TPlayerEnvironment PlayerEnvironmentFrom(const app::TSettings& settings, const std::filesystem::path& configFolder,
                                                 const std::filesystem::path& programFolder,
                                                 const std::filesystem::path& sourceSettingsFile);

}  // namespace vantoro::controller
