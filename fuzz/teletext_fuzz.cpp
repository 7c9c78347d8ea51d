#include <algorithm>
#include <span>

#include "fuzz/FuzzTarget.h"
#include "subtitles/TeleParser.h"
#include "subtitles/TeletextBitmap.h"
#include "subtitles/VTRenderer.h"

// Teletext from the packet to the painted page: the input is cut into
// transport packets of the teletext PID (the first byte chooses whether it
// goes in as packets, as one PES payload or as bare lines), every stored
// page is then rendered to text, and the first few into a small picture.

VANTORO_FUZZ_TARGET(teletext)(const uint8_t* data, size_t size) {
  using namespace vantoro::subtitles;
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 3;
  const std::span<const uint8_t> in(data + 1, size - 1);
  TTeleParser parser;
  parser.SetUseDesignations((data[0] & 0x80) == 0);
  if (mode == 0) {
    for (size_t at = 0; at + 187 <= in.size(); at += 187) {
      uint8_t p[188];
      p[0] = 0x47;
      std::copy(in.begin() + static_cast<std::ptrdiff_t>(at), in.begin() + static_cast<std::ptrdiff_t>(at + 187), p + 1);
      parser.PushPacket(std::span<const uint8_t>(p, 188));
    }
  } else if (mode == 1) {
    parser.PushPESPayload(in, 0);
  } else {
    for (size_t at = 0; at + 42 <= in.size(); at += 42) parser.PushLine(in.subspan(at, 42));
  }
  parser.Flush();
  TVTRenderer renderer;
  renderer.SetSelection({{1, 0, 39}, {24, 5, 2}});
  int drawn = 0;
  for (uint32_t key : parser.Keys()) {
    const auto page = parser.GetPage(key);
    if (!page) __builtin_trap();
    TVTTextPainter text;
    renderer.Render(*page, text, (key & 1) != 0);
    if (text.Lines().size() < 24) __builtin_trap();
    if (drawn++ < 2) {
      TTeletextBitmap bitmap(80, 50);
      renderer.Render(*page, bitmap, false);
      if (bitmap.HotSpots().size() > TTeletextBitmap::kMaxHotSpots) __builtin_trap();
    }
    (void)SubtitleText(*page);
  }
  return 0;
}
