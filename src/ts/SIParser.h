#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "ts/BaseSection.h"
#include "ts/SISection.h"

namespace vantoro::ts {

// The section object of a table_id: TEventInformationSection (0x4E–0x6F),
// TMasterGuideSection (0xC7), TTerrestrialVirtualChannelSection (0xC8),
// TCableVirtualChannelSection (0xC9), TATSCEventInformationSection (0xCB),
// TExtendedTextSection (0xCC), TSystemTimeSection (0xCD); null for any other
// table_id. The object may be invalid (see TBaseSection).
std::unique_ptr<TBaseSection> CreateSISection(uint16_t pid, std::span<const uint8_t> bytes);

// One registered (PID, table_id) and the section parsed last for it.
class TSITable {
 public:
  TSITable(uint16_t pid, uint8_t tableId) : pid_(pid), tableId_(tableId) {}

  static constexpr uint32_t KeyOf(uint16_t pid, uint8_t tableId) { return uint32_t{pid} << 16 | tableId; }
  uint32_t Key() const { return KeyOf(pid_, tableId_); }
  uint16_t PID() const { return pid_; }
  uint8_t table_id() const { return tableId_; }

  // The last valid section of this key; null before the first.
  const TBaseSection* Section() const { return section_.get(); }
  // The section as its class, e.g. SectionAs<TEventInformationSection>().
  template <class T>
  const T* SectionAs() const {
    return dynamic_cast<const T*>(section_.get());
  }

 private:
  friend class TSIParser;
  uint16_t pid_;
  uint8_t tableId_;
  std::unique_ptr<TBaseSection> section_;
};

// Collects the bulk SI tables the programme guide reads, DVB EIT and the
// ATSC PSIP tables, from the transport packets of the PIDs its owner
// registered. Per PID a section assembler of kPrivateSectionCapacity bytes
// (TSISection) turns the packets into sections; a section whose (PID,
// table_id) is registered, that is current (or has the short form) and that
// the pre-filter wants is parsed into its section object, and a valid one is
// handed to the section handler with its TSITable.
//
// It keeps no table versions or completeness: the owner decides from the
// sections it gets which are new (usually in the pre-filter, before anything
// is parsed) and removes registrations it no longer needs.
//
// Sections of a table_id not registered on a PID are skipped by their length,
// so they do not cost the registered sections behind them in the same packet;
// stuffing (0xFF) ends a packet's sections. Sections that fail their CRC go
// to the reject handler, not to the section handler.
//
// Not locked: the owner feeds it from one thread and the handlers run on
// that thread. The section the handler sees lives until the next section of
// its key (or Remove table, Reset, Clear); the handler must not keep it. The
// handlers may add and remove tables and call Reset or Clear (what they free
// is kept until the packet is done); packets pushed from a handler are
// ignored.
class TSIParser {
 public:
  using SectionHandler = std::function<void(const TSITable&)>;
  // Asked for every registered current section before it is parsed; false
  // skips it.
  using PreFilter = std::function<bool(std::span<const uint8_t> section, uint16_t pid)>;
  // A wanted section whose object is invalid: a bad CRC, the short form, a
  // section too short for its table.
  using RejectHandler = std::function<void(std::span<const uint8_t> section, uint16_t pid)>;

  explicit TSIParser(SectionHandler handler);
  ~TSIParser();
  TSIParser(const TSIParser&) = delete;
  TSIParser& operator=(const TSIParser&) = delete;

  void SetPreFilter(PreFilter filter) { preFilter_ = std::move(filter); }
  void SetRejectHandler(RejectHandler handler) { rejectHandler_ = std::move(handler); }

  // Registers the key, and the PID's assembler unless it exists.
  void AddTable(uint16_t pid, uint8_t tableId);
  // Forgets the key and its last section at once; the PID stays assembled.
  void RemoveTable(uint16_t pid, uint8_t tableId);
  bool HasTable(uint16_t pid, uint8_t tableId) const;
  const TSITable* Table(uint16_t pid, uint8_t tableId) const;
  bool HasPID(uint16_t pid) const { return assemblers_.count(pid) != 0; }

  // Empties every assembler, frees every last section and zeroes the bad
  // sync count; the registrations stay.
  void Reset();
  // Reset, then drops every registration.
  void Clear();

  // One 188-byte packet of any PID. True when it belongs to a registered PID
  // and its payload went to that PID's assembler; false for packets out of
  // sync (counted), damaged, scrambled, without payload or of another PID.
  bool PushPacket(std::span<const uint8_t> packet);
  uint64_t BadSyncCount() const { return badSync_; }

 private:
  void Deliver(uint16_t pid, std::span<const uint8_t> section);
  // Frees at once, or once the packet is done while a handler runs.
  template <class T>
  void Retire(std::unique_ptr<T> object);
  void FreeRetired();

  SectionHandler handler_;
  PreFilter preFilter_;
  RejectHandler rejectHandler_;
  std::map<uint16_t, std::unique_ptr<TSISection>> assemblers_;  // by PID
  std::map<uint32_t, std::unique_ptr<TSITable>> tables_;         // by key
  uint64_t badSync_ = 0;
  int delivering_ = 0;
  std::vector<std::unique_ptr<TSISection>> retiredAssemblers_;
  std::vector<std::unique_ptr<TSITable>> retiredTables_;
  std::vector<std::unique_ptr<TBaseSection>> retiredSections_;
};

}  // namespace vantoro::ts
