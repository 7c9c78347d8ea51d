#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "ts/PMTSection.h"

// The subtitle streams of the playing service as its PMT lists them: DVB
// subtitles (with their composition and ancillary pages), teletext
// subtitle pages (teletext types 2 and 5) and Blu-ray presentation graphics.
//
// Threads: PushPacket on the data thread; Entries from any thread (a copy,
// taken under the lock); Start while no packets are pushed.

namespace vantoro::subtitles {

// TSubInfoEntry::kind.
inline constexpr int kSubEntryDVB = 1;
inline constexpr int kSubEntryTeletext = 3;
inline constexpr int kSubEntryBluRay = 4;

struct TSubInfoEntry {
  uint16_t PID = 0;
  std::array<char, 3> language{};  // ISO 639-2, zeros when unknown
  uint8_t type = 0;   // subtitling_type; the teletext type (2, 5); 0 for Blu-ray
  uint32_t key = 0;   // DVB: ancillary_page_id << 16 | composition_page_id;
                      // teletext: the page number 100–899
  int kind = kSubEntryDVB;

  std::string Language() const;
  // "deu (DVB)", "ita 777 (teletext)".
  std::string Label() const;
  bool operator==(const TSubInfoEntry&) const = default;
};

// The subtitle entries of one PMT section.
std::vector<TSubInfoEntry> SubtitleEntriesOf(const ts::TPMTSection& pmt);

class TSubInfo {
 public:
  TSubInfo(uint16_t pmtPid = 0, uint16_t serviceId = ts::kAnyService);
  // Re-arms for a new service; the list is emptied.
  void Start(uint16_t pmtPid, uint16_t serviceId);
  // A packet of the PMT PID (others are ignored). True when the list changed.
  bool PushPacket(std::span<const uint8_t> packet);
  std::vector<TSubInfoEntry> Entries() const;
  uint16_t PMTPID() const { return pmt_.PID(); }

 private:
  ts::TPMTSection pmt_;
  bool changed_ = false;
  mutable std::mutex mutex_;
  std::vector<TSubInfoEntry> entries_;
};

}  // namespace vantoro::subtitles
