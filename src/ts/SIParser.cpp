/*
 * Feeds the packets of registered PIDs to per-PID section assemblers, whose section handler calls
 * Deliver. Deliver drops next sections and unregistered keys, asks the pre-filter, parses through
 * CreateSISection and swaps the result into the key's TSITable before calling the handler. While
 * delivering_ is above zero, Retire parks freed objects, and PushPacket frees them once the
 * assembler has returned.
 */
#include "ts/SIParser.h"

#include <type_traits>

#include "ts/ATSCEventInformationSection.h"
#include "ts/EventInformationSection.h"
#include "ts/ExtendedTextSection.h"
#include "ts/MasterGuideSection.h"
#include "ts/SystemTimeSection.h"
#include "ts/TSPacket.h"
#include "ts/VirtualChannelSection.h"

namespace vantoro::ts {

namespace {

// Every table_id but stuffing reaches the parser's own filter.
constexpr uint8_t kLowestTableId = 0x00;
constexpr uint8_t kHighestTableId = 0xFE;

// True only for a long-form section whose current_next_indicator is 0; a short-form section passes
// on and is later rejected as invalid. section[1] is read unchecked, since the assembler delivers
// nothing shorter than 12 bytes.
bool IsNextSection(std::span<const uint8_t> section) {
  const bool longForm = (section[1] & 0x80) != 0;
  return longForm && section.size() >= kLongHeaderSize && (section[5] & 0x01) == 0;
}

}  // namespace

std::unique_ptr<TBaseSection> CreateSISection(uint16_t pid, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return nullptr;
  const uint8_t tableId = bytes[0];
  if (IsEITTableId(tableId)) return std::make_unique<TEventInformationSection>(pid, bytes);
  switch (tableId) {
    case kMGTTableId: return std::make_unique<TMasterGuideSection>(pid, bytes);
    case kTVCTTableId: return std::make_unique<TTerrestrialVirtualChannelSection>(pid, bytes);
    case kCVCTTableId: return std::make_unique<TCableVirtualChannelSection>(pid, bytes);
    case kATSCEITTableId: return std::make_unique<TATSCEventInformationSection>(pid, bytes);
    case kETTTableId: return std::make_unique<TExtendedTextSection>(pid, bytes);
    case kSTTTableId: return std::make_unique<TSystemTimeSection>(pid, bytes);
    default: return nullptr;
  }
}

template <class T>
void TSIParser::Retire(std::unique_ptr<T> object) {
  // With no handler running, the parameter goes out of scope here and frees the object. Inside a
  // handler it is kept, because frames up the stack, such as the running assembler, may still use
  // it.
  if (!object || delivering_ == 0) return;  // freed here when no handler runs
  if constexpr (std::is_same_v<T, TSISection>) retiredAssemblers_.push_back(std::move(object));
  if constexpr (std::is_same_v<T, TSITable>) retiredTables_.push_back(std::move(object));
  if constexpr (std::is_same_v<T, TBaseSection>) retiredSections_.push_back(std::move(object));
}

TSIParser::TSIParser(SectionHandler handler) : handler_(std::move(handler)) {}

TSIParser::~TSIParser() = default;

void TSIParser::AddTable(uint16_t pid, uint8_t tableId) {
  auto& assembler = assemblers_[pid];
  // The assembler takes every table_id but 0xFF, so registration is checked in Deliver. A second
  // AddTable on the same PID reuses the existing assembler.
  if (!assembler) {
    assembler = std::make_unique<TSISection>(kPrivateSectionCapacity, pid, kLowestTableId, kHighestTableId);
    // The section objects check the CRC; a bad one goes to the reject handler.
    assembler->SetCRCCheck(false);
    assembler->SetSectionHandler([this, pid](TSISection& s) {
      Deliver(pid, s.Section());
      return false;  // never "complete": the collector runs until it is cleared
    });
  }
  auto& table = tables_[TSITable::KeyOf(pid, tableId)];
  if (!table) table = std::make_unique<TSITable>(pid, tableId);
}

void TSIParser::RemoveTable(uint16_t pid, uint8_t tableId) {
  const auto it = tables_.find(TSITable::KeyOf(pid, tableId));
  if (it == tables_.end()) return;
  // Moved out before the erase, so a section that a running handler holds survives until the
  // packet is done.
  auto table = std::move(it->second);
  tables_.erase(it);
  Retire(std::move(table));
}

bool TSIParser::HasTable(uint16_t pid, uint8_t tableId) const { return Table(pid, tableId) != nullptr; }

const TSITable* TSIParser::Table(uint16_t pid, uint8_t tableId) const {
  const auto it = tables_.find(TSITable::KeyOf(pid, tableId));
  return it == tables_.end() ? nullptr : it->second.get();
}

void TSIParser::Reset() {
  for (auto& [pid, assembler] : assemblers_) assembler->Clear();
  for (auto& [key, table] : tables_) Retire(std::move(table->section_));
  badSync_ = 0;
}

void TSIParser::Clear() {
  Reset();
  for (auto& [key, table] : tables_) Retire(std::move(table));
  tables_.clear();
  // When Clear runs inside a handler, the assembler that is calling it is parked in
  // retiredAssemblers_ instead of being destroyed under its own call.
  for (auto& [pid, assembler] : assemblers_) Retire(std::move(assembler));
  assemblers_.clear();
}

bool TSIParser::PushPacket(std::span<const uint8_t> packet) {
  if (packet.size() != kTSPacketSize || packet[0] != kTSSyncByte) {
    ++badSync_;
    return false;
  }
  // A packet pushed from a handler is refused here, before it can reach an assembler that is in
  // the middle of delivering.
  if (delivering_ > 0) return false;
  const TTSPacket ts(packet.data());
  if (ts.transport_error_indicator() || ts.Scrambled() || ts.PayloadOffset() >= kTSPacketSize) return false;
  const auto it = assemblers_.find(ts.PID());
  if (it == assemblers_.end()) return false;
  it->second->PushPacket(packet);
  FreeRetired();
  return true;
}

void TSIParser::Deliver(uint16_t pid, std::span<const uint8_t> section) {
  if (IsNextSection(section)) return;
  const uint32_t key = TSITable::KeyOf(pid, section[0]);
  if (!tables_.count(key)) return;

  struct Delivering {
    int& depth;
    // The guard raises delivering_ before the pre-filter runs, so removals made by the pre-filter
    // or the handler are deferred too. It lowers the count again on any exit.
    explicit Delivering(int& d) : depth(d) { ++depth; }
    ~Delivering() { --depth; }
  } delivering(delivering_);

  if (preFilter_ && !preFilter_(section, pid)) return;
  auto parsed = CreateSISection(pid, section);
  if (!parsed) return;
  if (!parsed->Valid()) {
    if (rejectHandler_) rejectHandler_(section, pid);
    return;
  }
  // The pre-filter may have changed the registrations.
  const auto it = tables_.find(key);
  // If the pre-filter erased the key, the parsed section is dropped.
  if (it == tables_.end()) return;
  TSITable& table = *it->second;
  Retire(std::move(table.section_));
  table.section_ = std::move(parsed);
  if (handler_) handler_(table);
}

void TSIParser::FreeRetired() {
  retiredSections_.clear();
  retiredTables_.clear();
  retiredAssemblers_.clear();
}

}  // namespace vantoro::ts
