#pragma once

#include <netinet/in.h>

#include <string>
#include <vector>

// The machine's IPv4 interface addresses with their netmasks, and how a
// server's address relates to them.

namespace vantoro::network {

enum TNetClass : int {
  kNetLoopback = 0,    // 127.x.x.x
  kNetOwnMachine = 1,  // one of this machine's addresses
  kNetSameSubnet = 2,
  kNetOther = 3,
};

struct TAdapter {
  std::string address;  // dotted
  std::string netmask;
};

class TAdapterList {
 public:
  // Clears the list and fills it from the system's interfaces.
  void Refresh();
  // For tests: a list as given.
  void Assign(std::vector<TAdapter> adapters) {
    adapters_ = std::move(adapters);
    fromSystem_ = false;
  }
  const std::vector<TAdapter>& Adapters() const { return adapters_; }
  bool Contains(const std::string& address) const;
  // The class of a server address seen through a local interface address
  // (empty or "0.0.0.0": any). Refreshes the list once when the address is
  // not found among them.
  TNetClass AddressClass(const std::string& address, const std::string& localAddress);

 private:
  TNetClass Classify(const std::string& address, const std::string& localAddress) const;
  std::vector<TAdapter> adapters_;
  bool fromSystem_ = false;
};

}  // namespace vantoro::network
