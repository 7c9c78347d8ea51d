#pragma once

#include <chrono>
#include <string>

#include "channels/TuningRecord.h"
#include "epg/DateTime.h"
#include "epg/EPGClass.h"

namespace vantoro::test {

// Service keys as the DVB parser builds them: SID, TID, ONID, tuner type + 1.
inline channels::TChannelKey ServiceKey(uint16_t sid, uint16_t tid = 1101, uint16_t nid = 1) {
  return {sid, tid, nid, static_cast<uint8_t>(channels::kSatellite + 1)};
}

// 10 March 2024, the day the store tests live in; times are local.
inline epg::TDateTime Day(unsigned hour, unsigned minute = 0, unsigned second = 0) {
  return epg::EncodeDateTime(2024, 3, 10, hour, minute, second);
}

inline epg::TEPGClass MakeEvent(uint32_t id, epg::TDateTime start, int minutes, const std::string& title,
                                const channels::TChannelKey& key = ServiceKey(28006)) {
  epg::TEPGClass e;
  e.charset = epg::kCharsetUtf8;
  e.key = key;
  e.eventId = id;
  e.start = start;
  e.duration = minutes * epg::kOneMinute;
  e.titles.Set("deu", title);
  return e;
}

// A wall clock instant given as UTC date and time.
inline std::chrono::system_clock::time_point UtcInstant(int year, unsigned month, unsigned day, unsigned hour,
                                                        unsigned minute = 0) {
  return epg::SystemFromDateTime(epg::EncodeDateTime(year, month, day, hour, minute));
}

}  // namespace vantoro::test
