#include <span>

#include "fuzz/FuzzTarget.h"
#include "network/RTCPReport.h"

// Reads a fuzzer-made RTCP datagram: the SAT>IP text, when found, lies
// inside the datagram; a tuner report's level is within 0..255.

VANTORO_FUZZ_TARGET(rtcp_report)(const uint8_t* data, size_t size) {
  using namespace vantoro::network;
  const auto text = FindSatIPAppText(std::span<const uint8_t>(data, size));
  if (!text) return 0;
  if (text->size() > size) __builtin_trap();
  const auto report = ParseTunerReport(*text);
  if (report && (report->level < 0 || report->level > 255)) __builtin_trap();
  return 0;
}
