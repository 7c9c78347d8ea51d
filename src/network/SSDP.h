#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/AdapterList.h"

// SSDP, the discovery of SAT>IP servers: the search request, the reading of
// answers and announcements, and the list of servers they build.

namespace vantoro::network {

inline constexpr const char* kSSDPGroup = "239.255.255.250";
inline constexpr uint16_t kSSDPPort = 1900;
inline constexpr int kSSDPTTL = 5;
inline constexpr size_t kMaxSSDPDatagram = 1023;
inline constexpr const char* kSatIPSearchTarget = "urn:ses-com:device:SatIPServer:1";
inline constexpr const char* kSSDPSearchRequest =
    "M-SEARCH * HTTP/1.1\r\nHost: 239.255.255.250:1900\r\nST: urn:ses-com:device:SatIPServer:1\r\n"
    "MAN: \"ssdp:discover\"\r\nMX: 5\r\n\r\n";
inline constexpr uint32_t kNeverExpires = 0xFFFFFFFFu;
inline constexpr uint32_t kDefaultMaxAgeS = 1800;

// A header value by the SSDP rule: the text after the first occurrence of
// the lower-cased name (found case-insensitively) up to the terminator,
// trimmed.
std::string SSDPValue(std::string_view datagram, std::string_view name, std::string_view terminator);

// What a datagram says, once it is known to be about a SAT>IP server.
struct TSSDPMessage {
  bool byebye = false;
  std::string usn;       // before "::"
  std::string location;
  uint32_t maxAgeMs = kDefaultMaxAgeS * 1000;  // kNeverExpires for "never"
};
// None for datagrams that are not SAT>IP search answers or announcements;
// a datagram is read up to kMaxSSDPDatagram bytes.
std::optional<TSSDPMessage> ParseSSDPMessage(std::string_view datagram);

struct TUPnPServer {
  std::string Address;
  uint16_t RTSPPort = 554;
  std::string FriendlyName;
  std::string Location;
  std::string ModelName;
  std::string PresentationURL;
  std::string Manufacturer;
  std::string UDN;
  std::string LocalAddress;
  int NetClass = kNetOther;
  uint64_t LastSeen = 0;  // ms
  uint32_t MaxAge = kDefaultMaxAgeS * 1000;
};
using TServerList = std::vector<TUPnPServer>;

// The description fields of a server (its device XML); none when it
// cannot be had. Called with the location and the sender's address.
using TDescriptionFetcher =
    std::function<std::optional<TUPnPServer>(const std::string& location, const std::string& sender)>;

// The list of servers the announcements and answers build.
// Threads: one thread (the discovery thread) owns it.
class TServerListBuilder {
 public:
  TServerListBuilder(TAdapterList& adapters, TDescriptionFetcher fetch)
      : adapters_(adapters), fetch_(std::move(fetch)) {}
  // One datagram from sender A received on local address L at `nowMs`;
  // true when the list changed.
  bool Process(std::string_view datagram, const std::string& sender, const std::string& local, uint64_t nowMs);
  // Removes the servers not seen within their lifetime; true when any went.
  bool Expire(uint64_t nowMs);
  const TServerList& Servers() const { return servers_; }

 private:
  TAdapterList& adapters_;
  TDescriptionFetcher fetch_;
  TServerList servers_;
};

}  // namespace vantoro::network
