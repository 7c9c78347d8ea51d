#include <algorithm>
#include <span>

#include "core/Clock.h"
#include "fuzz/FuzzTarget.h"
#include "subtitles/DVBSubtitles.h"
#include "subtitles/SubDecoder.h"
#include "subtitles/SubInfo.h"

// DVB subtitle segments and the subtitle PES path: the input is split at
// 0xFF 0xFF 0xFF into PES payloads (each given a PTS and pushed whole), and
// also cut into transport packets of the subtitle PID; every due item is
// decoded and painted. The whole input also goes to the PMT subtitle lister.

VANTORO_FUZZ_TARGET(dvb_subtitles)(const uint8_t* data, size_t size) {
  using namespace vantoro::subtitles;
  vantoro::core::ManualClock clock;
  TSubDecoder decoder(kSubKindDVB, clock.monotonic());
  decoder.SetPosition([](int64_t& pts) {
    pts = 0;
    return true;
  });
  if (size > 0 && (data[0] & 1)) decoder.SetPageFilter(int64_t{data[0]} << 16 | 1);
  const std::span<const uint8_t> in(data, size);
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    const bool cut = i == size || (i + 2 < size && data[i] == 0xFF && data[i + 1] == 0xFF && data[i + 2] == 0xFF);
    if (!cut || i < start) continue;
    const auto payload = in.subspan(start, i - start);
    std::vector<uint8_t> pes = {0, 0, 1, 0xBD, 0, 0, 0x80, 0x80, 5, 0x21, 0, 1, 0, 1};
    pes.insert(pes.end(), payload.begin(), payload.end());
    const size_t length = std::min<size_t>(pes.size() - 6, 0xFFFF);
    pes[4] = static_cast<uint8_t>(length >> 8);
    pes[5] = static_cast<uint8_t>(length);
    decoder.PushPES(pes);
    while (decoder.NextEvent() == 0 && decoder.Tick()) {
    }
    start = i + 3;
  }
  for (size_t at = 0; at + 187 <= size; at += 187) {
    uint8_t p[188];
    p[0] = 0x47;
    std::copy(data + at, data + at + 187, p + 1);
    decoder.PushPacket(std::span<const uint8_t>(p, 188));
  }
  clock.advance(std::chrono::seconds(40));
  while (decoder.NextEvent() == 0 && decoder.Tick()) {
  }
  const auto& picture = decoder.Picture();
  if (picture.Width() > kMaxSubtitleWidth || picture.Height() > kMaxSubtitleHeight) __builtin_trap();

  TSubInfo info(static_cast<uint16_t>(size > 1 ? (data[1] & 0x1F) << 8 | (size > 2 ? data[2] : 0) : 0));
  for (size_t at = 0; at + 188 <= size; at += 188) info.PushPacket(in.subspan(at, 188));
  for (const auto& e : info.Entries()) (void)e.Label();
  return 0;
}
