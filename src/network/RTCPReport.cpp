/*
 * Pulls the tuner status out of a SAT>IP server's RTCP datagrams. FindSatIPAppText walks the
 * compound datagram packet by packet and returns the text of the first APP packet named "SES1".
 * ParseTunerReport then reads the frontend, level, lock and quality fields from the "tuner=" part
 * of that text, plus the CI flag. Both return no value rather than partial data.
 */
#include "network/RTCPReport.h"

#include <algorithm>

#include "core/ByteReader.h"
#include "core/Text.h"

namespace vantoro::network {

namespace {
constexpr std::string_view kSatIPAppName = "SES1";
constexpr std::string_view kTunerKey = "tuner=";

// The comma-separated field at index i of the text.
std::string_view Field(std::string_view text, size_t i) {
  for (; i > 0; --i) {
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos) return {};
    text.remove_prefix(comma + 1);
  }
  return text.substr(0, text.find(','));
}
}  // namespace

std::optional<std::string> FindSatIPAppText(std::span<const uint8_t> datagram) {
  core::ByteReader r(datagram.first(std::min(datagram.size(), kMaxRTCPDatagram)));
  while (r.has(4)) {
    const uint8_t first = r.u8();
    const uint8_t type = r.u8();
    // RTCP's length field counts the 32-bit words after the first one, so 6 means 24 more bytes.
    const size_t length = size_t{r.u16be()} * 4;  // after this header word
    // The top two bits are the version; anything but 2 ends the scan with no text.
    if (first >> 6 != 2) return std::nullopt;
    core::ByteReader packet = r.sub(length);
    // A length that runs past the end of the data makes the whole datagram yield nothing.
    if (!packet.ok()) return std::nullopt;
    if (type != kRTCPTypeApp) continue;
    packet.skip(4);  // SSRC
    // After the SSRC comes the four-character name; for SES1 a 16-bit identifier and a 16-bit text
    // length then precede the text.
    if (packet.chars(4) != kSatIPAppName) continue;
    packet.skip(2);  // identifier
    const uint16_t textLength = packet.u16be();
    const std::string_view text = packet.chars(textLength);
    if (!packet.ok()) return std::nullopt;
    return std::string(text);
  }
  return std::nullopt;
}

std::optional<TTunerReport> ParseTunerReport(std::string_view text) {
  TTunerReport out;
  out.ci = text.find(";CI=1") != std::string_view::npos;
  size_t at = text.find(kTunerKey);
  // The key starts the text or follows a ";".
  while (at != std::string_view::npos && at != 0 && text[at - 1] != ';') at = text.find(kTunerKey, at + 1);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view fields = text.substr(at + kTunerKey.size());
  fields = fields.substr(0, fields.find(';'));
  const auto frontEnd = core::ParseInt32(Field(fields, 0));
  const auto level = core::ParseInt32(Field(fields, 1));
  const auto lock = core::ParseInt32(Field(fields, 2));
  // The first three fields are required; the header's example text gives frontend 1, level 240,
  // lock true and quality 15.
  if (!frontEnd || !level || !lock) return std::nullopt;
  out.frontEnd = *frontEnd;
  out.level = std::clamp(*level, 0, 255);
  out.lock = *lock == 1;
  if (const auto quality = core::ParseInt32(Field(fields, 3))) out.quality = std::clamp(*quality, 0, 15);
  return out;
}

}  // namespace vantoro::network
