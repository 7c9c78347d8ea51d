// The subtitle decoder's timing and the DVB display set against segments
// written here from EN 300 743, and the PMT's subtitle entries.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "subtitles/DVBSubtitles.h"
#include "subtitles/SubDecoder.h"
#include "subtitles/SubInfo.h"
#include "ts/Crc32.h"
#include "ts/PMTSection.h"

namespace {

using namespace vantoro::subtitles;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// A subtitling segment is the sync byte 0x0F, the segment type, a 16-bit page id and a 16-bit data
// length, both most significant byte first, then the data.
Bytes Segment(uint8_t type, uint16_t page, const Bytes& data) {
  Bytes s = {0x0F, type, static_cast<uint8_t>(page >> 8), static_cast<uint8_t>(page),
             static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
  s.insert(s.end(), data.begin(), data.end());
  return s;
}
Bytes PCS(uint16_t page, uint8_t version, uint8_t state, uint8_t timeOut, std::vector<std::array<int, 3>> regions) {
  // Time-out first, then the version in the top four bits, the page state in bits 3–2 and the low
  // two bits set. State 0 is a normal case, 1 an acquisition point and 2 a mode change. Each
  // region entry is its id, a 0xFF byte, then 16-bit x and y.
  Bytes d = {timeOut, static_cast<uint8_t>(version << 4 | state << 2 | 3)};
  for (auto [id, x, y] : regions)
    d.insert(d.end(), {static_cast<uint8_t>(id), 0xFF, static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x),
                       static_cast<uint8_t>(y >> 8), static_cast<uint8_t>(y)});
  return Segment(kPageCompositionSegment, page, d);
}
// A region filled with one code, with object 1 at (0, 0).
Bytes RCS(uint16_t page, uint8_t id, uint8_t version, int w, int h, uint8_t depth, uint8_t fill) {
  // The 0x08 sets the fill flag. After the size come compatibility level 1 with the depth in bits
  // 4–2 (2 is 4-bit), CLUT 0, the 8-bit fill code, then the 4-bit code in the high nibble and the
  // 2-bit code in bits 3–2.
  return Segment(kRegionCompositionSegment, page,
                 {id, static_cast<uint8_t>(version << 4 | 0x08 | 7), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w),
                  static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h), static_cast<uint8_t>(1 << 5 | depth << 2 | 3), 0,
                  fill, static_cast<uint8_t>(fill << 4 | (fill & 3) << 2), 0, 1, 0, 0, 0, 0});
}
// Object 1: one top-field line of 2-bit codes 1,2,3 (single pixels), then
// a map table and the same codes again, bottom field the same.
Bytes ODS2(uint16_t page, const Bytes& map24) {
  // 0x10 starts 2-bit code data: 01 10 11 are single pixels of codes 1, 2 and 3, the 00 that
  // follows plus the zero byte end the string, and 0xF0 ends the line. 0x20 starts a two-byte
  // 2-to-4 map table.
  Bytes block = {0x10, 0b01101100, 0x00 /* end: 00 0 0 00 */, 0xF0};
  if (!map24.empty()) {
    block.push_back(0x20);
    block.insert(block.end(), map24.begin(), map24.end());
    block.insert(block.end(), {0x10, 0b01101100, 0x00, 0xF0});
  }
  // Object id 1, the version and coding byte, then the top field length and a bottom field length
  // of 0, which makes the bottom field repeat the top one. The block must stay under 256 bytes.
  Bytes d = {0, 1, 0x01, 0, static_cast<uint8_t>(block.size()), 0, 0};
  d.insert(d.end(), block.begin(), block.end());
  return Segment(kObjectDataSegment, page, d);
}
Bytes Set(std::initializer_list<Bytes> segments) {
  Bytes p = {0x20, 0x00};
  for (const Bytes& s : segments) p.insert(p.end(), s.begin(), s.end());
  p.push_back(0xFF);
  return p;
}
Bytes PES(const Bytes& payload, int64_t pts) {
  // Private stream 1 (0xBD). A negative pts leaves out the PTS flag and header bytes. The 33-bit
  // PTS is spread over five bytes, with marker bits in the first, third and fifth.
  Bytes pes = {0, 0, 1, 0xBD, 0, 0, 0x80, static_cast<uint8_t>(pts >= 0 ? 0x80 : 0), static_cast<uint8_t>(pts >= 0 ? 5 : 0)};
  if (pts >= 0)
    pes.insert(pes.end(), {static_cast<uint8_t>(0x21 | (pts >> 29 & 0x0E)), static_cast<uint8_t>(pts >> 22),
                           static_cast<uint8_t>(0x01 | (pts >> 14 & 0xFE)), static_cast<uint8_t>(pts >> 7),
                           static_cast<uint8_t>(0x01 | (pts << 1 & 0xFE))});
  pes.insert(pes.end(), payload.begin(), payload.end());
  const size_t length = pes.size() - 6;
  pes[4] = static_cast<uint8_t>(length >> 8);
  pes[5] = static_cast<uint8_t>(length);
  return pes;
}

