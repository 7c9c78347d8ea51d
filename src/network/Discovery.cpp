/*
 * Finds SAT>IP servers with SSDP. TDeviceManager::Start launches a thread running Run. Run opens a
 * sending socket per local address, plus a listener on the SSDP port joined to the group on those
 * addresses, and sends the search on the first passes before only listening. Each datagram goes to
 * a TServerListBuilder; when it reports a change, a copy of its list goes through the poster to
 * Assign, which stores it under mutex_. FindServer does a one-shot search on every adapter plus
 * loopback and returns at the first matching answer.
 */
#include "network/Discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "core/Log.h"
#include "core/Thread.h"
#include "network/DeviceDescription.h"
#include "network/Socket.h"

namespace vantoro::network {

namespace {

using namespace std::chrono_literals;

// The first three passes each send the search and wait 33 ms. Later passes only listen, 100 ms at
// a time, which is also how often stop_ is checked.
constexpr int kSearchPasses = 3;
constexpr int kFirstWaitMs = 33;
constexpr int kLaterWaitMs = 100;
constexpr auto kFindTime = 5000ms;

uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

sockaddr_in GroupAddress() {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kSSDPPort);
  inet_pton(AF_INET, kSSDPGroup, &to.sin_addr);
  return to;
}

// A socket that sends the search from one local address; the answers come
// back to it.
TSocket Sender(in_addr local) {
  // Port 0 lets the system pick a free port; SSDP answers to a search come back by unicast to the
  // sending socket.
  TSocket s = BindUDP(local, 0, false);
  if (!s.valid()) return s;
  const unsigned char ttl = kSSDPTTL;
  setsockopt(s.fd(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  setsockopt(s.fd(), IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local);
  return s;
}

void SendSearch(const TSocket& s) {
  const sockaddr_in to = GroupAddress();
  const std::string_view request = kSSDPSearchRequest;
  ::sendto(s.fd(), request.data(), request.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

struct TReceived {
  std::string text;
  std::string sender;
  std::string local;
};

// One datagram of a socket, cut to kMaxSSDPDatagram bytes; the local address
// from the packet information where the socket listens on every address.
std::optional<TReceived> ReadDatagram(const TSocket& s, const std::string& boundAddress) {
  char buffer[kMaxSSDPDatagram];
  char control[256];
  sockaddr_in from{};
  iovec v{buffer, sizeof buffer};
  msghdr m{};
  m.msg_name = &from;
  m.msg_namelen = sizeof from;
  m.msg_iov = &v;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(s.fd(), &m, MSG_DONTWAIT);
  if (n < 0) return std::nullopt;
  TReceived r{std::string(buffer, static_cast<size_t>(n)), IPv4Text(from.sin_addr), boundAddress};
  // Only the listener has IP_PKTINFO turned on. For it, ipi_spec_dst replaces the bound address
  // with the local address the datagram actually arrived at.
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info{};
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      r.local = IPv4Text(info.ipi_spec_dst);
    }
  }
  return r;
}

std::vector<std::string> BindAddresses(const std::string& bindAddress, TAdapterList& adapters) {
  if (bindAddress != "0.0.0.0") return {bindAddress};
  adapters.Refresh();
  std::vector<std::string> out;
  for (const auto& a : adapters.Adapters()) out.push_back(a.address);
  return out;
}

}  // namespace

TDeviceManager::TDeviceManager(TPoster post) : post_(std::move(post)) {}

TDeviceManager::~TDeviceManager() { Stop(); }

void TDeviceManager::Start(const std::string& bindAddress) {
  // Stop comes first so at most one discovery thread runs and thread_ is no longer joinable when
  // it is assigned again. The old list is cleared without calling OnChange.
  Stop();
  {
    std::lock_guard lock(mutex_);
    servers_.clear();
  }
  stop_ = false;
  // Each run gets a fresh flag; Stop cleared the previous one, so tasks still queued from an
  // earlier run find it false and drop their list.
  alive_ = std::make_shared<std::atomic<bool>>(true);
  thread_ = std::thread([this, bindAddress] {
    core::NameThisThread("ssdp discovery");
    Run(bindAddress);
  });
}

void TDeviceManager::Stop() {
  stop_ = true;
  // The flag is cleared before the join, so a task posted just before the thread ends is still
  // refused on the owner's thread.
  if (alive_) *alive_ = false;
  if (thread_.joinable()) thread_.join();
}

TServerList TDeviceManager::Servers() const {
  std::lock_guard lock(mutex_);
  return servers_;
}

void TDeviceManager::Assign(TServerList servers) {
  {
    std::lock_guard lock(mutex_);
    servers_ = std::move(servers);
  }
  if (OnChange) OnChange();
}

void TDeviceManager::Run(std::string bindAddress) {
  TAdapterList adapters;
  const std::vector<std::string> addresses = BindAddresses(bindAddress, adapters);
  if (bindAddress != "0.0.0.0") adapters.Refresh();
  struct TEntry {
    TSocket socket;
    std::string address;  // empty: the listener on every address
    bool sender;
  };
  std::vector<TEntry> sockets;
  TSocket listener = BindUDP(in_addr{htonl(INADDR_ANY)}, kSSDPPort, true);
  if (listener.valid()) {
    const int on = 1;
    setsockopt(listener.fd(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    const int off = 0;
    // With IP_MULTICAST_ALL off, the listener only receives the groups joined on this socket, not
    // those joined by other sockets on the SSDP port.
    setsockopt(listener.fd(), IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
  }
  for (const auto& text : addresses) {
    const auto local = ParseIPv4(text);
    if (!local) continue;
    if (TSocket s = Sender(*local); s.valid()) sockets.push_back({std::move(s), text, true});
    if (listener.valid()) {
      ip_mreqn join{};
      inet_pton(AF_INET, kSSDPGroup, &join.imr_multiaddr);
      join.imr_address = *local;
      setsockopt(listener.fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join);
    }
  }
  if (listener.valid()) sockets.push_back({std::move(listener), bindAddress, false});
  if (sockets.empty()) {
    core::AppLog().LogText(0, "TUPnPThread", "Start", "no socket for the search on " + bindAddress);
    return;
  }
  TServerListBuilder builder(adapters, FetchDeviceDescription);
  for (int pass = 0; !stop_; ++pass) {
    if (pass < kSearchPasses)
      for (const auto& e : sockets)
        if (e.sender) SendSearch(e.socket);
    std::vector<pollfd> polls;
    for (const auto& e : sockets) polls.push_back({e.socket.fd(), POLLIN, 0});
    const int ready = ::poll(polls.data(), polls.size(), pass < kSearchPasses ? kFirstWaitMs : kLaterWaitMs);
    bool changed = false;
    if (ready > 0) {
      // At most one datagram per ready socket is read each pass; the rest stay queued for the next
      // poll.
      for (size_t i = 0; i < sockets.size() && !stop_; ++i) {
        if (!(polls[i].revents & POLLIN)) continue;
        const auto r = ReadDatagram(sockets[i].socket, sockets[i].address);
        if (r) changed |= builder.Process(r->text, r->sender, r->local, NowMs());
      }
    }
    // Expire runs every pass with the current time, so a change it reports is handed on even when
    // nothing arrived.
    changed |= builder.Expire(NowMs());
    if (changed) {
      // A copy goes to the owner's thread; the discovery thread never waits for it.
      TServerList copy = builder.Servers();
      if (post_) {
        auto alive = alive_;
        // The task holds its own alive pointer and list copy. If the manager was stopped or
        // restarted before the owner runs it, the list is discarded.
        post_([this, alive, copy = std::move(copy)]() mutable {
          if (*alive) Assign(std::move(copy));
        });
      } else {
        Assign(std::move(copy));
      }
    }
  }
}

bool FindServer(uint16_t& port, const std::string& searchText, std::string& address) {
  address.clear();
  TAdapterList adapters;
  adapters.Refresh();
  std::vector<std::string> locals;
  for (const auto& a : adapters.Adapters()) locals.push_back(a.address);
  // Loopback is added so a server on the same machine can answer.
  if (std::find(locals.begin(), locals.end(), "127.0.0.1") == locals.end()) locals.push_back("127.0.0.1");
  std::vector<TSocket> sockets;
  for (const auto& text : locals)
    if (const auto local = ParseIPv4(text))
      if (TSocket s = Sender(*local); s.valid()) sockets.push_back(std::move(s));
  if (sockets.empty()) return false;
  const auto deadline = std::chrono::steady_clock::now() + kFindTime;
  for (int pass = 0; std::chrono::steady_clock::now() < deadline; ++pass) {
    if (pass < kSearchPasses)
      for (const auto& s : sockets) SendSearch(s);
    std::vector<pollfd> polls;
    for (const auto& s : sockets) polls.push_back({s.fd(), POLLIN, 0});
    if (::poll(polls.data(), polls.size(), pass < kSearchPasses ? kFirstWaitMs : kLaterWaitMs) <= 0) continue;
    for (size_t i = 0; i < sockets.size(); ++i) {
      if (!(polls[i].revents & POLLIN)) continue;
      const auto r = ReadDatagram(sockets[i], "");
      // Only a "HTTP/1.1 200 OK" search answer that contains searchText anywhere counts;
      // announcements and non-matching answers are skipped.
      if (!r || !r->text.starts_with("HTTP/1.1 200 OK") || r->text.find(searchText) == std::string::npos) continue;
      address = r->sender;
      port = 554;
      const std::string location = SSDPValue(r->text, "location:", "\r\n");
      // Port 554 stays when the answer has no location or its description cannot be fetched or
      // parsed.
      if (const auto d = location.empty() ? std::nullopt : FetchDeviceDescription(location, r->sender))
        port = d->RTSPPort;
      return true;
    }
  }
  return false;
}

}  // namespace vantoro::network
