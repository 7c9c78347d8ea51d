/*
 * Makes a multicast group work as a tuner. A tuning record's numeric fields hold the group, port
 * and source address, and MulticastAddressOf and SetMulticastAddress convert both ways. Tune joins
 * the group on a socket bound to it and hands the socket to the TNetworkStream receiver.
 * SetDelivering, called from the start, stop and close methods, switches delivery to ProcessData.
 * TIPTVDeviceClass sets up entries and creates these devices.
 */
#include "network/IPTVStream.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/Log.h"

namespace vantoro::network {

namespace {
constexpr size_t kDatagramExtra = 40;  // room for an RTP header with extensions
const char* const kOrigin = "TIPTVStream2";

// The StopStream option is always off for this device, whatever the saved entry says.
hardware::TDeviceConfig WithoutStopStream(hardware::TDeviceConfig entry) {
  entry.SetOption(hardware::THardwareOption::StopStream, false);
  return entry;
}
}  // namespace

TMulticastAddress MulticastAddressOf(const channels::TTuningRecord& t) {
  TMulticastAddress a;
  a.group.s_addr = htonl(t.Frequency);
  a.port = static_cast<uint16_t>(t.Symbolrate);
  a.source.s_addr = htonl(uint32_t{t.Polarity} << 24 | uint32_t{t.FEC} << 16 | t.LNB);
  return a;
}

void SetMulticastAddress(channels::TTuningRecord& t, const TMulticastAddress& a) {
  t.TunerType = channels::kIPTV;
  t.Frequency = ntohl(a.group.s_addr);
  t.Symbolrate = a.port;
  const uint32_t source = ntohl(a.source.s_addr);
  t.Polarity = static_cast<uint8_t>(source >> 24);
  t.FEC = static_cast<uint8_t>(source >> 16);
  t.LNB = static_cast<uint16_t>(source);
}

TIPTVStream2::TIPTVStream2(const hardware::TDeviceConfig& entry, TEnvironment environment)
    : TNetworkStream(WithoutStopStream(entry), environment),
      nic_(ClassKeyText(entry, "MulticastNIC", "0.0.0.0")),
      mcBuffers_(std::clamp(ClassKeyInt(entry, "MCBuffers", kDefaultMCBuffers), 1, 300)) {}

TIPTVStream2::~TIPTVStream2() {
  Close();
  StopReceiver();
}

void TIPTVStream2::CloseDevice() {
  SetDelivering(false);
  StopReceiver();
}

bool TIPTVStream2::StartStreaming() {
  SetDelivering(true);
  return true;
}

void TIPTVStream2::StopStreaming() { SetDelivering(false); }

bool TIPTVStream2::Tune(const channels::TTuningRecord& tuning, bool) {
  // The previous receiver stops first, so its thread and socket end before the new group is
  // joined.
  StopReceiver();
  const TMulticastAddress a = MulticastAddressOf(tuning);
  const std::string where = IPv4Text(a.group) + ":" + std::to_string(a.port) +
                            (a.SourceSpecific() ? " from " + IPv4Text(a.source) : "");
  // errno is read when fail runs, so fail must be called straight after the failing socket call.
  auto fail = [&](const char* what) {
    const std::string text = std::string(what) + " " + where + ": " + std::strerror(errno);
    core::AppLog().LogText(0, kOrigin, "Tune", text);
    return false;
  };
  if (!IN_MULTICAST(ntohl(a.group.s_addr)) || a.port == 0) {
    core::AppLog().LogText(0, kOrigin, "Tune", "not a multicast group and port: " + where);
    return false;
  }
  // An empty MulticastNIC means any address, which leaves the choice of interface for the join to
  // the kernel.
  const auto nic = ParseIPv4(nic_.empty() ? "0.0.0.0" : nic_);
  if (!nic) {
    core::AppLog().LogText(0, kOrigin, "Tune", "MulticastNIC is not an address: " + nic_);
    return false;
  }
  // Bound to the group itself: a socket bound to the interface address
  // receives nothing of the group on Linux, one bound to any address would
  // also get other groups on the same port.
  TSocket s = BindUDP(a.group, a.port, true);
  if (!s.valid()) return fail("cannot bind");
  const int off = 0;
  // Without this, Linux also delivers datagrams of groups joined by other sockets on the same
  // port.
  setsockopt(s.fd(), IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
  if (a.SourceSpecific()) {
    ip_mreq_source join{};
    join.imr_multiaddr = a.group;
    join.imr_interface = *nic;
    join.imr_sourceaddr = a.source;
    if (setsockopt(s.fd(), IPPROTO_IP, IP_ADD_SOURCE_MEMBERSHIP, &join, sizeof join) != 0)
      return fail("cannot join");
  } else {
    ip_mreqn join{};
    join.imr_multiaddr = a.group;
    join.imr_address = *nic;
    if (setsockopt(s.fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) return fail("cannot join");
  }
  // The datagram size leaves room for mcBuffers_ transport packets plus a header: 7 buffers give
  // 7*188+40 = 1356 bytes. The receiver grows it if datagrams turn out larger.
  const size_t datagram = static_cast<size_t>(mcBuffers_) * 188 + kDatagramExtra;
  StartReceiver(std::move(s), std::nullopt, datagram, "iptv receive");
  SetDelivering(true);
  core::AppLog().LogText(2, kOrigin, "Tune", "joined " + where);
  return true;
}

void TIPTVDeviceClass::InitEntry(hardware::TDeviceConfig& entry) const {
  TDeviceClass::InitEntry(entry);
  entry.Name = "IPTV Network Device";
  entry.TunerType = channels::kIPTV;
  entry.SetOption(hardware::THardwareOption::HasDialog, true);
  entry.SetOption(hardware::THardwareOption::UseHardwareFilter, true);
  entry.Status = hardware::kStatusDoNotUse;
  entry.ClassKeys["MulticastNIC"] = "0.0.0.0";
  entry.ClassKeys["MCBuffers"] = std::to_string(kDefaultMCBuffers);
}

// There is nothing to probe, so every entry read is marked present.
void TIPTVDeviceClass::EntryRead(hardware::TDeviceConfig& entry) const {
  entry.SetOption(hardware::THardwareOption::StopStream, false);
  entry.Present = true;
}

std::unique_ptr<hardware::TDVBHardware> TIPTVDeviceClass::CreateDevice(
    const hardware::TDeviceConfig& entry, hardware::TDVBHardware::TEnvironment environment) const {
  return std::make_unique<TIPTVStream2>(entry, environment);
}

}  // namespace vantoro::network
