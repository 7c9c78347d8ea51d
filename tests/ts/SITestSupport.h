/*
 * Test helpers that format UTC times as text and assemble EIT section bytes from plain fields.
 * Descriptor and Field put a one-byte length before their data, EventBytes turns one EITEvent into
 * its event-loop entry, and EITBody puts a fixed six-byte header before the events, joined in
 * order.
 */
#pragma once

// Helpers of the SI table tests.

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "PsiTestSupport.h"

namespace vantoro::ts::test {

// "YYYY-MM-DD hh:mm:ss" of a UTC time.
inline std::string UtcText(std::chrono::sys_seconds t) {
  // hh_mm_ss is built from the time since midnight, so 90061 s after the epoch gives "1970-01-02
  // 01:01:01".
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd(day);
  const std::chrono::hh_mm_ss hms(t - day);
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u %02d:%02d:%02d", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()),
                int(hms.seconds().count()));
  return out;
}

// DVB EIT sections built byte by byte as EN 300 468 lays them out.
inline Bytes Str(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes Descriptor(uint8_t tag, const Bytes& data) {
  // The length is a single byte, so data must stay within 255 bytes for it to match.
  Bytes d = {tag, static_cast<uint8_t>(data.size())};
  d.insert(d.end(), data.begin(), data.end());
  return d;
}

// A length byte, then the bytes.
inline Bytes Field(std::string_view s) { return Concat({Bytes{static_cast<uint8_t>(s.size())}, Str(s)}); }

struct EITEvent {
  uint16_t event_id = 1;
  Bytes start = {0xC0, 0x79, 0x12, 0x45, 0x00};
  Bytes duration = {0x01, 0x30, 0x00};
  uint8_t running_status = 4;
  bool free_CA_mode = false;
  Bytes descriptors;
};

inline Bytes EventBytes(const EITEvent& e) {
  Bytes b = {static_cast<uint8_t>(e.event_id >> 8), static_cast<uint8_t>(e.event_id)};
  b.insert(b.end(), e.start.begin(), e.start.end());
  b.insert(b.end(), e.duration.begin(), e.duration.end());
  const size_t n = e.descriptors.size();
  // Running status fills the top three bits and the high part of the descriptor length the low
  // four, so n must stay below 4096; running_status 4 with 300 descriptor bytes gives 0x81, then
  // 0x2C.
  b.push_back(static_cast<uint8_t>(e.running_status << 5 | (e.free_CA_mode ? 0x10 : 0) | n >> 8));
  b.push_back(static_cast<uint8_t>(n));
  b.insert(b.end(), e.descriptors.begin(), e.descriptors.end());
  return b;
}

inline Bytes EITBody(const std::vector<EITEvent>& events, uint8_t lastTableId = 0x4E) {
  Bytes b = {0x04, 0x00, 0x01, 0x3E, 0x01, lastTableId};  // tsid 1024, onid 318
  for (const auto& e : events) b = Concat({b, EventBytes(e)});
  return b;
}

}  // namespace vantoro::ts::test
