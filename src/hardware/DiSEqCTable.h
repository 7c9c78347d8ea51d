#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/IniDocument.h"
#include "hardware/DiSEqC.h"

// The DiSEqC command table and the receiving location of "DiSEqC.ini":
// section "Commands2" maps a four-digit DiSEqC value (a satellite position)
// to a command-sequence text ("A", "B", "W50", "[E0 10 38 F0]", "{E0 10 38
// F0}"); section "DiSEqC" holds "Latitude" and "Longitude", which the
// goto-angular motor command needs.

namespace vantoro::hardware {

inline constexpr const char* kDiSEqCFileName = "DiSEqC.ini";
inline constexpr uint8_t kDiSEqCMaxBytes = 6;
inline constexpr uint16_t kMaxPauseMs = 10000;

// A sequence text as commands; empty when any item of it is malformed.
TDiSEqCSequence ParseSequenceText(std::string_view text);
// The LNB input a input-selection command selects: 0, 1, 256 or 257; -1 for
// any other command.
int LNBSourceOf(const TDiSEqCCommand& command);
// The motor angle bytes for a position seen from a location (latitude north
// positive, longitude east negative, in degrees); false when the
// satellite is not above the horizon there or the location is unusable.
bool GotoAngleBytes(uint16_t orbitalPosition, double latitude, double longitude, uint8_t& byte3, uint8_t& byte4);

class TDiSEqCTable final : public IDiSEqCSettings {
 public:
  TDiSEqCTable() = default;
  explicit TDiSEqCTable(std::string_view iniText);
  // A missing or unreadable file acts as an empty one.
  static TDiSEqCTable Load(const std::filesystem::path& file);

  std::string SequenceText(uint16_t value) const;
  TDiSEqCSequence BuildSequence(uint16_t value) const override;
  bool HasCommittedSwitch(uint16_t value) const override;
  bool EncodeGotoAngle(uint16_t orbitalPosition, TDiSEqCCommand& command) const override;

  void SetLocation(double latitude, double longitude) {
    latitude_ = latitude;
    longitude_ = longitude;
  }
  double Latitude() const { return latitude_; }
  double Longitude() const { return longitude_; }

 private:
  core::IniDocument ini_;
  double latitude_ = 0;
  double longitude_ = 0;
};

}  // namespace vantoro::hardware