struct Rig {
  vantoro::core::ManualClock clock;
  TSubDecoder decoder{kSubKindDVB, clock.monotonic()};
  int64_t position = 0;
  Rig() {
    // The decoder asks for the playback PTS through this callback, so tests move playback by
    // setting position.
    decoder.SetPosition([this](int64_t& pts) {
      pts = position;
      return true;
    });
  }
  // Runs the decoder until nothing is due; true when the picture changed.
  bool Run() {
    bool changed = false;
    while (decoder.NextEvent() == 0 && decoder.Tick()) changed = true;
    return changed;
  }
  uint32_t At(int x, int y) const { return decoder.Picture().Pixel(x, y); }
};

TEST(SubDecoder, ShowsEachSetAtItsTimeAndClearsAfterTheTimeOut) {
  struct Case {
    const char* name;
    int64_t pts, position;  // 90 kHz
    int64_t expectedDelayMs;
  };
  constexpr int64_t kWrap = int64_t{1} << 33;
  // At 90 kHz, 45000 ticks are 500 ms. Across the wrap, position 2^33 − 36000 and PTS 9000 are
  // 45000 apart, so the gap is taken modulo 2^33. A set 60 s ahead falls back to kDefaultDelayMs,
  // and a late one is due at once.
  const Case cases[] = {
      {"ahead", 900000 + 45000, 900000, 500},
      {"late a little", 900000, 900000 + 45000, 0},
      {"across the PTS wrap", 9000, kWrap - 36000, 500},
      {"far off", 900000 + 90000 * 60, 900000, TSubDecoder::kDefaultDelayMs},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.position = c.position;
    // An acquisition point with time-out 0 places region 1 at (10, 20): 4×2 pixels at 4-bit depth,
    // filled with code 1.
    rig.decoder.PushPES(PES(Set({PCS(1, 0, 1, 0, {{1, 10, 20}}), RCS(1, 1, 0, 4, 2, 2, 1)}), c.pts));
    EXPECT_EQ(rig.decoder.NextEvent(), c.expectedDelayMs) << c.name;
    rig.clock.advance(std::chrono::milliseconds(c.expectedDelayMs));
    EXPECT_TRUE(rig.Run()) << c.name;
    EXPECT_EQ(rig.At(10, 20), 0xFFFF0000u) << c.name << ": 4-bit default CLUT entry 1 is red";
    // A time-out of 0 means 30 s.
    EXPECT_EQ(rig.decoder.NextEvent(), 30000) << c.name;
    rig.clock.advance(30s);
    EXPECT_TRUE(rig.Run());
    EXPECT_EQ(rig.At(10, 20), 0u) << c.name;
  }
}

