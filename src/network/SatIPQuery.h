#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "channels/TuningRecord.h"

// The SAT>IP query string of a tuning ("src=1&freq=11494&msys=dvbs2&…") and
// of PID changes ("addpids=100,101&delpids=17").

namespace vantoro::network {

// Server kinds.
inline constexpr int kServerSatIP = 0;
inline constexpr int kServerRecordingService = 1;
inline constexpr int kServerWithCAM = 2;

// The delivery part for every tuner type: cable, terrestrial (T and T2),
// and satellite for any other type.
std::string TuningQuery(const channels::TTuningRecord& tuning);
// The "tnr=" text of the recording service: the tuning's 20 fields.
std::string TunerText(const channels::TTuningRecord& tuning);

// What the kind extensions need to know besides the tuning.
struct TQueryContext {
  int serverKind = kServerSatIP;
  int camAssignment = 0;         // kind 2: 0 none, 1 any, 2.. a slot
  bool isdbTuner = false;
  bool hasSession = false;
  bool scannerOwner = false;     // an owner of kind 3 is attached
  bool unspecifiedOwner = false;  // an owner of kind 0 is attached
};
// Appends the extensions of the server kind to a query.
std::string WithServerExtensions(std::string query, const channels::TTuningRecord& tuning, const TQueryContext& c);

std::string PIDListText(const std::vector<uint16_t>& pids);
// "addpids=…&delpids=…" from the PIDs last sent and the wanted ones (both in
// their own order); `sent` becomes `wanted`. Empty when nothing changed.
std::string PIDUpdateQuery(std::vector<uint16_t>& sent, const std::vector<uint16_t>& wanted);

}  // namespace vantoro::network
