/*
 * Reads SAT>IP discovery datagrams and keeps a server list from them. ParseSSDPMessage filters a
 * datagram and takes its USN, location and lifetime with SSDPValue. TServerListBuilder::Process
 * then handles the message in this order: it drops servers on byebye, refreshes known locations,
 * prefers the nearer network view of one UDN, and fetches the description of a new location.
 * Expire, called on its own, drops entries whose lifetime has passed.
 */
#include "network/SSDP.h"

#include <algorithm>

#include "core/Text.h"

namespace vantoro::network {

// When the terminator is absent, find gives npos and the value runs to the end of the datagram.
// For example, "usn:" in "USN: uuid:x::urn:…" with "::" yields "uuid:x".
std::string SSDPValue(std::string_view datagram, std::string_view name, std::string_view terminator) {
  const size_t at = core::FindIgnoreCase(datagram, name);
  if (at == std::string_view::npos) return {};
  std::string_view rest = datagram.substr(at + name.size());
  rest = rest.substr(0, rest.find(terminator));
  return std::string(core::Trim(rest));
}

std::optional<TSSDPMessage> ParseSSDPMessage(std::string_view datagram) {
  datagram = datagram.substr(0, std::min(datagram.size(), kMaxSSDPDatagram));
  if (datagram.find(kSatIPSearchTarget) == std::string_view::npos) return std::nullopt;
  if (!datagram.starts_with("HTTP/1.1 200 OK") && datagram.find("NOTIFY *") == std::string_view::npos)
    return std::nullopt;
  TSSDPMessage m;
  m.byebye = datagram.find("ssdp:byebye") != std::string_view::npos;
  m.usn = SSDPValue(datagram, "usn:", "::");
  m.location = SSDPValue(datagram, "location:", "\r\n");
  const std::string age = SSDPValue(datagram, "max-age=", "\r\n");
  if (!age.empty()) {
    const auto seconds = core::ParseInt64(age);
    // A missing, unparsable or negative value keeps the 1800 s default, so 1800 becomes 1800000
    // ms. 4294968 is the first count whose milliseconds exceed uint32_t, so such servers never
    // expire.
    if (seconds && *seconds >= 0) m.maxAgeMs = *seconds < 4294968 ? static_cast<uint32_t>(*seconds * 1000) : kNeverExpires;
  }
  return m;
}

bool TServerListBuilder::Process(std::string_view datagram, const std::string& sender, const std::string& local,
                                 uint64_t nowMs) {
  const auto m = ParseSSDPMessage(datagram);
  if (!m) return false;
  if (m->byebye) {
    if (m->usn.empty()) return false;
    const size_t before = servers_.size();
    // Only entries matching both UDN and sender address go, so the same server seen from another
    // address stays.
    std::erase_if(servers_, [&](const TUPnPServer& s) { return s.UDN == m->usn && s.Address == sender; });
    return servers_.size() != before;
  }
  if (m->location.empty()) return false;
  for (auto& s : servers_) {
    if (s.Location == m->location) {
      // A known location only refreshes LastSeen and reports no change, so each location's
      // description is fetched once.
      s.LastSeen = nowMs;
      return false;
    }
  }
  const int c = adapters_.AddressClass(sender, local);
  bool changed = false;
  // A nearer view of the same server replaces a farther one, and a farther
  // one is not taken next to a nearer one.
  for (size_t i = servers_.size(); i-- > 0;) {
    const TUPnPServer& s = servers_[i];
    if (s.UDN != m->usn) continue;
    if ((c == kNetLoopback && s.NetClass == kNetOwnMachine) || (c == kNetSameSubnet && s.NetClass == kNetOther)) {
      servers_.erase(servers_.begin() + static_cast<std::ptrdiff_t>(i));
      changed = true;
    } else if ((c == kNetOwnMachine && s.NetClass == kNetLoopback) ||
               (c == kNetOther && s.NetClass == kNetSameSubnet)) {
      // changed is true here when a farther entry of this UDN was already erased earlier in the
      // walk.
      return changed;
    }
  }
  auto fetched = fetch_ ? fetch_(m->location, sender) : std::nullopt;
  // Without a fetcher or a description, entries erased above stay erased and nothing is added.
  if (!fetched) return changed;
  TUPnPServer server = std::move(*fetched);
  server.Address = sender;
  server.Location = m->location;
  server.LocalAddress = local;
  server.NetClass = c;
  server.LastSeen = nowMs;
  server.MaxAge = m->maxAgeMs;
  // The server moved to another address.
  std::erase_if(servers_, [&](const TUPnPServer& s) {
    return s.LocalAddress == server.LocalAddress && s.UDN == server.UDN && s.Address != server.Address;
  });
  servers_.push_back(std::move(server));
  return true;
}

bool TServerListBuilder::Expire(uint64_t nowMs) {
  const size_t before = servers_.size();
  std::erase_if(servers_, [&](const TUPnPServer& s) {
    return s.MaxAge != kNeverExpires && nowMs - s.LastSeen > s.MaxAge;
  });
  return servers_.size() != before;
}

}  // namespace vantoro::network
