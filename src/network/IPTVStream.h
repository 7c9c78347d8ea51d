#pragma once

#include <netinet/in.h>

#include <string>

#include "hardware/DeviceClass.h"
#include "network/NetworkStream.h"

// Multicast IPTV as a tuner: a tuning of type 4 names a group and port
// (and a source for a source-specific join); the device joins the group and
// receives RTP or bare transport packets.

namespace vantoro::network {

inline constexpr int kDefaultMCBuffers = 7;

// Where a tuning of type 4 points: `Frequency` is the group (most
// significant byte first), `Symbolrate` the port, and `Polarity`, `FEC` and
// `LNB` the source (0.0.0.0: any source).
struct TMulticastAddress {
  in_addr group{};
  uint16_t port = 0;
  in_addr source{};
  bool SourceSpecific() const { return source.s_addr != 0; }
};
TMulticastAddress MulticastAddressOf(const channels::TTuningRecord& tuning);
void SetMulticastAddress(channels::TTuningRecord& tuning, const TMulticastAddress& address);

class TIPTVStream2 final : public TNetworkStream {
 public:
  TIPTVStream2(const hardware::TDeviceConfig& entry, TEnvironment environment);
  ~TIPTVStream2() override;

  bool OpenDevice() override { return true; }
  void CloseDevice() override;
  bool StartStreaming() override;
  void StopStreaming() override;
  bool Tune(const channels::TTuningRecord& tuning, bool sendDiSEqC) override;
  int32_t GetSignalLevel() override { return HasReceiver() ? 100 : 0; }

 private:
  const std::string nic_;
  const int mcBuffers_;
};

class TIPTVDeviceClass final : public hardware::TDeviceClass {
 public:
  TIPTVDeviceClass() : TDeviceClass(hardware::kDeviceTypeIPTV) {}
  void InitEntry(hardware::TDeviceConfig& entry) const override;
  void EntryRead(hardware::TDeviceConfig& entry) const override;
  std::unique_ptr<hardware::TDVBHardware> CreateDevice(const hardware::TDeviceConfig& entry,
                                                       hardware::TDVBHardware::TEnvironment environment) const override;
};

}  // namespace vantoro::network
