#pragma once

#include <cstdint>
#include <filesystem>

#include "core/IniDocument.h"
#include "ts/TSDemuxer.h"

// The settings of the playback source, "DVBSource.ini" in the configuration
// folder, section "Params": clock, latency, queue limits and the depth of the
// format analysis.

namespace vantoro::ts {

inline constexpr const char* kSourceSettingsFile = "DVBSource.ini";

struct TDVBSourceSettings {
  bool UseDVBClock = false;    // the PCR-driven clock as the playback clock
  int32_t Latency = 350;       // ms between stream time and presentation ("udLatency")
  int32_t H264Latency = -1;    // ms instead of Latency for H.264; negative: not used
  int32_t MaxTVRadioMS = 700;  // audio queue limit in live mode
  int32_t MaxFileMS = 0;       // audio queue limit for files; 0 none
  bool CheckTimeStamps = true;
  bool H264Aspect = false;
  bool MPEG2InDepth = false;
  bool AllMPEGAudio = false;
  bool IgnoreH264PTS = false;
  int32_t Priority = 0;  // of the output threads, -2..2
  int32_t PCRDelta = 10;  // observation window of the DVB clock in seconds

  bool operator==(const TDVBSourceSettings&) const = default;

  void Read(const core::IniDocument& doc);
  void Write(core::IniDocument& doc) const;
  // Reads the file; a missing or unreadable file leaves the defaults.
  static TDVBSourceSettings Load(const std::filesystem::path& file);
  core::Status Save(const std::filesystem::path& file) const;

  // What the demultiplexer takes of them.
  TDemuxSettings DemuxSettings() const;
  // The latency for a video format code.
  int32_t LatencyFor(uint8_t videoFormat) const;
};

}  // namespace vantoro::ts
