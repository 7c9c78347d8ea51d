#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "subtitles/TeletextCharsets.h"
#include "ts/PESAssembler.h"
#include "ts/TSPacket.h"

// EBU teletext carried in DVB (EN 300 472, ETS 300 706): the packets of one
// teletext PID are turned into pages, every page and sub-page received is
// kept in a store sorted by its key.
//
// Threads: PushPacket/PushPESPayload/PushLine on one data thread; GetPage,
// NextKey, PreviousKey, Keys and Clear on any thread (the store has its own
// lock). Pages are handed out as copies, so a Clear never pulls a page away
// from under its reader.

namespace vantoro::subtitles {

inline constexpr int kTeleRows = 25;
inline constexpr int kTeleColumns = 40;

// TPageClass control bits, C4–C14 as received.
inline constexpr uint16_t kPageErase = 0x01;         // C4
inline constexpr uint16_t kPageNewsflash = 0x02;     // C5
inline constexpr uint16_t kPageSubtitle = 0x04;      // C6
inline constexpr uint16_t kPageSuppressHeader = 0x08;  // C7
inline constexpr uint16_t kPageUpdate = 0x10;        // C8
inline constexpr uint16_t kPageInterrupted = 0x20;   // C9
inline constexpr uint16_t kPageInhibitDisplay = 0x40;  // C10
inline constexpr uint16_t kPageSerial = 0x80;        // C11

// TPageClass state bits.
inline constexpr uint8_t kPageNew = 0x01;
inline constexpr uint8_t kPageHasLinks = 0x02;
inline constexpr uint8_t kPageHasConcealed = 0x04;

// One FastText link of packet X/27/0.
struct TFastLink {
  uint16_t subCode = 0x3F7F;
  uint8_t page = 0xFF;  // tens × 16 + units
  uint8_t magazine = 0;  // 1–8
  // magazine × 100 + page in decimal; 0 for "no link" (page 0xFF) and
  // hexadecimal pages.
  int PageNumber() const;
};

// One X/26 enhancement: a G2 character (code ≥ 0x20) or a diacritical mark
// (0–15) over a G0 letter at a cell.
struct TVTLoc {
  uint8_t row = 0;
  uint8_t column = 0;
  uint8_t mode = 0;  // G2 code, or the diacritic
  uint8_t character = 0;
};

// One page (or sub-page) as received.
struct TPageClass {
  uint32_t key = 0;       // magazine << 24 | page << 16 | sub-page code
  uint16_t control = 0;   // kPage* control bits; C12–C14 at 0x100–0x400
  uint8_t state = 0;      // kPageNew, kPageHasLinks, kPageHasConcealed
  uint8_t primarySet = kSetEnglish;
  uint8_t secondarySet = kSetEnglish;
  std::array<TFastLink, 6> links{};
  std::vector<TVTLoc> enhancements;
  std::array<std::array<uint8_t, kTeleColumns>, kTeleRows> text{};  // 7-bit characters
  uint64_t received = 0;  // the store's count at the last storing: the newest sub-page has the highest

  int Magazine() const { return static_cast<int>(key >> 24); }
  uint8_t Page() const { return static_cast<uint8_t>(key >> 16); }
  uint16_t SubCode() const { return static_cast<uint16_t>(key & 0xFFFF); }
  // 100–899 for decimal pages.
  int PageNumber() const;
  bool IsSubtitle() const { return (control & kPageSubtitle) != 0; }
};

// The key of a page number 100–899 (sub-page 0); 0 when out of range.
uint32_t PageKey(int pageNumber, uint16_t subCode = 0);
// The page number 100–899 of a key; 0 for hexadecimal pages.
int PageNumberOfKey(uint32_t key);

class TTeleParser {
 public:
  using PageStored = std::function<void(const TPageClass& page, int64_t pts)>;

  TTeleParser();
  TTeleParser(const TTeleParser&) = delete;
  TTeleParser& operator=(const TTeleParser&) = delete;

  // One 188-byte packet of the teletext PID (the caller filters by PID).
  void PushPacket(std::span<const uint8_t> packet);
  // The payload of one PES packet (data_identifier first) with its PTS
  // (ts::kSampleTimeUnset-like negative values when there is none).
  void PushPESPayload(std::span<const uint8_t> payload, int64_t pts);
  // One teletext line: the 42 bytes after the framing code, in DVB bit order.
  void PushLine(std::span<const uint8_t> line);

  // Every magazine buffer emptied; stored pages stay.
  void Reset();
  // The store emptied.
  void Clear();
  // The pages in progress are stored as they stand (the end of the input).
  void Flush();

  // The page with that key, else the next in key order; exact tells which.
  // When a header arrived since the last call, its clock (columns 20–39)
  // is copied into the page's row 0 first.
  std::optional<TPageClass> GetPage(uint32_t key, bool* exact = nullptr);
  // The neighbours of a key in the store; 0 when there is none.
  uint32_t NextKey(uint32_t key) const;
  uint32_t PreviousKey(uint32_t key) const;
  std::vector<uint32_t> Keys() const;
  size_t PageCount() const;

  // Called on the data thread each time a page is stored, with the PTS of
  // the PES that completed it.
  void SetPageStored(PageStored callback) { pageStored_ = std::move(callback); }
  // The X/28 and M/29 set designations (on by default).
  void SetUseDesignations(bool on) { useDesignations_ = on; }
  void SetRegionMask(uint32_t mask) { regionMask_ = mask; }

 private:
  struct TPageBuffer {
    bool open = false;
    TPageClass page;
    uint8_t nationalOption = 0;
    int pageG0 = -1;        // X/28 designations; -1 none
    int pageSecond = -1;
    int magazineG0 = -1;    // M/29 designations, kept across pages
    int magazineSecond = -1;
    int activeRow = 0;
  };

  void OnHeader(int magazine, const uint8_t* d);
  void OnEnhancement(TPageBuffer& b, const uint8_t* d);
  void OnLinks(TPageBuffer& b, const uint8_t* d);
  void OnDesignation(TPageBuffer& b, int y, const uint8_t* d);
  void Store(TPageBuffer& b);

  std::array<TPageBuffer, 8> buffers_;
  std::array<uint8_t, kTeleColumns> lastHeader_{};
  bool newHeader_ = false;
  int previousMagazine_ = 0;
  uint32_t regionMask_ = kDefaultRegionMask;
  bool useDesignations_ = true;
  int64_t pts_ = -1;
  PageStored pageStored_;

  ts::TPESAssembler pes_;
  ts::TContinuity continuity_;
  std::vector<uint8_t> pesPayload_;
  int64_t pesPTS_ = -1;

  mutable std::mutex mutex_;  // the store and lastHeader_
  std::map<uint32_t, TPageClass> store_;
  uint64_t stored_ = 0;
};

}  // namespace vantoro::subtitles
