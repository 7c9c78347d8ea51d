/*
 * Turns the command-sequence texts of the DiSEqC table into commands, and works out the angle
 * bytes of a goto-angular motor command from the receiving location. BuildSequence looks up a
 * value's text, parses it with ParseSequenceText and fills each goto-angular command through
 * EncodeGotoAngle and GotoAngleBytes. One unusable angle empties the whole sequence.
 */
#include "hardware/DiSEqCTable.h"

#include <cmath>
#include <cstdio>

#include "core/AtomicFile.h"
#include "core/Text.h"

namespace vantoro::hardware {

namespace {

constexpr size_t kMaxFile = 1u << 20;
constexpr size_t kMaxItems = 64;
constexpr double kPi = 3.14159265358979323846;
// cos of the angle at the earth's centre below which a geostationary
// satellite stands above the horizon (the earth's radius over the orbit's).
constexpr double kHorizon = 0.1513;

// One or two hex digits of either case; an empty token or a longer one is refused.
std::optional<uint8_t> HexByte(std::string_view s) {
  if (s.empty() || s.size() > 2) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
  }
  return static_cast<uint8_t>(v);
}

// "E0 31 6E 00 00" between brackets; nothing when malformed.
std::optional<TDiSEqCCommand> RawCommand(std::string_view body, uint8_t flags) {
  TDiSEqCCommand c;
  c.Flags = flags;
  while (!body.empty()) {
    // Tokens are split on single spaces, so a double space yields an empty token that HexByte
    // refuses.
    const size_t space = body.find(' ');
    const auto b = HexByte(body.substr(0, space));
    if (!b || c.Length >= kDiSEqCMaxBytes) return std::nullopt;
    c.Message[c.Length++] = *b;
    if (space == std::string_view::npos) break;
    body.remove_prefix(space + 1);
  }
  // Three to kDiSEqCMaxBytes bytes, the first within 0xE0..0xE7.
  if (c.Length < 3 || c.Message[0] < 0xE0 || c.Message[0] > 0xE7) return std::nullopt;
  // A goto-angular command carries its two angle bytes.
  if (c.Message[1] == 0x31 && c.Message[2] == 0x6E && c.Length < 5) return std::nullopt;
  return c;
}

double ParseDegrees(std::string text) {
  // "," or "." as the separator, whatever the locale.
  for (char& c : text)
    if (c == ',') c = '.';
  double v = 0;
  char tail = 0;
  // The %c conversion succeeds only when text follows the number, so 1 means all of it was a
  // number. An input like "12.5x", an empty text or an infinite value gives 0.
  if (std::sscanf(text.c_str(), "%lf%c", &v, &tail) != 1 || !std::isfinite(v)) return 0;
  return v;
}

}  // namespace

TDiSEqCSequence ParseSequenceText(std::string_view text) {
  TDiSEqCSequence out;
  size_t items = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    // Every pass counts, spaces included; more than 64 gives an empty sequence.
    if (++items > kMaxItems) return {};
    const char kind = text[pos];
    if (kind == ' ') {
      ++pos;
      continue;
    }
    if (kind == '[' || kind == '{') {
      const size_t close = text.find(kind == '[' ? ']' : '}', pos + 1);
      if (close == std::string_view::npos) return {};
      // Square brackets give a raw command with no flags; braces mark it as a committed switch for
      // ApplyCommittedSwitchBits.
      const auto c = RawCommand(text.substr(pos + 1, close - pos - 1), kind == '{' ? kDiSEqCCommittedSwitch : 0);
      if (!c) return {};
      out.push_back(*c);
      pos = close + 1;
      continue;
    }
    size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view item = text.substr(pos, end - pos);
    pos = end;
    if (kind == 'A' || kind == 'a') {
      out.push_back(TDiSEqCCommand::Make(kDiSEqCCommittedSwitch | kDiSEqCLastRepeat | kDiSEqCToneBurst,
                                         {0xE0, 0x10, 0x38, 0xF0}));
    } else if (kind == 'B' || kind == 'b') {
      out.push_back(TDiSEqCCommand::Make(
          kDiSEqCCommittedSwitch | kDiSEqCLastRepeat | kDiSEqCToneBurst | kDiSEqCBurstB, {0xE0, 0x10, 0x38, 0xF4}));
    } else if (kind == 'W' || kind == 'w') {
      // The digits after W, 1..kMaxPauseMs: "W50" pauses 50 ms; W0 or no number empties the
      // sequence.
      const auto ms = core::ParseInt64(item.substr(1));
      if (!ms || *ms < 1 || *ms > kMaxPauseMs) return {};
      out.push_back(TDiSEqCCommand::Pause(static_cast<uint32_t>(*ms)));
    }
    // Anything else is not an item this table knows: left out.
  }
  // For "A W50 [E0 31 6B 02]" the raw command gets the last-repeat flag, not the trailing pause.
  for (auto it = out.rbegin(); it != out.rend(); ++it)
    if (!it->IsPause()) {
      it->Flags |= kDiSEqCLastRepeat;
      break;
    }
  return out;
}

