/*
 * Fills a list of the up IPv4 interfaces and their netmasks from getifaddrs and classifies a
 * server address against it. AddressClass runs Classify first, and if the address is neither
 * loopback nor in the list, it refreshes once and classifies again.
 */
#include "network/AdapterList.h"

#include <ifaddrs.h>
#include <net/if.h>

#include "network/Socket.h"

namespace vantoro::network {

void TAdapterList::Refresh() {
  adapters_.clear();
  fromSystem_ = true;
  ifaddrs* list = nullptr;
  // On failure the list stays empty, yet still counts as taken from the system.
  if (getifaddrs(&list) != 0) return;
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    const in_addr a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
    // Without a netmask, all ones is used, so that adapter matches only its own address.
    in_addr m{htonl(0xFFFFFFFFu)};
    if (i->ifa_netmask) m = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr;
    adapters_.push_back({IPv4Text(a), IPv4Text(m)});
  }
  freeifaddrs(list);
}

bool TAdapterList::Contains(const std::string& address) const {
  for (const auto& a : adapters_)
    if (a.address == address) return true;
  return false;
}

TNetClass TAdapterList::Classify(const std::string& address, const std::string& localAddress) const {
  const auto a = ParseIPv4(address);
  if (!a) return kNetOther;
  if ((ntohl(a->s_addr) >> 24) == 127) return kNetLoopback;
  if (Contains(address)) return kNetOwnMachine;
  auto sameNet = [&](const TAdapter& adapter) {
    const auto l = ParseIPv4(adapter.address);
    const auto m = ParseIPv4(adapter.netmask);
    return l && m && ((a->s_addr ^ l->s_addr) & m->s_addr) == 0;
  };
  const bool any = localAddress.empty() || localAddress == "0.0.0.0";
  for (const auto& adapter : adapters_) {
    if (!any && adapter.address != localAddress) continue;
    if (sameNet(adapter)) return kNetSameSubnet;
  }
  return kNetOther;
}

TNetClass TAdapterList::AddressClass(const std::string& address, const std::string& localAddress) {
  TNetClass c = Classify(address, localAddress);
  // Loopback, known addresses and lists set by Assign are never refreshed, so a test list stays as
  // given.
  if (c != kNetLoopback && !Contains(address) && fromSystem_) {
    // An interface may have come up since the list was made.
    Refresh();
    c = Classify(address, localAddress);
  }
  return c;
}

}  // namespace vantoro::network
