#pragma once

#include <filesystem>

#include "app/ConfigLocation.h"
#include "app/Settings.h"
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

}  // namespace vantoro::controller
