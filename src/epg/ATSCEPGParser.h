#pragma once

#include <bitset>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "epg/EPGParser.h"
#include "ts/ATSCEventInformationSection.h"
#include "ts/ExtendedTextSection.h"
#include "ts/MasterGuideSection.h"

namespace vantoro::channels {
class TChannelList;
}

namespace vantoro::epg {

// ATSC: the master guide table on PID 0x1FFB names the PIDs of the event
// information and extended text tables; the parser asks the device for them
// (and lets them go when the table no longer lists them). Events belong to
// the channel whose network id holds their source_id (as the scanner stores
// it); an extended text that arrives before its event waits for it.
class TATSCEPGParser final : public TBaseEPGParser {
 public:
  // Adds (true) or removes a PID of the device for this parser; called on
  // the packet's thread while a packet is fed.
  using PIDRequest = std::function<void(uint16_t pid, bool add)>;

  TATSCEPGParser(TEPGBuffer& store, const channels::TChannelList& channels, PIDRequest request);
  std::vector<uint16_t> PIDs() const override { return {ts::kPSIPBasePID}; }

 private:
  struct Received {
    uint8_t version = 0xFF;
    std::bitset<256> sections;
  };
  struct Announced {
    uint8_t table_id = 0;
    uint8_t version = 0xFF;
  };
  struct Channel {
    uint16_t sid = 0;
    uint16_t tid = 0;
  };

  void OnReset() override;
  void Feed(std::span<const uint8_t> packet) override;
  bool Admit(std::span<const uint8_t> section, uint16_t pid);
  void OnSection(const ts::TSITable& table);
  void OnMGT(const ts::TMasterGuideSection& mgt);
  void OnEIT(const ts::TATSCEventInformationSection& eit);
  void OnETT(const ts::TExtendedTextSection& ett);
  std::optional<Channel> Resolve(uint16_t sourceId) const;
  channels::TChannelKey KeyOf(const Channel& c, uint16_t sourceId) const;

  const channels::TChannelList& channels_;
  PIDRequest request_;
  ts::TSIParser sections_;
  uint8_t mgtVersion_ = 0xFF;
  uint8_t gpsUtcOffset_;
  std::map<uint16_t, Announced> announced_;                  // EIT and ETT PIDs of the MGT
  std::map<std::pair<uint16_t, uint16_t>, Received> eits_;  // (PID, source_id)
  std::map<std::pair<uint16_t, uint32_t>, uint8_t> etts_;   // (PID, ETM_id): version
  std::map<uint32_t, std::string> waiting_;                 // source_id << 16 | event_id: tagged text
};

}  // namespace vantoro::epg
