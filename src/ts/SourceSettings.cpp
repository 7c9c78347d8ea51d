/*
 * Maps the playback source settings to and from integer keys of one INI section, and derives from
 * them the demultiplexer's settings and the latency for a video format. Read takes each key with
 * the value of a default-constructed instance as fallback, so a missing key keeps its default.
 * Load and Save go through a whole document, and Save reads the file first so keys it does not
 * write stay in it.
 */
#include "ts/SourceSettings.h"

namespace vantoro::ts {

namespace {

constexpr const char* kSection = "Params";

}  // namespace

void TDVBSourceSettings::Read(const core::IniDocument& doc) {
  // A fresh instance supplies each fallback, so the member defaults in the header are the only
  // defaults.
  const TDVBSourceSettings d;
  // Any nonzero integer reads as true, and every bool is written back as 0 or 1.
  UseDVBClock = doc.ReadInteger(kSection, "UseDVBClock", d.UseDVBClock) != 0;
  Latency = doc.ReadInteger(kSection, "udLatency", d.Latency);
  H264Latency = doc.ReadInteger(kSection, "udH264Latency", d.H264Latency);
  MaxTVRadioMS = doc.ReadInteger(kSection, "udMaxTVRadioMS", d.MaxTVRadioMS);
  MaxFileMS = doc.ReadInteger(kSection, "udMaxFileMS", d.MaxFileMS);
  CheckTimeStamps = doc.ReadInteger(kSection, "CheckTimeStamps", d.CheckTimeStamps) != 0;
  H264Aspect = doc.ReadInteger(kSection, "H264Aspect", d.H264Aspect) != 0;
  MPEG2InDepth = doc.ReadInteger(kSection, "MPEG2InDepth", d.MPEG2InDepth) != 0;
  AllMPEGAudio = doc.ReadInteger(kSection, "AllMPEGAudio", d.AllMPEGAudio) != 0;
  IgnoreH264PTS = doc.ReadInteger(kSection, "IgnoreH264PTS", d.IgnoreH264PTS) != 0;
  Priority = doc.ReadInteger(kSection, "Priority", d.Priority);
  // Only -2 to 2 are kept; any other value, e.g. 5, becomes 0.
  if (Priority < -2 || Priority > 2) Priority = 0;
  PCRDelta = doc.ReadInteger(kSection, "PCRDelta", d.PCRDelta);
}

void TDVBSourceSettings::Write(core::IniDocument& doc) const {
  doc.WriteInteger(kSection, "UseDVBClock", UseDVBClock);
  doc.WriteInteger(kSection, "udLatency", Latency);
  doc.WriteInteger(kSection, "udH264Latency", H264Latency);
  doc.WriteInteger(kSection, "udMaxTVRadioMS", MaxTVRadioMS);
  doc.WriteInteger(kSection, "udMaxFileMS", MaxFileMS);
  doc.WriteInteger(kSection, "CheckTimeStamps", CheckTimeStamps);
  doc.WriteInteger(kSection, "H264Aspect", H264Aspect);
  doc.WriteInteger(kSection, "MPEG2InDepth", MPEG2InDepth);
  doc.WriteInteger(kSection, "AllMPEGAudio", AllMPEGAudio);
  doc.WriteInteger(kSection, "IgnoreH264PTS", IgnoreH264PTS);
  doc.WriteInteger(kSection, "Priority", Priority);
  doc.WriteInteger(kSection, "PCRDelta", PCRDelta);
}

TDVBSourceSettings TDVBSourceSettings::Load(const std::filesystem::path& file) {
  TDVBSourceSettings s;
  core::IniDocument doc;
  // On a load failure Read never runs, so every member keeps its default.
  if (core::LoadIniFile(file, doc).ok()) s.Read(doc);
  return s;
}

core::Status TDVBSourceSettings::Save(const std::filesystem::path& file) const {
  core::IniDocument doc;
  // A file that cannot be read is written anew; otherwise what else it holds stays.
  (void)core::LoadIniFile(file, doc);
  Write(doc);
  return core::SaveIniFile(file, doc);
}

TDemuxSettings TDVBSourceSettings::DemuxSettings() const {
  TDemuxSettings d;
  // Zero or negative becomes 0, which means no limit; e.g. -100 gives 0 and 700 gives 700.
  d.liveAudioMaxMs = MaxTVRadioMS > 0 ? static_cast<uint32_t>(MaxTVRadioMS) : 0;
  d.fileAudioMaxMs = MaxFileMS > 0 ? static_cast<uint32_t>(MaxFileMS) : 0;
  d.reportJumps = CheckTimeStamps;
  d.mpeg2InDepth = MPEG2InDepth;
  d.h264Aspect = H264Aspect;
  d.allMPEGAudio = AllMPEGAudio;
  return d;
}

int32_t TDVBSourceSettings::LatencyFor(uint8_t videoFormat) const {
  // A negative H264Latency falls back to Latency; e.g. the defaults give 350 even for H.264, while
  // an H264Latency of 0 is used as it stands.
  return videoFormat == kFormatH264Video && H264Latency >= 0 ? H264Latency : Latency;
}

}  // namespace vantoro::ts
