#pragma once

#include <bitset>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <tuple>
#include <vector>

#include "channels/TuningRecord.h"
#include "ts/EventInformationSection.h"
#include "ts/SIParser.h"

// The guide parsers a tuned device feeds: they read the event tables of the
// multiplex and hand every event to the store. Packets arrive on the device's
// data thread; the tuning changes on another. One lock serialises the two,
// so no event of a previous tuning is delivered once SetTuning began.

namespace vantoro::epg {

class TEPGBuffer;
class TPremierePortal;
struct TEPGClass;

class TBaseEPGParser {
 public:
  explicit TBaseEPGParser(TEPGBuffer& store) : store_(store) {}
  virtual ~TBaseEPGParser() = default;
  TBaseEPGParser(const TBaseEPGParser&) = delete;
  TBaseEPGParser& operator=(const TBaseEPGParser&) = delete;

  // After a successful tune: what was collected goes, collecting starts for
  // this tuning.
  void SetTuning(const channels::TTuningRecord& record);
  // Stops collecting until the next SetTuning (the device stops or closes).
  void Pause();
  // One 188-byte packet of one of PIDs(); false while paused.
  bool FeedPacket(std::span<const uint8_t> packet);
  // The PIDs the parser reads.
  virtual std::vector<uint16_t> PIDs() const = 0;

 protected:
  // Under the lock.
  virtual void OnReset() = 0;
  // A new tuning is in place (under the lock).
  virtual void OnTuned() {}
  virtual void Feed(std::span<const uint8_t> packet) = 0;
  // Hands an event to the store (times UTC, delivery mask 1).
  void Deliver(const TEPGClass& event);
  const channels::TTuningRecord& Tuning() const { return tuning_; }
  TEPGBuffer& Store() { return store_; }

 private:
  TEPGBuffer& store_;
  std::mutex mutex_;
  bool paused_ = true;
  channels::TTuningRecord tuning_;
};

// DVB: the event information tables (0x4E-0x6F) on PID 0x12. A section seen
// before with the same version is skipped; a section that fails its CRC is
// logged and asked for again. Portal links of this multiplex's events go to
// the portal, when there is one.
class TEPGParser final : public TBaseEPGParser {
 public:
  explicit TEPGParser(TEPGBuffer& store, TPremierePortal* portal = nullptr);
  std::vector<uint16_t> PIDs() const override { return {ts::kEITPID}; }

 private:
  // table_id, service_id, transport_stream_id, original_network_id.
  using VersionKey = std::tuple<uint8_t, uint16_t, uint16_t, uint16_t>;
  struct Received {
    uint8_t version = 0xFF;
    std::bitset<256> sections;
  };

  void OnReset() override;
  void OnTuned() override;
  void Feed(std::span<const uint8_t> packet) override;
  bool Admit(std::span<const uint8_t> section);
  void Forget(std::span<const uint8_t> section);
  void OnSection(const ts::TSITable& table);
  void OfferPortalLinks(const ts::TEvent& event, const channels::TChannelKey& key);

  TPremierePortal* const portal_;
  ts::TSIParser sections_;
  std::map<VersionKey, Received> versions_;
};

}  // namespace vantoro::epg
