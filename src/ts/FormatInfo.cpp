/*
 * Turns TFormatInfo records into names, change masks, aspect classes and display strings. Aspect
 * work runs in three steps: RatioTimes100 makes a rounded ratio × 100, ClassifyRatio maps it to a
 * band, and AspectClassOf chooses which ratio to feed it. ClassifyAspect then writes the class's
 * canonical pair back into the record. The audio and video texts are built from FormatName,
 * ChannelText and ThousandthsText.
 */
#include "ts/FormatInfo.h"

#include <array>
#include <numeric>

namespace vantoro::ts {

namespace {

// The table is indexed by format code, so a name's position must match its code's value.
constexpr std::array<const char*, kFormatCodeCount> kFormatNames = {
    "Unknown",           "PAT",          "PMT",          "PCR",
    "Private Data",      "Video",        "Audio",        "DVD Subtitles",
    "DVB Subtitles",     "ISDB Subtitles", "BD Text Subtitles", "BD Presentation Graphics",
    "Videotext",         "MPEG2 Video",  "H.264 Video",  "HEVC Video",
    "VC1 Video",         "MPEG Audio",   "AC3 Audio",    "AAC Audio",
    "DTS Audio",         "MP3 Audio",    "PCM Audio",    "LPCM Audio",
    "AES3 Audio",        "LPCM Audio",   "DTS-HD Audio", "E-AC3 Audio",
    "Dolby TrueHD Audio",
};

// round(num / den × 100) in integers; den > 0.
uint32_t RatioTimes100(uint64_t num, uint64_t den) {
  // Saturates: a huge ratio must not wrap into a named one.
  const uint64_t r = (num * 200 + den) / (den * 2);
  // Adding den before dividing by 2·den rounds half up: 16:9 gives (3200 + 9) / 18 = 178, and 4:3
  // gives 803 / 6 = 133.
  return r > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(r);
}

}  // namespace

const char* FormatName(uint8_t formatCode) {
  return formatCode < kFormatNames.size() ? kFormatNames[formatCode] : kFormatNames[0];
}

// Each differing field group sets one bit, and 0 means nothing changed. A change from 720x576 to
// 1920x1080 together with a new frame rate gives kChangeSize | kChangeFrameRate = 0x05.
uint32_t CompareVideoFormat(const TFormatInfo& before, const TFormatInfo& after) {
  uint32_t bits = 0;
  if (before.FormatCode != after.FormatCode) bits |= kChangeFormat;
  if (before.Width != after.Width || before.Height != after.Height) bits |= kChangeSize;
  if (before.AspectX != after.AspectX || before.AspectY != after.AspectY) bits |= kChangeAspect;
  if (before.FrameRate != after.FrameRate) bits |= kChangeFrameRate;
  return bits;
}

// Only audio fields are compared, so a record differing only in video fields returns 0.
uint32_t CompareAudioFormat(const TFormatInfo& before, const TFormatInfo& after) {
  uint32_t bits = 0;
  if (before.FormatCode != after.FormatCode) bits |= kChangeFormat;
  if (before.SampleRate != after.SampleRate) bits |= kChangeSampleRate;
  if (before.Channels != after.Channels) bits |= kChangeChannels;
  if (before.ByteRate != after.ByteRate) bits |= kChangeByteRate;
  return bits;
}

const char* AspectName(TAspectCode code) {
  switch (code) {
    case TAspectCode::Square: return "1:1";
    case TAspectCode::R4x3: return "4:3";
    case TAspectCode::R14x9: return "14:9";
    case TAspectCode::R16x9: return "16:9";
    case TAspectCode::R221x100: return "2.21:1";
    case TAspectCode::R235x100: return "2.35:1";
    case TAspectCode::Other: break;
  }
  return "";
}

// The bands are inclusive, and ratios in the gaps between them are Other. For example, 1920x1080
// rounds to 178 and reads as 16:9, while 720x576 rounds to 125 and reads as Other.
TAspectCode ClassifyRatio(uint32_t r) {
  if (r >= 130 && r <= 136) return TAspectCode::R4x3;
  if (r >= 152 && r <= 158) return TAspectCode::R14x9;
  if (r >= 173 && r <= 181) return TAspectCode::R16x9;
  if (r >= 218 && r <= 224) return TAspectCode::R221x100;
  if (r >= 232 && r <= 238) return TAspectCode::R235x100;
  return TAspectCode::Other;
}

TAspectCode AspectClassOf(const TFormatInfo& info) {
  uint32_t r;
  // An equal pair such as 1:1 counts as no stated aspect and falls through to the picture size.
  // With neither aspect nor size, the ratio 133 classifies as 4:3.
  if (info.AspectX != 0 && info.AspectY != 0 && info.AspectX != info.AspectY)
    r = RatioTimes100(info.AspectX, info.AspectY);
  else if (info.Width != 0 && info.Height != 0)
    r = RatioTimes100(info.Width, info.Height);
  else
    r = RatioTimes100(4, 3);
  // ClassifyRatio never returns Square, so this function never does either.
  return ClassifyRatio(r);
}

TAspectCode ClassifyAspect(TFormatInfo& info) {
  const TAspectCode code = AspectClassOf(info);
  // Square and Other leave the stored AspectX and AspectY untouched.
  switch (code) {
    case TAspectCode::R4x3: info.AspectX = 4, info.AspectY = 3; break;
    case TAspectCode::R14x9: info.AspectX = 14, info.AspectY = 9; break;
    case TAspectCode::R16x9: info.AspectX = 16, info.AspectY = 9; break;
    case TAspectCode::R221x100: info.AspectX = 221, info.AspectY = 100; break;
    case TAspectCode::R235x100: info.AspectX = 235, info.AspectY = 100; break;
    case TAspectCode::Square:
    case TAspectCode::Other: break;
  }
  return code;
}

std::string ThousandthsText(uint32_t value) {
  std::string text = std::to_string(value / 1000);
  uint32_t fraction = value % 1000;
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    // Padding keeps the leading zeros of the fraction: 1050 gives fraction 50, padded to "050" and
    // trimmed to "05", which yields "1.05" rather than "1.5". The trim loop ends because a nonzero
    // fraction has a nonzero digit.
    digits.insert(0, 3 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    text += '.' + digits;
  }
  return text;
}

std::string ChannelText(const TFormatInfo& info) {
  switch (info.Channels) {
    case 0: return "";
    case 1: return "Mono";
    case 2: {
      std::string text;
      // MPEG mode 1 on two channels is reported as joint stereo, and it takes precedence over
      // Dual.
      const bool mpegAudio = info.FormatCode == kFormatMPEGAudio || info.FormatCode == kFormatMP3Audio;
      if (mpegAudio && info.Mode == 1)
        text = "J. Stereo";
      else if (info.Dual)
        text = "Dual Ch.";
      else
        text = "Stereo";
      if (info.FormatCode == kFormatAC3Audio && info.Surround) text += " Surround";
      return text;
    }
    // For three or more channels, the LFE bit is counted as ".1": 6 channels with LFE give "5.1",
    // and 6 channels without it give "6.0".
    default: {
      const bool lfe = (info.ChannelMask & kSpeakerLFE) != 0;
      return std::to_string(info.Channels - (lfe ? 1 : 0)) + (lfe ? ".1" : ".0");
    }
  }
}

std::string AudioDisplayText(const TFormatInfo& info) {
  std::string text;
  // The "E-" prefix turns FormatName's "AC3 Audio" into "E-AC3 Audio".
  if (info.FormatCode == kFormatAC3Audio && info.SubType > 10) text = "E-";
  if (info.FormatCode == kFormatAACAudio && info.SubType == kAACSubTypeADTS) text = "ADTS ";
  if (info.FormatCode == kFormatAACAudio && info.SubType == kAACSubTypeLATM) text = "LATM ";
  text += FormatName(info.FormatCode);
  // No channels, no channel text: the separating space goes with it.
  const std::string channels = ChannelText(info);
  if (!channels.empty()) text += ' ' + channels;
  // SampleRate is in Hz, so the thousandths text reads as kHz: 44100 becomes "44.1 kHz".
  if (info.SampleRate > 0) text += ", " + ThousandthsText(info.SampleRate) + " kHz";
  if (info.ByteRate > 0) {
    // Computed in 64 bits so that × 8 cannot wrap, and rounded to the nearest kbps: 24000 B/s
    // gives (192000 + 500) / 1000 = 192.
    const uint64_t kbps = (static_cast<uint64_t>(info.ByteRate) * 8 + 500) / 1000;
    text += ", " + std::to_string(kbps) + " kbps";
  }
  return text;
}

std::string VideoDisplayText(const TFormatInfo& info) {
  std::string text;
  const TAspectCode code = AspectClassOf(info);
  if (code != TAspectCode::Other) {
    text = AspectName(code);
  } else {
    // A record without a picture size has no fraction to reduce.
    const uint32_t g = std::gcd(info.Width, info.Height);
    const uint32_t x = g ? info.Width / g : 0;
    const uint32_t y = g ? info.Height / g : 0;
    text = std::to_string(x) + ":" + std::to_string(y);
  }
  text += ", ";
  text += FormatName(info.FormatCode);
  // The size is always appended, so an unknown picture shows "0x0".
  text += ", " + std::to_string(info.Width) + "x" + std::to_string(info.Height);
  if (info.FrameRate > 0) text += ", " + ThousandthsText(info.FrameRate) + " fps";
  return text;
}

}  // namespace vantoro::ts
