/*
 * Turns the packets of one teletext PID into stored pages. PushPacket reassembles PES packets,
 * PushPESPayload walks their data units, and PushLine decodes each 42-byte line by its magazine
 * and row number. Each of the eight magazines has a buffer that a header row opens and rows 1–24,
 * 26, 27 and 28 fill. The next header of that magazine, or in serial mode of any magazine, hands
 * the buffer to Store, which merges it under the lock into the key-sorted store. Readers get
 * copies through GetPage and the key-walking members.
 */
#include "subtitles/TeleParser.h"

#include <algorithm>

#include "subtitles/TeletextCodes.h"
#include "ts/PacketFields.h"

namespace vantoro::subtitles {

namespace {

// EN 300 472: EBU teletext and teletext subtitle data units, 44 bytes each.
constexpr uint8_t kUnitTeletext = 0x02;
constexpr uint8_t kUnitSubtitle = 0x03;
// 44 bytes: one leading byte, the framing code, then the 42 line bytes.
constexpr uint8_t kUnitLength = 0x2C;
constexpr uint8_t kFramingCode = 0xE4;
constexpr size_t kLineBytes = 42;
// Cap on one PES payload; the bytes of a packet that would pass it are skipped, not truncated.
constexpr size_t kMaxPESPayload = 65536;
// Per-page limit on X/26 enhancements; further ones are ignored.
constexpr size_t kMaxEnhancements = 100;
// Marks a row the current transmission did not carry, so Store keeps the stored row instead of
// overwriting it.
constexpr uint8_t kRowNotReceived = 0xFF;

// A Hamming 8/4 byte in DVB bit order.
int H(uint8_t b) { return Hamming84(ReverseBits(b)); }

// Each byte is bit-reversed before the 24/18 decode; callers treat a negative result as unreadable
// and skip the triplet.
int32_t Triplet(const uint8_t* d) {
  const uint8_t t[3] = {ReverseBits(d[0]), ReverseBits(d[1]), ReverseBits(d[2])};
  return Hamming2418(t);
}

// A byte that fails the parity check becomes a space rather than a wrong character.
uint8_t Character(uint8_t b) {
  const int c = OddParity(ReverseBits(b));
  return c < 0 ? ' ' : static_cast<uint8_t>(c);
}

// Reads a BCD page byte: 0x23 gives 23, while 0x2A gives -1 because a nibble above 9 is
// hexadecimal.
int Decimal(uint8_t page) {
  const int tens = page >> 4, units = page & 0x0F;
  return tens > 9 || units > 9 ? -1 : tens * 10 + units;
}

}  // namespace

// Magazine 1 with page 0x00 gives 100; the default page 0xFF fails Decimal and gives 0.
int TFastLink::PageNumber() const {
  const int d = Decimal(page);
  return d < 0 || magazine < 1 || magazine > 8 ? 0 : magazine * 100 + d;
}

int TPageClass::PageNumber() const { return PageNumberOfKey(key); }

// Packs the digits as BCD: page 888 with sub-code 0 gives magazine 8, page byte 0x88 and key
// 0x08880000.
uint32_t PageKey(int pageNumber, uint16_t subCode) {
  if (pageNumber < 100 || pageNumber > 899) return 0;
  const uint32_t magazine = static_cast<uint32_t>(pageNumber / 100);
  const uint32_t page = static_cast<uint32_t>((pageNumber / 10 % 10) << 4 | pageNumber % 10);
  return magazine << 24 | page << 16 | subCode;
}

// Inverse of PageKey: key 0x01230000 gives 123; a hexadecimal page byte or a magazine outside 1–8
// gives 0.
int PageNumberOfKey(uint32_t key) {
  const int magazine = static_cast<int>(key >> 24);
  const int d = Decimal(static_cast<uint8_t>(key >> 16));
  return d < 0 || magazine < 1 || magazine > 8 ? 0 : magazine * 100 + d;
}

TTeleParser::TTeleParser() { Reset(); }

void TTeleParser::PushPacket(std::span<const uint8_t> packet) {
  if (packet.size() != ts::kTSPacketSize || packet[0] != ts::kTSSyncByte) return;
  const ts::TTSPacket p(packet.data());
  if (!p.HasPayload() || p.transport_error_indicator()) return;
  // A continuity break stops the assembler; bytes already collected are not cleared here and are
  // flushed at the next PES start.
  if (!continuity_.Follows(p)) pes_.Stop();
  const auto flush = [this] {
    if (!pesPayload_.empty()) PushPESPayload(pesPayload_, pesPTS_);
    pesPayload_.clear();
  };
  // A new PES start first flushes what was collected for the previous PES and forgets its PTS.
  if (p.BeginsPES()) {
    flush();
    pes_.Start();
    pesPTS_ = -1;
  }
  // Comparing the header byte count before this push with the payload start tells whether this
  // packet completed the header, so the PTS is read once.
  const size_t headerBefore = pes_.HeaderBytes();
  const auto bytes = pes_.Push(p.Payload());
  if (pes_.InPayload() && headerBefore < pes_.PayloadStart()) {
    const auto& h = pes_.Header();
    // The PTS flag (bit 0x80 of byte 7) and a header-data length of at least 5 mean a PTS starts
    // at byte 9.
    if ((h[7] & 0x80) && h[8] >= 5) pesPTS_ = ts::ReadTimestamp(&h[9]);
  }
  if (pesPayload_.size() + bytes.size() <= kMaxPESPayload) pesPayload_.insert(pesPayload_.end(), bytes.begin(), bytes.end());
  if (pes_.Ended()) {
    flush();
    pes_.Stop();
  }
}

// After the data_identifier byte come data units, each laid out as id, length and that many bytes.
void TTeleParser::PushPESPayload(std::span<const uint8_t> payload, int64_t pts) {
  // data_identifier 0x10–0x1F: EBU data (EN 300 472, 4.3).
  if (payload.empty() || payload[0] < 0x10 || payload[0] > 0x1F) return;
  // Kept for Store, which hands it to the page-stored callback of every page this PES completes.
  pts_ = pts;
  size_t at = 1;
  // A unit needs its id and length bytes; one whose declared length runs past the payload ends the
  // walk.
  while (at + 2 <= payload.size()) {
    const uint8_t id = payload[at];
    const size_t length = payload[at + 1];
    if (at + 2 + length > payload.size()) break;
    const uint8_t* unit = payload.data() + at + 2;
    // Only full-length teletext or subtitle units with the framing code are decoded; the line
    // starts after the leading unit byte and the framing code.
    if ((id == kUnitTeletext || id == kUnitSubtitle) && length == kUnitLength && unit[1] == kFramingCode)
      PushLine(std::span<const uint8_t>(unit + 2, kLineBytes));
    // Every other unit, stuffing included, is stepped over by its own length.
    at += 2 + length;
  }
}

void TTeleParser::PushLine(std::span<const uint8_t> line) {
  if (line.size() < kLineBytes) return;
  // The low three bits of the first address byte are the magazine (0 meaning 8), and its bit 3 is
  // the low bit of the row. Example: a = 9, b = 2 gives magazine 1, row 2 × 2 + 1 = 5.
  const int a = H(line[0]), b = H(line[1]);
  if (a < 0 || b < 0) return;
  const int magazine = (a & 7) == 0 ? 8 : a & 7;
  const int y = b * 2 + (a >> 3);
  const uint8_t* d = line.data() + 2;
  TPageBuffer& buffer = buffers_[static_cast<size_t>(magazine - 1)];
  if (y == 0) {
    OnHeader(magazine, d);
    return;
  }
  if (y == 29) {
    OnDesignation(buffer, y, d);
    return;
  }
  // Rows other than the header and M/29 belong to an open page; without a readable header since
  // the last store they are dropped.
  if (!buffer.open) return;
  if (y >= 1 && y <= 24) {
    // Rows of an inhibit-display page stay marked not received, so Store keeps the stored text.
    if (buffer.page.control & kPageInhibitDisplay) return;
    for (int c = 0; c < kTeleColumns; ++c) buffer.page.text[static_cast<size_t>(y)][static_cast<size_t>(c)] = Character(d[c]);
  } else if (y == 26) {
    OnEnhancement(buffer, d);
  } else if (y == 27) {
    OnLinks(buffer, d);
  } else if (y == 28) {
    OnDesignation(buffer, y, d);
  }
}

// Eight Hamming bytes: page units and tens, the four sub-code digits, then C4–C6 in the spare bits
// of the S2 and S4 bytes and C7–C14 in the low nibbles of the last two bytes.
void TTeleParser::OnHeader(int magazine, const uint8_t* d) {
  int h[8];
  for (int i = 0; i < 8; ++i) {
    h[i] = H(d[i]);
    if (h[i] < 0) return;  // an unreadable header opens nothing and ends nothing
  }
  const bool serial = (h[7] & 0x01) != 0;
  TPageBuffer& buffer = buffers_[static_cast<size_t>(magazine - 1)];
  // In serial mode a header also ends the page of the previous magazine; in either mode it ends
  // this magazine's own page.
  if (serial && previousMagazine_ != 0) Store(buffers_[static_cast<size_t>(previousMagazine_ - 1)]);
  Store(buffer);
  previousMagazine_ = magazine;

  const int units = h[0], tens = h[1];
  const int s1 = h[2], s2 = h[3] & 7, s3 = h[4], s4 = h[5] & 3;
  // The buffer was already stored above, so a header that opens nothing still closes the page
  // before it.
  if (units > 9 || tens > 9 || s1 > 9) return;  // time filling or a hexadecimal page: nothing opens

  TPageClass& page = buffer.page;
  // Only sub-codes whose S3 and S4 digits are zero are kept: s1 = 5, s2 = 1 gives 0x0015; any
  // other sub-code becomes 0, so those sub-pages share one key.
  const uint16_t subCode = s3 == 0 && s4 == 0 ? static_cast<uint16_t>(s2 << 4 | s1) : 0;
  page.key = static_cast<uint32_t>(magazine) << 24 | static_cast<uint32_t>(tens << 4 | units) << 16 | subCode;
  // Bit order matches the kPage* constants: C4 at 0x01 through C11 at 0x80, with C12–C14 above.
  page.control = static_cast<uint16_t>((h[3] >> 3 & 1) | (h[5] >> 2 & 1) << 1 | (h[5] >> 3 & 1) << 2 |
                                       (h[6] & 0x0F) << 3 | (h[7] & 0x0F) << 7);
  page.state = 0;
  page.links = {};
  page.enhancements.clear();
  // C12–C14 arrive as bits 1–3 of the last byte, C14 the least significant.
  buffer.nationalOption = static_cast<uint8_t>((h[7] >> 1 & 1) << 2 | (h[7] >> 2 & 1) << 1 | (h[7] >> 3 & 1));
  buffer.pageG0 = -1;
  buffer.pageSecond = -1;
  buffer.activeRow = 0;
  // Every row starts as not received, so Store merges only the rows this transmission carries.
  for (auto& row : page.text) row.fill(kRowNotReceived);
  auto& row0 = page.text[0];
  if (page.control & kPageSuppressHeader) {
    row0.fill(kRowNotReceived);
  } else {
    // Columns 0–7 hold the Hamming-coded address and control bytes decoded above, so they are
    // shown blank.
    std::fill(row0.begin(), row0.begin() + 8, ' ');
    for (int c = 8; c < kTeleColumns; ++c) row0[static_cast<size_t>(c)] = Character(d[c]);
  }
  buffer.open = true;
}

// Walks the 13 triplets after the designation byte; addresses 40–63 move the active row, addresses
// 0–39 name a column in it.
void TTeleParser::OnEnhancement(TPageBuffer& b, const uint8_t* d) {
  if (H(d[0]) < 0) return;
  int column = 0;
  for (int i = 0; i < 13; ++i) {
    const int32_t t = Triplet(d + 1 + i * 3);
    if (t < 0) continue;
    const int address = t & 0x3F, mode = t >> 6 & 0x1F, data = t >> 11 & 0x7F;
    if (address >= 40) {
      // The termination triplet ends the packet; triplets after it are not read.
      if (mode == 0x1F && address == 63) return;  // termination
      if (mode == 0x07 && address == 63) {
        b.activeRow = 0;
        column = 0;
      } else if (mode == 0x01 || mode == 0x04) {
        // Address 45 selects row 5 and address 40 row 24; mode 0x04 also takes its column from the
        // data bits, mode 0x01 starts at column 0.
        b.activeRow = address == 40 ? 24 : address - 40;
        column = mode == 0x04 ? data : 0;
      }
      continue;
    }
    column = address;
    // Mode 0x0F stores a G2 code in the mode field; modes 0x10–0x1F store the diacritic (low four
    // bits) with the letter in data. Data below 0x20 and cells outside the grid are skipped.
    if ((mode == 0x0F || mode >= 0x10) && data >= 0x20 && b.page.enhancements.size() < kMaxEnhancements &&
        b.activeRow < kTeleRows && column < kTeleColumns) {
      TVTLoc loc;
      loc.row = static_cast<uint8_t>(b.activeRow);
      loc.column = static_cast<uint8_t>(column);
      loc.mode = static_cast<uint8_t>(mode == 0x0F ? data : mode & 0x0F);
      loc.character = static_cast<uint8_t>(mode == 0x0F ? 0 : data);
      b.page.enhancements.push_back(loc);
    }
  }
}

// X/27/0 has the designation code, six links of six nibbles and a link-control byte whose bit 0x08
// must be set.
void TTeleParser::OnLinks(TPageBuffer& b, const uint8_t* d) {
  int n[38];
  for (int i = 0; i < 38; ++i) n[i] = H(d[i]);
  if (n[0] != 0) return;  // only X/27/0 carries the editorial links
  if (n[37] < 0 || !(n[37] & 0x08)) return;
  const int pageMagazine = b.page.Magazine() & 7;
  for (int l = 0; l < 6; ++l) {
    const int* f = n + 1 + l * 6;
    // A link with any unreadable nibble keeps its earlier value, which the header reset to the
    // default.
    if (std::any_of(f, f + 6, [](int v) { return v < 0; })) continue;
    TFastLink& link = b.page.links[static_cast<size_t>(l)];
    link.page = static_cast<uint8_t>(f[1] << 4 | f[0]);
    // Example: nibbles f2 = 3, f3 = 1, f4 = 0, f5 = 0 give sub-code 0x0013.
    link.subCode = static_cast<uint16_t>((f[5] & 3) << 12 | f[4] << 8 | (f[3] & 7) << 4 | f[2]);
    const int relative = (f[3] >> 3 & 1) | (f[5] >> 2 & 1) << 1 | (f[5] >> 3 & 1) << 2;
    // Link magazine bits are relative to the page's own magazine: a page in magazine 8 (low bits
    // 0) with relative value 3 links to magazine 3, and a result of 0 means 8.
    const int m = pageMagazine ^ relative;
    link.magazine = static_cast<uint8_t>(m == 0 ? 8 : m);
  }
  b.page.state |= kPageHasLinks;
}

// X/28 sets this page's designations and M/29 the magazine's, from formats 0 and 4 only; the
// second code is split over the first triplet's top four bits and the second triplet's low three.
void TTeleParser::OnDesignation(TPageBuffer& b, int y, const uint8_t* d) {
  const int code = H(d[0]);
  if (code != 0 && code != 4) return;
  const int32_t t1 = Triplet(d + 1);
  const int32_t t2 = Triplet(d + 4);
  if (t1 < 0 || t2 < 0) return;
  if (y == 28 && (t1 & 0x0F) != 0) return;  // not a basic level-one page
  const int g0 = t1 >> 7 & 0x7F;
  const int second = (t1 >> 14 & 0x0F) | (t2 & 0x07) << 4;
  if (y == 28) {
    // Codes above 87 count as no designation.
    b.pageG0 = g0 <= 87 ? g0 : -1;
    b.pageSecond = second <= 87 ? second : -1;
  } else {
    b.magazineG0 = g0 <= 87 ? g0 : -1;
    b.magazineSecond = second <= 87 ? second : -1;
  }
}

// Only open buffers are stored, and each at most once, because the flag is cleared first; a Flush
// after a header's Store does nothing more.
void TTeleParser::Store(TPageBuffer& b) {
  if (!b.open) return;
  b.open = false;
  TPageClass& in = b.page;
  int primary = 0;
  // The page's X/28 code is tried, else the magazine's M/29 code, else the national option bits
  // filtered by the region mask; a page code SetOfDesignation does not know falls to the national
  // option, not to the magazine's code.
  if (useDesignations_) primary = SetOfDesignation(b.pageG0 >= 0 ? b.pageG0 : b.magazineG0 >= 0 ? b.magazineG0 : -1);
  if (primary == 0) primary = SetOfNationalOption(b.nationalOption, regionMask_);
  int secondary = 0;
  if (useDesignations_)
    secondary = SetOfDesignation(b.pageSecond >= 0 ? b.pageSecond : b.magazineSecond >= 0 ? b.magazineSecond : -1);
  if (secondary == 0) secondary = kSetEnglish;

  TPageClass copy;
  {
    std::lock_guard lock(mutex_);
    // A received header is kept so GetPage can copy its clock columns into whichever page is read
    // next.
    if (in.text[0][0] != kRowNotReceived) {
      lastHeader_ = in.text[0];
      newHeader_ = true;
    }
    auto [it, inserted] = store_.try_emplace(in.key);
    TPageClass& item = it->second;
    // A new entry starts blank, so rows never received show spaces rather than the not-received
    // marker.
    if (inserted)
      for (auto& row : item.text) row.fill(' ');
    item.key = in.key;
    item.links = in.links;
    item.control = in.control;
    item.state = static_cast<uint8_t>(in.state | kPageNew);
    item.primarySet = static_cast<uint8_t>(primary);
    item.secondarySet = static_cast<uint8_t>(secondary);
    // The erase bit clears rows 1–24 before merging, so rows not sent this time vanish instead of
    // keeping old text.
    if (in.control & kPageErase)
      for (int r = 1; r < kTeleRows; ++r) item.text[static_cast<size_t>(r)].fill(' ');
    for (int r = 0; r < kTeleRows; ++r)
      if (in.text[static_cast<size_t>(r)][0] != kRowNotReceived) item.text[static_cast<size_t>(r)] = in.text[static_cast<size_t>(r)];
    item.enhancements = in.enhancements;
    // A running count, so the newest sub-page of a page has the highest value.
    item.received = ++stored_;
    // The copy is taken under the lock and the callback runs after it, so the callback can call
    // GetPage without locking twice.
    if (pageStored_) copy = item;
  }
  if (pageStored_) pageStored_(copy, pts_);
}

// Buffers are emptied without storing, so pages in progress are lost; Flush stores them instead.
void TTeleParser::Reset() {
  for (TPageBuffer& b : buffers_) b = TPageBuffer{};
  previousMagazine_ = 0;
  pes_.Stop();
  continuity_.Reset();
  pesPayload_.clear();
}

void TTeleParser::Clear() {
  std::lock_guard lock(mutex_);
  store_.clear();
}

// The pending PES is decoded with its own PTS, then every open buffer is stored in magazine order
// 1–8.
void TTeleParser::Flush() {
  if (!pesPayload_.empty()) PushPESPayload(pesPayload_, pesPTS_);
  pesPayload_.clear();
  for (TPageBuffer& b : buffers_) Store(b);
}

// lower_bound gives the exact key or the next larger one, so asking for sub-code 0 finds the first
// stored sub-page of that page.
std::optional<TPageClass> TTeleParser::GetPage(uint32_t key, bool* exact) {
  std::lock_guard lock(mutex_);
  auto it = store_.lower_bound(key);
  if (it == store_.end()) return std::nullopt;
  if (exact) *exact = it->first == key;
  if (newHeader_) {
    newHeader_ = false;
    // Writes into the stored page itself and marks it new, once per received header, whichever
    // page is read.
    std::copy(lastHeader_.begin() + 20, lastHeader_.end(), it->second.text[0].begin() + 20);
    it->second.state |= kPageNew;
  }
  return it->second;
}

// upper_bound skips the key itself; stored keys always have a magazine of 1–8, so 0 can mean none.
uint32_t TTeleParser::NextKey(uint32_t key) const {
  std::lock_guard lock(mutex_);
  auto it = store_.upper_bound(key);
  return it == store_.end() ? 0 : it->first;
}

// The largest stored key strictly below the argument.
uint32_t TTeleParser::PreviousKey(uint32_t key) const {
  std::lock_guard lock(mutex_);
  auto it = store_.lower_bound(key);
  return it == store_.begin() ? 0 : std::prev(it)->first;
}

std::vector<uint32_t> TTeleParser::Keys() const {
  std::lock_guard lock(mutex_);
  std::vector<uint32_t> keys;
  keys.reserve(store_.size());
  for (const auto& [key, page] : store_) keys.push_back(key);
  return keys;
}

size_t TTeleParser::PageCount() const {
  std::lock_guard lock(mutex_);
  return store_.size();
}

}  // namespace vantoro::subtitles
