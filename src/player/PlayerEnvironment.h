#pragma once

#include <chrono>
#include <filesystem>

#include "core/Clock.h"
#include "core/MessagePort.h"
#include "media/PlaybackOutput.h"
#include "media/Presenter.h"
#include "ts/SourceSettings.h"

// What a player is given by its owner: where its notices go, where its
// pictures go, and the settings it plays by.

namespace vantoro::player {

struct TPlayerEnvironment {
  core::MessagePort* owner = nullptr;
  media::IPresenter* presenter = nullptr;  // required
  ts::TDVBSourceSettings source;
  media::TPlaybackOutputOptions output;
  // Formats the device player waits for before it runs.
  bool detectVideo = true;
  bool detectAudio = false;
  std::chrono::milliseconds detectTimeout{8000};
  // Where live TV is paused into.
  std::filesystem::path timeshiftFolder;
  const core::MonotonicClock* clock = &core::SystemMonotonic();
};

}  // namespace vantoro::player
