#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ts/BaseSection.h"

namespace vantoro::ts {

inline constexpr uint16_t kNITPID = 0x0010;
inline constexpr uint8_t kNITActualTableId = 0x40;
inline constexpr uint8_t kNetworkNameDescriptorTag = 0x40;
inline constexpr uint8_t kSatelliteDeliveryDescriptorTag = 0x43;
inline constexpr uint8_t kCableDeliveryDescriptorTag = 0x44;
inline constexpr uint8_t kTerrestrialDeliveryDescriptorTag = 0x5A;

// Where a transport stream is carried, from its delivery system descriptor
// (EN 300 468, 6.2.13). Frequencies as the tuning record holds them:
// satellite in MHz, cable and terrestrial in kHz.
struct TDeliverySystem {
  enum Kind : uint8_t { kNone, kSatellite, kCable, kTerrestrial };
  Kind kind = kNone;
  uint32_t frequency = 0;
  uint32_t symbol_rate = 0;      // kSymbols/s (satellite, cable)
  uint16_t orbital_position = 0; // tenths of a degree, counted eastwards (satellite)
  uint8_t polarization = 0;      // 0 horizontal, 1 vertical, 2 left, 3 right
  bool second_generation = false; // modulation_system DVB-S2
  uint8_t modulation = 0;        // satellite: 1 QPSK, 2 8PSK, 3 16QAM; cable: 1..5 QAM 16..256
  uint8_t roll_off = 0;
  uint8_t FEC_inner = 0;         // the descriptor's code
  uint32_t bandwidth_kHz = 0;    // terrestrial
};

// Decodes one delivery system descriptor (tag and its data); nothing for
// other tags or a descriptor too short for its fields.
std::optional<TDeliverySystem> DecodeDeliverySystem(uint8_t tag, std::span<const uint8_t> data);

struct TNITTransportStream {
  uint16_t transport_stream_id = 0;
  uint16_t original_network_id = 0;
  std::optional<TDeliverySystem> delivery;
};

// The network information section of this network (table_id 0x40): its
// name and the transport streams it announces.
class TNetworkInformationSection : public TBaseSection {
 public:
  TNetworkInformationSection(uint16_t pid, std::span<const uint8_t> bytes);

  uint16_t network_id() const { return table_id_extension(); }
  // From the network name descriptor, decoded; empty when there is none.
  const std::string& NetworkName() const { return networkName_; }
  const std::vector<TNITTransportStream>& TransportStreams() const { return streams_; }
  // False when a loop ran past the section and the list stopped early.
  bool Complete() const { return complete_; }

 private:
  std::string networkName_;
  std::vector<TNITTransportStream> streams_;
  bool complete_ = true;
};

}  // namespace vantoro::ts
