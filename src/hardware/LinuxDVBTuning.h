#pragma once

#include <sys/ioctl.h>

#include <linux/dvb/frontend.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "channels/TuningRecord.h"

// How a tuning record becomes the kernel's DTV properties, and what a
// frontend says it can receive. Pure functions, so every delivery system's
// property list is checked without an adapter.

namespace vantoro::hardware {

// What FE_GET_INFO and DTV_ENUM_DELSYS tell about a frontend.
struct TFrontendInfo {
  std::string name;
  uint32_t caps = 0;
  std::vector<uint8_t> systems;  // fe_delivery_system values

  bool Has(fe_delivery_system s) const;
  // The tuner types (0 cable, 1 satellite, 2 terrestrial, 3 ATSC) it serves, in that order.
  std::vector<uint8_t> TunerTypes() const;
  bool SecondGeneration() const { return Has(SYS_DVBS2) || Has(SYS_DVBT2); }
  // Terrestrial by ISDB-T rather than DVB-T.
  bool ISDBOnly() const { return Has(SYS_ISDBT) && !Has(SYS_DVBT) && !Has(SYS_DVBT2); }
};

// The LNB supply and tone of a satellite tuning.
struct TLNBControl {
  fe_sec_voltage voltage = SEC_VOLTAGE_13;
  fe_sec_tone_mode tone = SEC_TONE_OFF;
};

// One tune: the properties in the order they go to FE_SET_PROPERTY (ending
// with DTV_TUNE), and for satellite the LNB control.
struct TTuneRequest {
  std::vector<std::pair<uint32_t, uint32_t>> properties;
  bool satellite = false;
  TLNBControl lnb;
  fe_delivery_system system = SYS_UNDEFINED;
};

struct TTuneOptions {
  bool isdb = false;               // terrestrial records go out as ISDB-T
  bool forceAutoModulation = false;
};

// The request for a record, or the reason the frontend cannot take it.
bool MakeTuneRequest(const channels::TTuningRecord& r, const TFrontendInfo& info, const TTuneOptions& options,
                     TTuneRequest& out, std::string& error);

// The names the log and the messages use ("DVB-S2", …).
const char* DeliverySystemName(uint32_t system);

// Signal figures as the kernel reports them (one DTV_STAT_* value each, with
// its scale), converted to the 0..100 figures the program shows.
struct TSignalReading {
  bool locked = false;
  uint8_t strengthScale = FE_SCALE_NOT_AVAILABLE;
  int64_t strength = 0;  // 0.001 dBm or 0..65535
  uint8_t cnrScale = FE_SCALE_NOT_AVAILABLE;
  int64_t cnr = 0;  // 0.001 dB or 0..65535
  uint64_t preErrorBits = 0, preTotalBits = 0;
  uint64_t postErrorBits = 0, postTotalBits = 0;
  uint64_t uncorrectedBlocks = 0;
  bool hasBitErrors = false;
  bool hasUncorrected = false;
};

struct TSignalFigures {
  bool locked = false;
  int32_t level = 0;    // 0..100
  int32_t quality = 0;  // 0..100
  double bitErrorRate = -1;  // after the inner code; -1 unknown
  int64_t uncorrectedBlocks = -1;
};

TSignalFigures ConvertSignal(const TSignalReading& r);

}  // namespace vantoro::hardware
