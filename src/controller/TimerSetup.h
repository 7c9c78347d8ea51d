#pragma once

#include <filesystem>

#include "app/ConfigLocation.h"
#include "app/Settings.h"
#include "controller/Ports.h"
#include "record/VCR.h"

// What both fronts give the timer recordings from the settings: the
// recording folder ("Recorder"/"Path") and what a recording includes.

namespace vantoro::controller {

record::TRecordOptions RecordOptionsFrom(const app::TSettings& settings);
// The folder, created; empty when it cannot be.
std::filesystem::path TimerRecordingFolder(const app::TSettings& settings, const app::TConfigLocation& location);
// The environment with the file "recordings.ini" of the configuration
// folder, the folder and the options read from the settings at each use.
record::TVCREnvironment TimerEnvironment(const app::TSettings& settings, const app::TConfigLocation& location);

// The main window's view of the timer recordings: whether one runs (channel
// switches and closing are refused then) and which channel took a device.
class TTimerRecordingsPort final : public IRecordingsPort {
 public:
  TTimerRecordingsPort(const record::TVCR& vcr, const channels::TChannelList& channels)
      : vcr_(vcr), channels_(channels) {}
  bool RecordingRuns() const override { return vcr_.IsRecording(); }
  const channels::TBaseChannel* ChannelOf(const hardware::TDeviceOwner& taker) const override;

 private:
  const record::TVCR& vcr_;
  const channels::TChannelList& channels_;
};

}  // namespace vantoro::controller