TEST(SubDecoder, DropsDVBSubtitlesWithoutATimeAndReassemblesPackets) {
  Rig rig;
  rig.decoder.PushPES(PES(Set({PCS(1, 0, 1, 5, {{1, 0, 0}}), RCS(1, 1, 0, 4, 2, 2, 1)}), -1));
  EXPECT_EQ(rig.decoder.NextEvent(), -1);

  // The same set over transport packets, after a gap that must not count.
  const Bytes pes = PES(Set({PCS(1, 0, 1, 5, {{1, 0, 0}}), RCS(1, 1, 0, 4, 2, 2, 1)}), 0);
  uint8_t cc = 0;
  // Sends n bytes of pes from offset from in one 188-byte packet on PID 0x30, with payload start
  // set when start is true. A shorter payload is padded by an adaptation field of stuffing. skipCC
  // jumps the continuity counter by one, so the packet looks like one was lost. n must not exceed
  // 184.
  const auto packet = [&](size_t from, size_t n, bool start, bool skipCC) {
    uint8_t p[188];
    std::fill(p, p + 188, 0xFF);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>(start ? 0x40 : 0x00);
    p[2] = 0x30;
    if (skipCC) ++cc;
    const size_t stuffing = 184 - n;
    p[3] = static_cast<uint8_t>((stuffing ? 0x30 : 0x10) | (cc++ & 15));
    size_t at = 4;
    if (stuffing) {
      p[4] = static_cast<uint8_t>(stuffing - 1);
      if (stuffing > 1) p[5] = 0;
      at += stuffing;
    }
    std::copy(pes.begin() + static_cast<std::ptrdiff_t>(from), pes.begin() + static_cast<std::ptrdiff_t>(from + n), p + at);
    rig.decoder.PushPacket(std::span<const uint8_t>(p, 188));
  };
  packet(0, 10, true, false);
  packet(10, pes.size() - 10, false, true);  // a lost packet: this PES is dropped
  EXPECT_EQ(rig.decoder.NextEvent(), -1);
  packet(0, 10, true, false);
  packet(10, pes.size() - 10, false, false);
  EXPECT_EQ(rig.decoder.NextEvent(), 0);
  EXPECT_TRUE(rig.Run());
}

TEST(DVBDisplaySet, PageStatesVersionsMapTablesAndPageFilter) {
  Rig rig;
  // Normal case before any acquisition point: nothing shows.
  rig.decoder.PushPES(PES(Set({PCS(1, 0, 0, 5, {{1, 0, 0}}), RCS(1, 1, 0, 3, 2, 2, 1)}), 0));
  rig.Run();
  EXPECT_EQ(rig.At(0, 0), 0u);
  // The acquisition point shows it.
  rig.decoder.PushPES(PES(Set({PCS(1, 1, 1, 5, {{1, 0, 0}}), RCS(1, 1, 0, 3, 2, 2, 1)}), 0));
  rig.Run();
  EXPECT_EQ(rig.At(0, 0), 0xFFFF0000u);
  // The same region version again with another fill keeps the region.
  rig.decoder.PushPES(PES(Set({PCS(1, 2, 0, 5, {{1, 0, 0}}), RCS(1, 1, 0, 3, 2, 2, 2)}), 0));
  rig.Run();
  EXPECT_EQ(rig.At(0, 0), 0xFFFF0000u);
  // A new version takes the new fill (4-bit entry 2 is green).
  rig.decoder.PushPES(PES(Set({PCS(1, 3, 0, 5, {{1, 0, 0}}), RCS(1, 1, 1, 3, 2, 2, 2)}), 0));
  rig.Run();
  EXPECT_EQ(rig.At(0, 0), 0xFF00FF00u);

  // 2-bit pixels in a 4-bit region go through the 2-to-4 map table: first
  // the default {0, 7, 8, 15}, then one sent in the object {1, 2, 3, 4}.
  rig.decoder.PushPES(PES(Set({PCS(1, 4, 2, 5, {{1, 0, 0}}), RCS(1, 1, 2, 3, 4, 2, 0), ODS2(1, {0x12, 0x34})}), 0));
  rig.Run();
  EXPECT_EQ(rig.At(0, 0), 0xFFFFFFFFu) << "code 1 -> 7 (white)";
  EXPECT_EQ(rig.At(1, 0), 0xFF000000u) << "code 2 -> 8 (black)";
  EXPECT_EQ(rig.At(0, 1), 0xFFFFFFFFu) << "bottom field: the same line";
  EXPECT_EQ(rig.At(0, 2), 0xFF00FF00u) << "after the map table code 1 -> 2 (green)";
}

TEST(DVBDisplaySet, TwoPagesOnOnePIDAreFilteredByCompositionPage) {
  for (int page : {1, 2}) {
    Rig rig;
    // The key has the ancillary page in the high 16 bits and the composition page in the low ones,
    // the same layout as the keys SubInfo builds from the PMT.
    rig.decoder.SetPageFilter(int64_t{9} << 16 | page);
    rig.decoder.PushPES(PES(Set({PCS(1, 0, 1, 5, {{1, 0, 0}}), RCS(1, 1, 0, 3, 2, 2, 1),  // red on page 1
                                 PCS(2, 0, 1, 5, {{1, 0, 0}}), RCS(2, 1, 0, 3, 2, 2, 4)}),  // blue on page 2
                            0));
    rig.Run();
    EXPECT_EQ(rig.At(0, 0), page == 1 ? 0xFFFF0000u : 0xFF0000FFu) << page;
  }
}