int LNBSourceOf(const TDiSEqCCommand& c) {
  if (!(c.Flags & kDiSEqCSelectsInput) || c.Length < 4) return -1;
  // Bits 2..3 of the data byte: 0xF4 gives 1, 0xF8 256, 0xFC 257.
  switch ((c.Message[3] >> 2) & 0x03) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 256;
    default: return 257;
  }
}

bool GotoAngleBytes(uint16_t P, double latitude, double longitude, uint8_t& byte3, uint8_t& byte4) {
  // Latitude 0 is refused, and an unreadable or missing setting parses to 0.
  if (latitude == 0 || std::fabs(latitude) >= 90 || !std::isfinite(longitude)) return false;
  // P is in tenths of a degree; from 1800 up it maps to 3600 − P with the opposite sign.
  const double s = P < 1800 ? -P * kPi / 1800 : (3600 - P) * kPi / 1800;
  const double phi = latitude * kPi / 180;
  const double e = s - longitude * kPi / 180;
  // Below the horizon the motor would turn towards the wrong side.
  if (std::cos(e) * std::cos(phi) <= kHorizon) return false;
  double A = std::atan(std::tan(e) / std::sin(phi));
  if (phi > 0) A += kPi;
  if (A < 0) A += 2 * kPi;
  const double g = std::acos(std::cos(e) * std::cos(phi));
  const double El = std::atan((std::cos(g) - kHorizon) / std::sin(g));
  const double z = std::atan((-std::cos(El) * std::sin(A)) /
                             (std::sin(El) * std::cos(phi) - std::cos(El) * std::sin(phi) * std::cos(A)));
  // Sixteenths of a degree: 10.5° gives 168, 0xA8. |z| stays below 90°, so b >> 8 fits byte 3's
  // low nibble; latitude·z's sign picks 0xD0 or 0xE0.
  const auto b = static_cast<unsigned>(std::nearbyint(std::fabs(z * 180 / kPi) * 16));
  byte3 = static_cast<uint8_t>((b >> 8) | (latitude * z > 0 ? 0xD0 : 0xE0));
  byte4 = static_cast<uint8_t>(b & 0xFF);
  return true;
}

TDiSEqCTable::TDiSEqCTable(std::string_view iniText) : ini_(core::IniDocument::Parse(iniText)) {
  // A missing key reads as "0", so without a location every goto-angular sequence comes out empty.
  latitude_ = ParseDegrees(ini_.ReadString("DiSEqC", "Latitude", "0"));
  longitude_ = ParseDegrees(ini_.ReadString("DiSEqC", "Longitude", "0"));
}

TDiSEqCTable TDiSEqCTable::Load(const std::filesystem::path& file) {
  std::string text;
  if (!core::ReadWholeFile(file, text, kMaxFile).ok()) return TDiSEqCTable();
  return TDiSEqCTable(text);
}

std::string TDiSEqCTable::SequenceText(uint16_t value) const {
  char key[8];
  // Zero-padded to four digits, 130 becomes "0130"; five-digit values still fit the buffer.
  std::snprintf(key, sizeof key, "%04u", static_cast<unsigned>(value));
  return ini_.ReadString("Commands2", key, "");
}

TDiSEqCSequence TDiSEqCTable::BuildSequence(uint16_t value) const {
  TDiSEqCSequence sequence = ParseSequenceText(SequenceText(value));
  // Pauses are skipped because their bytes hold milliseconds; RawCommand made every goto-angular
  // command five bytes long, and the value itself serves as orbital position.
  for (TDiSEqCCommand& c : sequence)
    if (!c.IsPause() && c.Message[1] == 0x31 && c.Message[2] == 0x6E && !EncodeGotoAngle(value, c)) return {};
  return sequence;
}

// Only looks for a brace, so a malformed text containing one still answers true.
bool TDiSEqCTable::HasCommittedSwitch(uint16_t value) const { return SequenceText(value).find('{') != std::string::npos; }

bool TDiSEqCTable::EncodeGotoAngle(uint16_t orbitalPosition, TDiSEqCCommand& command) const {
  uint8_t b3 = 0, b4 = 0;
  if (!GotoAngleBytes(orbitalPosition, latitude_, longitude_, b3, b4)) return false;
  command.Message[3] = b3;
  command.Message[4] = b4;
  return true;
}

}  // namespace vantoro::hardware
