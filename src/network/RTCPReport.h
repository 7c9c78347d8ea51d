#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The SAT>IP server's RTCP report: an APP packet named "SES1" inside a
// compound RTCP datagram, whose text describes the tuner:
// "ver=1.0;src=1;tuner=1,240,1,15,11494.00,h,dvbs2,8psk,off,0.35,22000,34;pids=0,17".

namespace vantoro::network {

inline constexpr size_t kMaxRTCPDatagram = 4095;
inline constexpr uint8_t kRTCPTypeApp = 204;

struct TTunerReport {
  int frontEnd = 0;
  int level = 0;      // 0..255
  bool lock = false;
  int quality = 0;    // 0..15, when given
  bool ci = false;    // ";CI=1"
};

// The text of the first SAT>IP APP packet of a compound datagram; none when
// the datagram has none or a packet's length does not fit.
std::optional<std::string> FindSatIPAppText(std::span<const uint8_t> datagram);
// The tuner fields of such a text; none without a readable ";tuner=" part.
std::optional<TTunerReport> ParseTunerReport(std::string_view text);

}  // namespace vantoro::network