TEST(SubDecoder, ColourConversionClamps) {
  // A Y of 0, or a last argument of 0, gives fully transparent 0. Grey 235 at 255 keeps 235 in
  // each channel.
  EXPECT_EQ(YCrCbToARGB(0, 128, 128, 255), 0u);
  EXPECT_EQ(YCrCbToARGB(200, 128, 128, 0), 0u);
  EXPECT_EQ(YCrCbToARGB(235, 128, 128, 255), 0xFFEBEBEBu);
  // Y 252, Cr 240: red would be 405; it stays 255 instead of wrapping.
  EXPECT_EQ(YCrCbToARGB(252, 240, 128, 255) >> 16 & 0xFF, 255u);
}

TEST(SubInfo, ListsDVBAndTeletextSubtitlesOfThePMT) {
  // program 7, PCR 0x100; PID 0x200 DVB subtitles deu + eng, PID 0x201
  // teletext with an index page (type 1) and subtitle pages 888 and 150.
  Bytes body = {0x00, 0x07, 0xC1, 0x00, 0x00, 0xE1, 0x00, 0xF0, 0x00};
  // Subtitling descriptor 0x59, eight bytes per entry: language, subtitling type (0x20 is for the
  // hard of hearing), composition page and ancillary page.
  const Bytes dvb = {0x59, 16, 'd', 'e', 'u', 0x10, 0, 1, 0, 9, 'e', 'n', 'g', 0x20, 0, 2, 0, 9};
  // Teletext descriptor 0x56, five bytes per entry: language, the type in the top five bits with
  // the magazine below, then the page in BCD. 0x10 0x88 is magazine 0, shown as 888. 0x29 0x50 is
  // type 5, page 150.
  const Bytes txt = {0x56, 15, 'i', 't', 'a', 0x09, 0x00, 'i', 't', 'a', 0x10, 0x88, 'd', 'e', 'u', 0x29, 0x50};
  body.insert(body.end(), {0x06, 0xE2, 0x00, 0xF0, static_cast<uint8_t>(dvb.size())});
  body.insert(body.end(), dvb.begin(), dvb.end());
  body.insert(body.end(), {0x06, 0xE2, 0x01, 0xF0, static_cast<uint8_t>(txt.size())});
  body.insert(body.end(), txt.begin(), txt.end());
  Bytes section = {0x02, 0xB0, 0};
  section.insert(section.end(), body.begin(), body.end());
  // The section length counts from after its own field up to and including the CRC, hence size + 4
  // − 3.
  section[2] = static_cast<uint8_t>(section.size() + 4 - 3);
  const uint32_t crc = vantoro::ts::CRC32(section);
  for (int s = 24; s >= 0; s -= 8) section.push_back(static_cast<uint8_t>(crc >> s));
  uint8_t packet[188];
  std::fill(packet, packet + 188, 0xFF);
  const uint8_t head[] = {0x47, 0x40, 0x64, 0x10, 0x00};
  std::copy(head, head + 5, packet);
  std::copy(section.begin(), section.end(), packet + 5);

  TSubInfo info(0x64, 7);
  EXPECT_TRUE(info.PushPacket(std::span<const uint8_t>(packet, 188)));
  const auto entries = info.Entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].Label(), "deu (DVB)");
  EXPECT_EQ(entries[0].key, (9u << 16) | 1u);
  EXPECT_EQ(entries[1].Label(), "eng (DVB, hearing impaired)");
  EXPECT_EQ(entries[1].key, (9u << 16) | 2u);
  EXPECT_EQ(entries[2].Label(), "ita 888 (teletext)");
  EXPECT_EQ(entries[3].Label(), "deu 150 (teletext, hearing impaired)");
  EXPECT_FALSE(info.PushPacket(std::span<const uint8_t>(packet, 188))) << "same version";
}

}  // namespace
