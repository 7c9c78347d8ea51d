#include <string>
#include <vector>

#include "fuzz/FuzzTarget.h"
#include "ts/AudioHeaders.h"
#include "ts/FormatInfo.h"
#include "ts/MpgInfo.h"
#include "ts/VideoHeaders.h"

// Feeds the bytes to every elementary-stream header parser and search of
// UMpgInfoS and UMpgInfo. Input: an option byte (the TFormatInfo option
// bits), then the elementary-stream bytes. The parsers run on a buffer of
// exactly the given size so that any read past the end is caught.
//
// Checked: a search answers -1 or an offset inside the buffer and leaves the
// record as it was when it finds nothing; an accepted video header has a
// picture size; configuration bytes never outgrow the buffer; the display
// texts and the comparison run on whatever a parse left behind.

namespace {

using namespace vantoro::ts;

volatile size_t g_sink;

bool Same(const TFormatInfo& a, const TFormatInfo& b) {
  return a.FormatCode == b.FormatCode && a.Options == b.Options && a.SequenceData == b.SequenceData &&
         a.Width == b.Width && a.Height == b.Height && a.BitRate == b.BitRate && a.AspectX == b.AspectX &&
         a.AspectY == b.AspectY && a.FrameRate == b.FrameRate && a.Interlaced == b.Interlaced &&
         a.Profile == b.Profile && a.Level == b.Level && a.FrameRateExtN == b.FrameRateExtN &&
         a.FrameRateExtD == b.FrameRateExtD && a.ByteRate == b.ByteRate && a.SampleRate == b.SampleRate &&
         a.FrameSize == b.FrameSize && a.Channels == b.Channels && a.ChannelMask == b.ChannelMask &&
         a.Dual == b.Dual && a.SubType == b.SubType && a.Code2 == b.Code2 && a.Mode == b.Mode &&
         a.Surround == b.Surround;
}

void Texts(const TFormatInfo& info, bool video) {
  const std::string text = video ? VideoDisplayText(info) : AudioDisplayText(info);
  g_sink = g_sink + text.size() + static_cast<size_t>(AspectClassOf(info)) + CompareVideoFormat(info, TFormatInfo{}) +
           CompareAudioFormat(info, TFormatInfo{});
}

using TParse = bool (*)(const uint8_t*, size_t, TFormatInfo&);
using TSearch = std::ptrdiff_t (*)(const uint8_t*, size_t, TFormatInfo&);

struct TParser {
  TParse parse;
  TSearch search;
  bool video;
};

constexpr TParser kParsers[] = {
    {ParseMPEG2VideoHeader, FindMPEG2VideoHeader, true},
    {ParseH264SPS, FindH264SPS, true},
    {ParseHEVCSPS, FindHEVCSPS, true},
    {ParseMPEGAudioHeader, FindMPEGAudioHeader, false},
    {ParseAC3Header, FindAC3Header, false},
    {ParseADTSHeader, FindADTSHeader, false},
    {ParseLATMHeader, FindLATMHeader, false},
    {ParseTrueHDHeader, FindTrueHDHeader, false},
    {ParseAES3Header, FindAES3Header, false},
    {ParseDTSHeader, FindDTSHeader, false},
};

void Run(const TParser& p, const uint8_t* data, size_t size, uint8_t options) {
  TFormatInfo parsed;
  parsed.Options = options;
  if (p.parse(data, size, parsed)) {
    if (p.video && (parsed.Width == 0 || parsed.Height == 0)) __builtin_trap();
    if (parsed.SequenceData.size() > size) __builtin_trap();
  }
  Texts(parsed, p.video);

  TFormatInfo found;
  found.Options = options;
  found.Width = 3;  // a record with something in it, to see that a failed search leaves it
  found.SampleRate = 5;
  const TFormatInfo before = found;
  const std::ptrdiff_t at = p.search(data, size, found);
  if (at == kHeaderNotFound) {
    if (!Same(found, before)) __builtin_trap();
  } else {
    if (at < 0 || static_cast<size_t>(at) >= size) __builtin_trap();
    if (found.SequenceData.size() > size - static_cast<size_t>(at)) __builtin_trap();
    if (p.video && (found.Width == 0 || found.Height == 0)) __builtin_trap();
    Texts(found, p.video);
  }
}

}  // namespace

VANTORO_FUZZ_TARGET(es_headers)(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  // A heap copy of exactly the payload, so that AddressSanitizer sees the end.
  const std::vector<uint8_t> bytes(data + 1, data + size);
  const size_t n = bytes.size();
  const uint8_t* b = n ? bytes.data() : nullptr;

  for (const auto& p : kParsers) Run(p, b, n, options);

  TMpgInfo info;
  info.CaptureSequenceData = options & 1;
  g_sink = g_sink + MpgInfoMPEG2Video(b, n, info) + MpgInfoH264Video(b, n, info) + MpgInfoHEVCVideo(b, n, info) +
           MpgInfoMPEGAudio(b, n, info) + MpgInfoAC3Audio(b, n, info) + MpgInfoAACAudio(b, n, info) +
           MpgInfoDTSAudio(b, n, info);
  if (info.SequenceData.size() > n || info.AudioSequenceData.size() > n) __builtin_trap();
  return 0;
}
