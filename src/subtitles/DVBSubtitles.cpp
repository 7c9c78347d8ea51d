/*
 * Decodes DVB subtitle segments (EN 300 743) from each item's payload into the ARGB picture of
 * owner_. DecodeItem cuts the payload into segments, skips those whose page id fails the owner's
 * filter, and passes the rest to parsers. These update state kept across items: the page
 * composition, regions by id with their pixel-code buffers, CLUTs by id, and the display
 * definition. Object data is drawn straight into the codes of the regions that list it. At an
 * end-of-display-set segment, or an item with lastOfBatch set, Paint maps those codes through the
 * CLUTs onto the picture and sets the clear time.
 */
#include "subtitles/DVBSubtitles.h"

#include <algorithm>

namespace vantoro::subtitles {

namespace {

constexpr uint8_t kDataIdentifier = 0x20;
constexpr uint8_t kSyncByte = 0x0F;
constexpr uint8_t kEndOfPESData = 0xFF;
constexpr int64_t kDefaultTimeOutMs = 30000;

// Packs the components as 0xAARRGGBB, so ARGB(255, 0, 0, 255) is 0xFFFF0000.
uint32_t ARGB(int r, int g, int b, int a) {
  return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

}  // namespace

// Entry 0 of each table is 0, which Paint draws as the owner's background. In the 4-bit table,
// bits 0–2 switch red, green and blue, and bit 3 lowers them to 127, so entry 9 is 0xFF7F0000.
void TCLUTDefinitionSegment::SetDefaults() {
  // EN 300 743, 10: the default CLUTs.
  clut2 = {0, ARGB(255, 255, 255, 255), ARGB(0, 0, 0, 255), ARGB(127, 127, 127, 255)};
  for (int i = 0; i < 16; ++i) {
    const int v = i & 8 ? 127 : 255;
    clut4[static_cast<size_t>(i)] = i == 0 ? 0 : ARGB(i & 1 ? v : 0, i & 2 ? v : 0, i & 4 ? v : 0, 255);
  }
  // Entries 1–7 are the primaries at alpha 63. Above that, bits 0/4, 1/5 and 2/6 add the two steps
  // to red, green and blue, and bits 3 and 7 choose base, steps and alpha. For example, entry 0x11
  // gives opaque red 85 + 170 = 255.
  for (int i = 0; i < 256; ++i) {
    uint32_t c = 0;
    if (i < 8) {
      c = i == 0 ? 0 : ARGB(i & 1 ? 255 : 0, i & 2 ? 255 : 0, i & 4 ? 255 : 0, 63);
    } else {
      const auto part = [i](int lo, int hi, int base, int stepLo, int stepHi) {
        return base + (i & lo ? stepLo : 0) + (i & hi ? stepHi : 0);
      };
      switch (i & 0x88) {
        case 0x00: c = ARGB(part(1, 0x10, 0, 85, 170), part(2, 0x20, 0, 85, 170), part(4, 0x40, 0, 85, 170), 255); break;
        case 0x08: c = ARGB(part(1, 0x10, 0, 85, 170), part(2, 0x20, 0, 85, 170), part(4, 0x40, 0, 85, 170), 127); break;
        case 0x80: c = ARGB(part(1, 0x10, 127, 43, 85), part(2, 0x20, 127, 43, 85), part(4, 0x40, 127, 43, 85), 255); break;
        default: c = ARGB(part(1, 0x10, 0, 43, 85), part(2, 0x20, 0, 43, 85), part(4, 0x40, 0, 43, 85), 255); break;
      }
    }
    clut8[static_cast<size_t>(i)] = c;
  }
}

// Forgets page, regions, CLUTs and display definition. Nothing is painted until a page makes the
// set active again.
void TDVBDisplaySet::Reset() {
  active_ = false;
  havePage_ = false;
  page_ = {};
  regions_.clear();
  cluts_.clear();
  haveDisplay_ = false;
  display_ = {};
}

// Drops what is shown but keeps every decoded segment.
void TDVBDisplaySet::Clear() {
  owner_.ClearDirty();
  shown_.clear();
}

// A negative filter passes every page. Otherwise its low and next 16 bits are two accepted page
// ids, so 0x00020001 passes pages 1 and 2.
bool TDVBDisplaySet::PageMatches(uint16_t page_id) const {
  const int64_t filter = owner_.PageFilter();
  if (filter < 0) return true;
  return page_id == (filter & 0xFFFF) || page_id == ((filter >> 16) & 0xFFFF);
}

bool TDVBDisplaySet::DecodeItem(const TSubItem& item) {
  core::ByteReader r(item.payload);
  // A payload not starting with data_identifier 0x20 returns false without painting.
  if (r.u8() != kDataIdentifier) return false;
  r.skip(1);  // subtitle_stream_id
  bool endOfSet = false;
  // Each segment needs its 6-byte header and its full length in the buffer. A short segment, or
  // any byte other than the sync byte (the 0xFF end marker included), stops the scan.
  while (r.remaining() > 5) {
    const std::span<const uint8_t> head = r.rest();
    if (head[0] != kSyncByte) break;
    const uint8_t segment_type = head[1];
    const uint16_t page_id = static_cast<uint16_t>(head[2] << 8 | head[3]);
    const size_t segment_length = size_t{head[4]} << 8 | head[5];
    if (r.remaining() < segment_length + 6) break;
    r.skip(6);
    core::ByteReader seg = r.sub(segment_length);
    if (!PageMatches(page_id)) continue;
    switch (segment_type) {
      case kPageCompositionSegment: ParsePage(seg); break;
      case kRegionCompositionSegment: ParseRegion(seg); break;
      case kCLUTDefinitionSegment: ParseCLUT(seg); break;
      case kObjectDataSegment: ParseObject(seg); break;
      case kDisplayDefinitionSegment: ParseDisplay(seg); break;
      case kEndOfDisplaySetSegment: endOfSet = true; break;
      default: break;
    }
  }
  // Before an end-of-display-set segment or the batch's last item, segments only update state and
  // the picture is left alone.
  if (!endOfSet && !item.lastOfBatch) return false;
  Paint(item.due);
  return true;
}

// Body layout: a time-out byte, then a byte with the version in the top 4 bits and the page state
// in bits 2–3, then 6-byte entries of region id, a reserved byte, x and y. A repeated version is
// ignored.
void TDVBDisplaySet::ParsePage(core::ByteReader& r) {
  if (r.remaining() < 2) return;
  const uint8_t timeOut = r.u8();
  const uint8_t b = r.u8();
  const uint8_t version = b >> 4;
  const uint8_t state = b >> 2 & 3;
  if (havePage_ && version == page_.version) return;
  TPageCompositionSegment page;
  page.version = version;
  page.page_time_out = timeOut;
  page.page_state = state;
  while (r.remaining() >= 6) {
    TPageRegion region;
    region.region_id = r.u8();
    r.skip(1);
    region.horizontal_address = r.u16be();
    region.vertical_address = r.u16be();
    page.regions.push_back(region);
  }
  page_ = std::move(page);
  havePage_ = true;
  // State 1 (acquisition point) and state 2 (mode change) make the set active. A normal-case page
  // leaves active_ as it was, so after Reset nothing is painted until one of those states arrives.
  if (state == 1) active_ = true;
  if (state == 2) {
    // A mode change starts over: only page and display definitions stay.
    regions_.clear();
    cluts_.clear();
    active_ = true;
  }
}

// Reads the 10-byte header: id, a byte with the version and fill flag, width, height, depth in
// bits 2–4, the CLUT id, and the fill codes for 8, 4 and 2 bits. A repeated version leaves a known
// region untouched.
void TDVBDisplaySet::ParseRegion(core::ByteReader& r) {
  if (r.remaining() < 10) return;
  const uint8_t id = r.u8();
  const uint8_t b = r.u8();
  const uint8_t version = b >> 4;
  auto [it, inserted] = regions_.try_emplace(id);
  TRegionCompositionSegment& region = it->second;
  if (!inserted && region.version == version) return;
  region.version = version;
  region.region_fill_flag = (b & 0x08) != 0;
  const int width = r.u16be(), height = r.u16be();
  const uint8_t c = r.u8();
  region.depth = c >> 2 & 7;
  region.CLUT_id = r.u8();
  region.pixel_code_8 = r.u8();
  const uint8_t codes = r.u8();
  region.pixel_code_4 = codes >> 4;
  region.pixel_code_2 = codes >> 2 & 3;
  // Depths 1, 2 and 3 mean 2-, 4- and 8-bit codes. An invalid region loses its pixels, and
  // DecodeObject and Paint skip it.
  region.valid = region.depth >= 1 && region.depth <= 3 && width > 0 && height > 0 && width <= kMaxSubtitleWidth &&
                 height <= kMaxSubtitleHeight;
  if (!region.valid) {
    region.pixels.clear();
    region.width = region.height = 0;
    return;
  }
  // Only a size change reallocates and zeroes every code. A same-size new version keeps the old
  // codes unless the fill flag rewrites them.
  if (width != region.width || height != region.height) {
    region.width = width;
    region.height = height;
    region.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  }
  if (region.region_fill_flag) {
    const uint8_t code = region.depth == 1 ? region.pixel_code_2 : region.depth == 2 ? region.pixel_code_4 : region.pixel_code_8;
    std::fill(region.pixels.begin(), region.pixels.end(), code);
  }
  region.objects.clear();
  // Each object entry is 6 bytes. Types 1 and 2 carry two more bytes, foreground and background,
  // and an entry cut short there is not added.
  while (r.remaining() >= 6) {
    TRegionObject o;
    o.object_id = r.u16be();
    const uint16_t h = r.u16be();
    o.object_type = static_cast<uint8_t>(h >> 14);
    o.horizontal_position = h & 0x0FFF;
    o.vertical_position = r.u16be() & 0x0FFF;
    if (o.object_type == 1 || o.object_type == 2) {
      if (r.remaining() < 2) break;
      o.foreground = r.u8();
      o.background = r.u8();
    }
    region.objects.push_back(o);
  }
}

// A new version restarts all three tables from the defaults before applying its entries, so
// entries from earlier versions do not carry over.
void TDVBDisplaySet::ParseCLUT(core::ByteReader& r) {
  if (r.remaining() < 2) return;
  const uint8_t id = r.u8();
  const uint8_t version = r.u8() >> 4;
  auto [it, inserted] = cluts_.try_emplace(id);
  TCLUTDefinitionSegment& clut = it->second;
  if (!inserted && clut.version == version) return;
  clut.version = version;
  clut.SetDefaults();
  while (r.remaining() >= 4) {
    const uint8_t entry = r.u8();
    const uint8_t flags = r.u8();
    uint8_t y, cr, cb, t;
    // Flag bit 0 selects full 8-bit Y, Cr, Cb and T. Otherwise the 6, 4, 4 and 2 bits are shifted
    // up, so 0xFFFF gives Y 0xFC, Cr and Cb 0xF0, and T 0xC0.
    if (flags & 0x01) {
      y = r.u8();
      cr = r.u8();
      cb = r.u8();
      t = r.u8();
    } else {
      const uint16_t v = r.u16be();
      y = static_cast<uint8_t>((v >> 10 & 0x3F) << 2);
      cr = static_cast<uint8_t>((v >> 6 & 0x0F) << 4);
      cb = static_cast<uint8_t>((v >> 2 & 0x0F) << 4);
      t = static_cast<uint8_t>((v & 0x03) << 6);
    }
    if (!r.ok()) break;
    // T is transparency, so alpha is 255 − T and T 0 is opaque.
    const uint32_t argb = YCrCbToARGB(y, cr, cb, static_cast<uint8_t>(255 - t));
    // Flags 0x80, 0x40 and 0x20 pick the 2-, 4- and 8-bit tables. Entry ids past a table's size
    // are skipped; any 8-bit id fits.
    if ((flags & 0x80) && entry < 4) clut.clut2[entry] = argb;
    if ((flags & 0x40) && entry < 16) clut.clut4[entry] = argb;
    if (flags & 0x20) clut.clut8[entry] = argb;
  }
}

void TDVBDisplaySet::ParseDisplay(core::ByteReader& r) {
  if (r.remaining() < 5) return;
  const uint8_t b = r.u8();
  const uint8_t version = b >> 4;
  if (haveDisplay_ && version == display_.version) return;
  TDisplayDefinitionSegment d;
  d.version = version;
  d.display_window_flag = (b & 0x08) != 0;
  // The fields hold the last pixel index, so 719 gives a width of 720.
  d.width = r.u16be() + 1;
  d.height = r.u16be() + 1;
  if (d.display_window_flag) {
    d.min_x = r.u16be();
    d.max_x = r.u16be();
    d.min_y = r.u16be();
    d.max_y = r.u16be();
  }
  // An overrun window or an oversized display keeps the previous definition.
  if (!r.ok() || d.width > kMaxSubtitleWidth || d.height > kMaxSubtitleHeight) return;
  display_ = d;
  haveDisplay_ = true;
}

void TDVBDisplaySet::ParseObject(core::ByteReader& r) {
  if (r.remaining() < 3) return;
  const uint16_t id = r.u16be();
  const uint8_t b = r.u8();
  const uint8_t coding = b >> 2 & 3;
  const bool nonModifying = (b & 0x02) != 0;
  if (coding != 0) return;  // character strings are not drawn
  const uint16_t topLength = r.u16be();
  const uint16_t bottomLength = r.u16be();
  const auto top = r.bytes(topLength);
  const auto bottom = r.bytes(bottomLength);
  if (!r.ok()) return;
  // A bottom length of 0 reuses the top field's data for the bottom rows.
  DecodeObject(id, nonModifying, top, bottomLength ? bottom : top);
}

void TDVBDisplaySet::DecodeObject(uint16_t object_id, bool nonModifying, std::span<const uint8_t> top,
                                  std::span<const uint8_t> bottom) {
  // Objects are drawn only into regions that already list them as type 0, so an object that
  // arrives before its region definition draws nothing. The top field starts at the object's row
  // and the bottom field one row below it.
  for (auto& [id, region] : regions_) {
    if (!region.valid) continue;
    for (const TRegionObject& o : region.objects) {
      if (o.object_id != object_id || o.object_type != 0) continue;
      DecodeField(region, o.horizontal_position, o.vertical_position, nonModifying, top);
      DecodeField(region, o.horizontal_position, o.vertical_position + 1, nonModifying, bottom);
    }
  }
}

void TDVBDisplaySet::DecodeField(TRegionCompositionSegment& region, int x0, int y, bool nonModifying,
                                 std::span<const uint8_t> block) {
  // Default 2-to-4, 2-to-8 and 4-to-8 code maps, fresh for each field; data types 0x20–0x22
  // replace them. By default, 4-bit code 5 becomes 0x55 in an 8-bit region.
  std::array<uint8_t, 4> map24 = {0, 7, 8, 15};
  std::array<uint8_t, 4> map28 = {0x00, 0x77, 0x88, 0xFF};
  std::array<uint8_t, 16> map48{};
  for (int i = 0; i < 16; ++i) map48[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 0x11);
  int x = x0;
  // A run clipped to the region on both axes.
  const auto run = [&](int count, uint8_t code, int bits) {
    uint8_t value = code;
    if (bits == 2 && region.depth == 2) value = map24[code & 3];
    if (bits == 2 && region.depth == 3) value = map28[code & 3];
    if (bits == 4 && region.depth == 3) value = map48[code & 15];
    if (bits > 2 && region.depth == 1) value = 0;  // no reduction to 2 bits
    if (bits == 8 && region.depth == 2) value = 0;
    // With the non-modifying flag set, code 1 leaves pixels untouched. x still advances, just as
    // it does for clipped pixels.
    const bool skip = nonModifying && code == 1;
    for (int i = 0; i < count; ++i, ++x)
      if (!skip && x >= 0 && x < region.width && y >= 0 && y < region.height)
        region.pixels[static_cast<size_t>(y) * static_cast<size_t>(region.width) + static_cast<size_t>(x)] = value;
  };
  core::ByteReader r(block);
  while (!r.atEnd()) {
    const uint8_t data_type = r.u8();
    switch (data_type) {
      // 2-bit string: a non-zero code is one pixel. After 00, bit 1 gives 3 bits + 3 pixels of a
      // 2-bit code, and bits 01 give one pixel of 0. Bits 00 lead to a 2-bit switch: 0 ends the
      // string, 1 gives two pixels of 0, 2 gives 4 bits + 12 pixels of a code, and 3 gives 8 bits
      // + 29. So 00 1 010 11 is 5 pixels of code 3.
      case 0x10:
        for (;;) {
          const uint8_t code = static_cast<uint8_t>(r.bits(2));
          if (!r.ok()) break;
          if (code) {
            run(1, code, 2);
          } else if (r.bit()) {
            const int n = static_cast<int>(r.bits(3)) + 3;
            run(n, static_cast<uint8_t>(r.bits(2)), 2);
          } else if (r.bit()) {
            run(1, 0, 2);
          } else {
            const int sw = static_cast<int>(r.bits(2));
            if (sw == 0) break;
            if (sw == 1) run(2, 0, 2);
            if (sw == 2) {
              const int n = static_cast<int>(r.bits(4)) + 12;
              run(n, static_cast<uint8_t>(r.bits(2)), 2);
            }
            if (sw == 3) {
              const int n = static_cast<int>(r.bits(8)) + 29;
              run(n, static_cast<uint8_t>(r.bits(2)), 2);
            }
          }
        }
        r.alignToByte();
        break;
      // 4-bit string: after 0000, bit 0 and then 3 bits n either end the string (n = 0) or give n
      // + 2 pixels of 0. Bits 10 give 2 bits + 4 pixels of a 4-bit code. Bits 11 lead to a 2-bit
      // switch: one or two pixels of 0, or 4 bits + 9 or 8 bits + 25 pixels of a code.
      case 0x11:
        for (;;) {
          const uint8_t code = static_cast<uint8_t>(r.bits(4));
          if (!r.ok()) break;
          if (code) {
            run(1, code, 4);
          } else if (!r.bit()) {
            const int n = static_cast<int>(r.bits(3));
            if (n == 0) break;
            run(n + 2, 0, 4);
          } else if (!r.bit()) {
            const int n = static_cast<int>(r.bits(2)) + 4;
            run(n, static_cast<uint8_t>(r.bits(4)), 4);
          } else {
            const int sw = static_cast<int>(r.bits(2));
            if (sw == 0) run(1, 0, 4);
            if (sw == 1) run(2, 0, 4);
            if (sw == 2) {
              const int n = static_cast<int>(r.bits(4)) + 9;
              run(n, static_cast<uint8_t>(r.bits(4)), 4);
            }
            if (sw == 3) {
              const int n = static_cast<int>(r.bits(8)) + 25;
              run(n, static_cast<uint8_t>(r.bits(4)), 4);
            }
          }
        }
        r.alignToByte();
        break;
      // 8-bit string: after a 0x00 byte, bit 0 and then 7 bits n either end the string (n = 0) or
      // give n pixels of 0. Bit 1 is followed by 7 bits n and an 8-bit code, giving n pixels of
      // that code.
      case 0x12:
        for (;;) {
          const uint8_t code = static_cast<uint8_t>(r.bits(8));
          if (!r.ok()) break;
          if (code) {
            run(1, code, 8);
          } else if (!r.bit()) {
            const int n = static_cast<int>(r.bits(7));
            if (n == 0) break;
            run(n, 0, 8);
          } else {
            const int n = static_cast<int>(r.bits(7));
            run(n, static_cast<uint8_t>(r.bits(8)), 8);
          }
        }
        r.alignToByte();
        break;
      case 0x20:
        for (auto& m : map24) m = static_cast<uint8_t>(r.bits(4));
        break;
      case 0x21:
        for (auto& m : map28) m = r.u8();
        break;
      case 0x22:
        for (auto& m : map48) m = r.u8();
        break;
      // Rows step by 2 because each field holds every other line.
      case 0xF0:
        x = x0;
        y += 2;
        break;
      default:
        return;  // an unknown data type ends the object
    }
    if (!r.ok()) return;
  }
}

// The picture takes the display size, or 720×576 without a display definition. Page regions are
// drawn in page order, so later ones cover earlier ones where they overlap. Each region is clipped
// to the picture, and its codes are mapped through its CLUT, or through the defaults when that
// CLUT id is unknown.
void TDVBDisplaySet::Paint(int64_t due) {
  owner_.ClearDirty();
  shown_.clear();
  const int width = haveDisplay_ ? display_.width : 720;
  const int height = haveDisplay_ ? display_.height : 576;
  owner_.ResizePicture(width, height);
  core::TArgbImage& picture = owner_.Picture();
  const uint32_t background = owner_.Background();
  if (active_ && havePage_) {
    for (const TPageRegion& pr : page_.regions) {
      const auto it = regions_.find(pr.region_id);
      if (it == regions_.end() || !it->second.valid) continue;
      const TRegionCompositionSegment& region = it->second;
      const auto clutIt = cluts_.find(region.CLUT_id);
      TCLUTDefinitionSegment defaults;
      if (clutIt == cluts_.end()) defaults.SetDefaults();
      const TCLUTDefinitionSegment& clut = clutIt == cluts_.end() ? defaults : clutIt->second;
      const core::TRect area = core::TRect{pr.horizontal_address, pr.vertical_address, region.width, region.height}.Intersected(
          {0, 0, picture.Width(), picture.Height()});
      if (area.Empty()) continue;
      for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x) {
          const uint8_t code = region.pixels[static_cast<size_t>(y - pr.vertical_address) * static_cast<size_t>(region.width) +
                                             static_cast<size_t>(x - pr.horizontal_address)];
          uint32_t argb = 0;
          if (region.depth == 1) argb = code < 4 ? clut.clut2[code] : 0;
          else if (region.depth == 2) argb = code < 16 ? clut.clut4[code] : 0;
          else argb = clut.clut8[code];
          // Colour 0 shows the owner's background; this includes 2- and 4-bit codes past the end
          // of their table.
          picture.Pixel(x, y) = argb == 0 ? background : argb;
        }
      owner_.AddDirty(area);
      shown_.push_back(area);
    }
  }
  // page_time_out counts seconds, so 5 sets the clear time 5000 after due. A value of 0, or no
  // page, uses 30000, and an empty picture gets -1.
  const int64_t timeOut = havePage_ && page_.page_time_out ? int64_t{page_.page_time_out} * 1000 : kDefaultTimeOutMs;
  SetClearTime(shown_.empty() ? -1 : due + timeOut);
}

}  // namespace vantoro::subtitles
