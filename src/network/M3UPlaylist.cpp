/*
 * Reads M3U playlists of multicast channels into tuning records. ParseM3U walks the lines after
 * the header, keeping the last EXTINF text and program number pending until an address line
 * arrives. IPTVTuningFromURL turns that line into a tuning, and name and group come from the
 * pending EXTINF through Title, Attribute and Clean. Bad lines are listed in skipped with their
 * line number and never end the read.
 */
#include "network/M3UPlaylist.h"

#include <arpa/inet.h>

#include "core/Text.h"
#include "core/Utf8.h"
#include "network/IPTVStream.h"
#include "network/Socket.h"

namespace vantoro::network {

namespace {

constexpr std::string_view kHeader = "#EXTM3U";
constexpr std::string_view kInfo = "#EXTINF:";
// VLC's option naming the service of a multicast carrying several.
constexpr std::string_view kProgram = "#EXTVLCOPT:program=";
constexpr std::string_view kBOM = "\xEF\xBB\xBF";
constexpr size_t kMaxName = 255;

// The value of a quoted attribute in an EXTINF line ("group-title=\"News\"").
std::string Attribute(std::string_view info, std::string_view name) {
  // The key is matched ignoring case. The value runs to the next quote, or to the end of the text
  // when the quote is never closed.
  const std::string key = std::string(name) + "=\"";
  const size_t at = core::FindIgnoreCase(info, key);
  if (at == std::string_view::npos) return {};
  const std::string_view rest = info.substr(at + key.size());
  return std::string(rest.substr(0, rest.find('"')));
}

// The title after the first comma that is not inside quotes.
std::string Title(std::string_view info) {
  // For example, -1 group-title="A,B",Sports gives Sports, because the comma inside the quotes is
  // passed over.
  bool quoted = false;
  for (size_t i = 0; i < info.size(); ++i) {
    if (info[i] == '"') quoted = !quoted;
    if (info[i] == ',' && !quoted) return std::string(core::Trim(info.substr(i + 1)));
  }
  return {};
}

// Cut to at most n bytes on a character boundary, control characters gone.
std::string Clean(std::string text, size_t n) {
  std::string out;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
  if (out.size() > n) {
    size_t cut = n;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

// The scheme and address of a URL IPTVTuningFromURL took, without its path:
// plain ASCII, whatever bytes the path holds.
std::string_view AddressOf(std::string_view url) {
  const size_t start = url.find("://");
  const size_t end = url.find_first_of("/?", start + 3);
  return url.substr(0, end);
}

}  // namespace

std::optional<channels::TTuningRecord> IPTVTuningFromURL(std::string_view url) {
  url = core::Trim(url);
  size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = url.substr(0, schemeEnd);
  if (!core::EqualsIgnoreCase(scheme, "udp") && !core::EqualsIgnoreCase(scheme, "rtp")) return std::nullopt;
  std::string_view rest = url.substr(schemeEnd + 3);
  // npos is the largest size_t, so min picks whichever of / or ? comes first, or keeps everything
  // when neither occurs.
  rest = rest.substr(0, std::min(rest.find('/'), rest.find('?')));
  TMulticastAddress a;
  const size_t at = rest.find('@');
  if (at != std::string_view::npos) {
    const std::string source(rest.substr(0, at));
    if (!source.empty()) {
      const auto s = ParseIPv4(source);
      if (!s) return std::nullopt;
      a.source = *s;
    }
    rest = rest.substr(at + 1);
  }
  const size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto group = ParseIPv4(std::string(rest.substr(0, colon)));
  const auto port = core::ParseInt32(rest.substr(colon + 1));
  if (!group || !IN_MULTICAST(ntohl(group->s_addr)) || !port || *port <= 0 || *port > 65535) return std::nullopt;
  a.group = *group;
  a.port = static_cast<uint16_t>(*port);
  channels::TTuningRecord t;
  SetMulticastAddress(t, a);
  t.OrbitalPos = channels::DefaultOrbitalPos(channels::kIPTV);
  return t;
}

std::optional<TM3UPlaylist> ParseM3U(std::string_view text) {
  if (text.size() > kMaxPlaylistSize) return std::nullopt;
  if (text.starts_with(kBOM)) text.remove_prefix(kBOM.size());
  const std::vector<std::string_view> lines = core::SplitLines(text);
  if (lines.empty() || !core::StartsWithIgnoreCase(core::Trim(lines[0]), kHeader)) return std::nullopt;
  TM3UPlaylist out;
  std::string info;  // the pending EXTINF line
  uint16_t program = 0;  // the pending service number, 0 for none
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = core::Trim(lines[i]);
    // lines[0] is the header, so index plus one is the line number as a user counts it.
    const std::string where = "line " + std::to_string(i + 1) + ": ";
    if (line.empty()) continue;
    if (line.size() > kMaxPlaylistLine) {
      out.skipped.push_back(where + "longer than " + std::to_string(kMaxPlaylistLine) + " bytes");
      info.clear();
      continue;
    }
    if (core::StartsWithIgnoreCase(line, kInfo)) {
      info = std::string(line.substr(kInfo.size()));
      // A new EXTINF replaces the pending one and drops a program number given before it.
      program = 0;
      continue;
    }
    if (core::StartsWithIgnoreCase(line, kProgram)) {
      const auto n = core::ParseInt32(core::Trim(line.substr(kProgram.size())));
      // A bad program line is reported but leaves any pending number in place.
      if (n && *n > 0 && *n <= 0xFFFF) program = static_cast<uint16_t>(*n);
      else out.skipped.push_back(where + "not a service number: " + Clean(std::string(line), 80));
      continue;
    }
    // Other comment lines are ignored and keep the pending EXTINF and program.
    if (line.front() == '#') continue;
    const auto tuning = IPTVTuningFromURL(line);
    if (!tuning) {
      out.skipped.push_back(where + "not a udp:// or rtp:// multicast address: " + Clean(std::string(line), 80));
      info.clear();
      program = 0;
      continue;
    }
    TM3UEntry e;
    e.tuning = *tuning;
    e.tuning.SID = program;
    e.url = std::string(line);
    e.name = Clean(Title(info), kMaxName);
    e.group = Clean(Attribute(info, "group-title"), kMaxName);
    // Clean cuts on character boundaries, so this only drops text that was not valid UTF-8 to
    // begin with. The name then falls back to the address.
    if (!core::IsValidUtf8(e.name)) e.name.clear();
    if (!core::IsValidUtf8(e.group)) e.group.clear();
    if (e.name.empty()) e.name = Clean(std::string(AddressOf(line)), kMaxName);
    out.entries.push_back(std::move(e));
    // Pending data applies to one address line only.
    info.clear();
    program = 0;
  }
  return out;
}

}  // namespace vantoro::network
