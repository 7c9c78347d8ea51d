/*
 * Builds test channels: SatRecord fills a tuning record for one fixed satellite transponder, where
 * only the service and PIDs vary, and Channel wraps a record in an owned channel under a root and
 * a category.
 */
#pragma once

#include "channels/BaseChannel.h"
#include "channels/TuningRecord.h"

namespace vantoro::test {

// A satellite TV record on Astra 19.2° E, as a scan would store it.
inline channels::TTuningRecord SatRecord(uint16_t sid, uint16_t apid = 102, uint16_t vpid = 101) {
  channels::TTuningRecord r;
  r.TunerType = channels::kSatellite;
  r.Frequency = 11836;
  r.Symbolrate = 27500;
  r.LNB = 10600;
  r.LNBSelection = 1;
  r.Polarity = 0;
  r.OrbitalPos = 192;
  r.SID = sid;
  r.StreamID = 1101;
  r.NetworkID = 1;
  r.APID = apid;
  r.VPID = vpid;
  r.PMTPID = 100;
  // Runs after the PIDs are set, so callers that change a PID later must run it again, as
  // AddSampleChannels does after clearing Flags.
  channels::UpdateAVFlags(r);
  return r;
}

inline std::unique_ptr<channels::TBaseChannel> Channel(const channels::TTuningRecord& r, const std::string& name,
                                                      const std::string& category = "Standard",
                                                      const std::string& root = "Astra 19.2E") {
  return std::make_unique<channels::TBaseChannel>(r, root, name, category);
}

}  // namespace vantoro::test
