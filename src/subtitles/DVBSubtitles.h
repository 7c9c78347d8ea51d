#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "core/ByteReader.h"
#include "subtitles/SubDecoder.h"

// DVB subtitles (EN 300 743): the page, region, CLUT, object and display
// definition segments of each due PES, kept between PES packets by their
// version, objects decoded into the regions' pixel buffers, the page's
// regions painted into the decoder's picture through their CLUTs.

namespace vantoro::subtitles {

inline constexpr uint8_t kPageCompositionSegment = 0x10;
inline constexpr uint8_t kRegionCompositionSegment = 0x11;
inline constexpr uint8_t kCLUTDefinitionSegment = 0x12;
inline constexpr uint8_t kObjectDataSegment = 0x13;
inline constexpr uint8_t kDisplayDefinitionSegment = 0x14;
inline constexpr uint8_t kEndOfDisplaySetSegment = 0x80;

// The largest display and region taken (4K); larger ones are refused.
inline constexpr int kMaxSubtitleWidth = 4096;
inline constexpr int kMaxSubtitleHeight = 2160;

struct TPageRegion {
  uint8_t region_id = 0;
  uint16_t horizontal_address = 0;
  uint16_t vertical_address = 0;
};

struct TPageCompositionSegment {
  uint8_t version = 255;
  uint8_t page_time_out = 0;
  uint8_t page_state = 0;
  std::vector<TPageRegion> regions;
};

struct TRegionObject {
  uint16_t object_id = 0;
  uint8_t object_type = 0;
  uint16_t horizontal_position = 0;
  uint16_t vertical_position = 0;
  uint8_t foreground = 0, background = 0;
};

struct TRegionCompositionSegment {
  uint8_t version = 255;
  bool valid = false;
  bool region_fill_flag = false;
  int width = 0, height = 0;
  uint8_t depth = 0;  // 1 = 2-bit, 2 = 4-bit, 3 = 8-bit
  uint8_t CLUT_id = 0;
  uint8_t pixel_code_8 = 0, pixel_code_4 = 0, pixel_code_2 = 0;
  std::vector<TRegionObject> objects;
  std::vector<uint8_t> pixels;  // height rows of width
};

struct TCLUTDefinitionSegment {
  uint8_t version = 255;
  std::array<uint32_t, 4> clut2{};
  std::array<uint32_t, 16> clut4{};
  std::array<uint32_t, 256> clut8{};
  void SetDefaults();
};

struct TDisplayDefinitionSegment {
  uint8_t version = 255;
  bool display_window_flag = false;
  int width = 720, height = 576;
  int min_x = 0, max_x = 0, min_y = 0, max_y = 0;
};

class TDVBDisplaySet final : public TDisplaySet {
 public:
  using TDisplaySet::TDisplaySet;

  void Reset() override;
  void Clear() override;
  bool DecodeItem(const TSubItem& item) override;

  bool Active() const { return active_; }
  const std::map<uint8_t, TRegionCompositionSegment>& Regions() const { return regions_; }
  // The rectangle of each region shown in the last painting.
  const std::vector<core::TRect>& Shown() const { return shown_; }

 private:
  bool PageMatches(uint16_t page_id) const;
  void ParsePage(core::ByteReader& r);
  void ParseRegion(core::ByteReader& r);
  void ParseCLUT(core::ByteReader& r);
  void ParseObject(core::ByteReader& r);
  void ParseDisplay(core::ByteReader& r);
  void DecodeObject(uint16_t object_id, bool nonModifying, std::span<const uint8_t> top, std::span<const uint8_t> bottom);
  void DecodeField(TRegionCompositionSegment& region, int x, int y, bool nonModifying, std::span<const uint8_t> block);
  void Paint(int64_t due);

  bool active_ = false;
  bool havePage_ = false;
  TPageCompositionSegment page_;
  std::map<uint8_t, TRegionCompositionSegment> regions_;
  std::map<uint8_t, TCLUTDefinitionSegment> cluts_;
  bool haveDisplay_ = false;
  TDisplayDefinitionSegment display_;
  std::vector<core::TRect> shown_;
};

}  // namespace vantoro::subtitles
