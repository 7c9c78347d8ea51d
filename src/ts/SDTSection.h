#pragma once

#include <optional>

#include "ts/SISection.h"

namespace vantoro::ts {

inline constexpr uint16_t kSDTPID = 0x0011;
inline constexpr uint8_t kSDTActualTableId = 0x42;
inline constexpr uint8_t kSDTOtherTableId = 0x46;
inline constexpr uint8_t kServiceDescriptorTag = 0x48;

// One entry of the SDT's service loop.
struct TSDTService {
  uint16_t service_id = 0;
  bool EIT_schedule_flag = false;
  bool EIT_present_following_flag = false;
  uint8_t running_status = 0;
  bool free_CA_mode = false;
  std::span<const uint8_t> descriptors;
};

// The service descriptor (0x48). The names are the raw bytes as broadcast,
// with their character-table selector; the text decoders of src/si read them.
struct TServiceDescriptor {
  uint8_t service_type = 0;
  std::span<const uint8_t> service_provider_name;
  std::span<const uint8_t> service_name;
};

// Walks the service loop of an SDT section. An entry that runs past the loop
// ends the walk and clears ok().
class TSDTServiceLoop {
 public:
  explicit TSDTServiceLoop(std::span<const uint8_t> loop) : rest_(loop) {}
  bool Next(TSDTService& out);
  bool ok() const { return ok_; }

 private:
  std::span<const uint8_t> rest_;
  bool ok_ = true;
};

// The service description section on PID 0x11: table_id 0x42 (this
// transport stream), or 0x42..0x46 when created to include the SDTs of other
// transport streams.
class TSDTSection : public TSISection {
 public:
  explicit TSDTSection(bool includeOtherTS = false, size_t capacity = kSectionCapacity);

  bool IsActual() const { return TableId() == kSDTActualTableId; }
  uint16_t TransportStreamID() const { return TableIdExtension(); }
  uint16_t OriginalNetworkID() const;
  TSDTServiceLoop Services() const;

  // The first service descriptor of a descriptor loop, when it is whole.
  static std::optional<TServiceDescriptor> ServiceDescriptorOf(std::span<const uint8_t> descriptors);
};

}  // namespace vantoro::ts
