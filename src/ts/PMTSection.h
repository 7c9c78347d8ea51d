#pragma once

#include "ts/SISection.h"

namespace vantoro::ts {

inline constexpr uint8_t kPMTTableId = 0x02;
inline constexpr uint16_t kAnyService = 0xFFFF;

// One entry of the PMT's elementary-stream loop.
struct TPMTStream {
  uint8_t stream_type = 0;
  uint16_t elementary_PID = 0;
  std::span<const uint8_t> ES_info;  // its descriptors
};

// Walks the elementary-stream loop of a PMT section (the bytes between the
// program info and the CRC). An entry or ES_info_length that runs past the
// loop ends the walk and clears ok().
class TPMTStreamLoop {
 public:
  explicit TPMTStreamLoop(std::span<const uint8_t> loop, bool ok = true) : rest_(loop), ok_(ok) {}
  bool Next(TPMTStream& out);
  bool ok() const { return ok_; }

 private:
  std::span<const uint8_t> rest_;
  bool ok_;
};

// The program map section (table_id 0x02) on the PMT PID of one service.
// With a service ID other than kAnyService only sections of that
// program_number are delivered, so several programs may share a PMT PID.
class TPMTSection : public TSISection {
 public:
  using DescriptorHook = std::function<void(std::span<const uint8_t>)>;

  explicit TPMTSection(uint16_t pmtPid, uint16_t serviceId = kAnyService, size_t capacity = kSectionCapacity);

  uint16_t ServiceID() const { return serviceId_; }
  void SetServiceID(uint16_t serviceId) { serviceId_ = serviceId; }

  // The PMT parser hands the raw bytes of a teletext descriptor (tag, length
  // and data) to whoever keeps them.
  void SetTeletextDescriptorHook(DescriptorHook hook) { teletextHook_ = std::move(hook); }
  void CallTeletextDescriptorHook(std::span<const uint8_t> descriptor) const {
    if (teletextHook_) teletextHook_(descriptor);
  }

  // Fields of the current section; zero or empty while it is too short.
  uint16_t ProgramNumber() const { return TableIdExtension(); }
  uint16_t PCRPID() const;
  // The program_info descriptors; empty when program_info_length runs past
  // the section.
  std::span<const uint8_t> ProgramInfo() const;
  TPMTStreamLoop Streams() const;

 protected:
  bool Accepts(std::span<const uint8_t> section) const override;

 private:
  uint16_t serviceId_;
  DescriptorHook teletextHook_;
};

}  // namespace vantoro::ts
