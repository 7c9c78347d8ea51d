#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "ts/BigEndian.h"
#include "ts/Crc32.h"
#include "ts/TSPacket.h"

namespace vantoro::ts {

inline constexpr uint8_t kSyncByte = kTSSyncByte;
// The PAT, PMT and SDT hold up to 1024 bytes, the largest PSI section
// (section_length ≤ 1021).
inline constexpr size_t kSectionCapacity = 1024;
// Private sections (EIT, the ATSC tables) hold up to 4096 bytes
// (section_length ≤ 4093); their assemblers are made with this capacity.
inline constexpr size_t kPrivateSectionCapacity = 4096;
// 3 header bytes, 5 bytes of the long-form header, CRC_32.
inline constexpr size_t kMinSectionLength = 12;
inline constexpr uint8_t kNoVersion = 255;

// Turns the 188-byte transport packets of one PID into complete PSI/SI
// sections and hands every section that passes its filters (table_id range,
// CRC, a subclass's own test) to the section handler.
//
// The handler sees the section through Section() and the header accessors;
// they are valid while it runs (the buffer is reused afterwards), and on an
// object filled by CopyFrom. A handler returns true when its table is
// complete: the object is then done and ignores packets until Reset.
//
// Safety rules that matter here:
// - a pointer_field is checked against the packet before any byte behind it
//   is used;
// - a section longer than the capacity is dropped, assembling stops until
//   the next unit start, rather than delivered truncated;
// - payload that does not fit behind a section in progress is taken in once
//   that section has been delivered, not dropped;
// - after a section only stuffing (0xFF) ends the packet's sections; a
//   section of a table_id outside the range is skipped by its length, so an
//   SDT other between two SDT actual sections does not cost the second one;
// - a packet repeated with the same continuity_counter is ignored also when
//   it starts a section, and the bytes before a pointer only ever finish a
//   section that is in progress.
//
// Not locked: the owner feeds it from one thread and the handlers run there.
// A handler must not push packets into its own section (such pushes are
// ignored).
class TSISection {
 public:
  using SectionHandler = std::function<bool(TSISection&)>;
  using CompletionHandler = std::function<bool(TSISection&)>;

  // capacity: the longest section taken (kSectionCapacity for PSI,
  // kPrivateSectionCapacity for private sections). A capacity of 0 gets no
  // buffer: the object starts done and stays so.
  TSISection(size_t capacity, uint16_t pid, uint8_t tableIdLow, uint8_t tableIdHigh);
  virtual ~TSISection() = default;
  TSISection(const TSISection&) = delete;
  TSISection& operator=(const TSISection&) = delete;

  // Assembling off, done off, handled version none. The next unit start
  // empties the buffer.
  void Reset();
  // Forgets the section held (after Reset the last section is still readable).
  void Clear();
  void SetPID(uint16_t pid);
  // Takes the CRC flag, PID, table_id range and the current section of
  // another object (cut to this capacity); the copy is not assembling.
  void CopyFrom(const TSISection& other);

  // One 188-byte transport packet of this object's PID; the caller filters
  // by PID. Anything that is not 188 bytes starting with the sync byte is
  // ignored.
  void PushPacket(std::span<const uint8_t> packet);
  // Appends payload bytes and delivers the complete sections among them;
  // returns true when a handler (and then the completion handler) said the
  // table is complete.
  bool PushBytes(const uint8_t* bytes, size_t count);

  void SetSectionHandler(SectionHandler handler) { sectionHandler_ = std::move(handler); }
  // Called once per PushBytes after a section handler returned true; its
  // answer replaces that result.
  void SetCompletionHandler(CompletionHandler handler) { completionHandler_ = std::move(handler); }

  size_t Capacity() const { return capacity_; }
  size_t Fill() const { return fill_; }
  uint16_t PID() const { return pid_; }
  uint8_t TableIdLow() const { return tableIdLow_; }
  uint8_t TableIdHigh() const { return tableIdHigh_; }
  bool Assembling() const { return assembling_; }
  bool Done() const { return done_; }
  bool CRCCheck() const { return crcCheck_; }
  void SetCRCCheck(bool on) { crcCheck_ = on; }
  // min(capacity, section_length + 3) of the section at the front of the
  // buffer, or the capacity while fewer than 3 bytes are held.
  size_t CurrentSectionLength() const;

  // version_number and current_next_indicator of the last section delivered.
  uint8_t Version() const { return version_; }
  bool CurrentNext() const { return currentNext_; }
  // The handlers' version rule: a section is taken when it is current and
  // its version is not the handled one; taking it marks it handled. Reset
  // forgets the handled version (255 = none).
  uint8_t HandledVersion() const { return handledVersion_; }
  void SetHandledVersion(uint8_t version) { handledVersion_ = version; }
  bool IsNewVersion() const { return currentNext_ && version_ != handledVersion_; }
  void MarkHandled() { handledVersion_ = version_; }

  // The section at the front of the buffer (see the class comment).
  std::span<const uint8_t> Section() const { return {buffer_.data(), sectionLength_}; }
  uint8_t TableId() const { return sectionLength_ > 0 ? buffer_[0] : 0; }
  uint16_t TableIdExtension() const { return sectionLength_ >= 5 ? ReadU16BE(&buffer_[3]) : 0; }
  uint8_t SectionNumber() const { return sectionLength_ >= 8 ? buffer_[6] : 0; }
  uint8_t LastSectionNumber() const { return sectionLength_ >= 8 ? buffer_[7] : 0; }

 protected:
  // A subclass's own filter, asked after table_id range and CRC passed.
  virtual bool Accepts(std::span<const uint8_t> section) const;

 private:
  bool InRange(uint8_t tableId) const { return tableId >= tableIdLow_ && tableId <= tableIdHigh_; }
  // Delivers the complete sections at the front of the buffer; result tells
  // whether a handler already returned true in this PushBytes call.
  void DeliverSections(bool& result);
  bool CallHandler(const std::function<bool(TSISection&)>& handler);

  std::vector<uint8_t> buffer_;
  size_t fill_ = 0;
  size_t capacity_ = 0;
  size_t sectionLength_ = 0;
  SectionHandler sectionHandler_;
  CompletionHandler completionHandler_;
  uint16_t pid_ = 0;
  uint8_t tableIdLow_ = 0;
  uint8_t tableIdHigh_ = 0;
  TContinuity continuity_;  // of the payload packets
  bool assembling_ = false;
  bool crcCheck_ = false;
  bool done_ = false;
  uint8_t version_ = 0;
  uint8_t handledVersion_ = kNoVersion;
  bool currentNext_ = false;
  bool inHandler_ = false;
};

}  // namespace vantoro::ts
