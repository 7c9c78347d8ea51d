/*
 * Parses and finds the frame headers of MPEG audio, AC-3 and E-AC-3, AAC in ADTS and LATM, DTS,
 * TrueHD/MLP and AES3 in SMPTE 302M, filling a TFormatInfo with sample rate, channels, speaker
 * mask, frame size and byte rate. Each Parse function checks one header at the given bytes. Each
 * Find function scans for the first offset whose sync matches and whose header parses with the
 * caller's options, and, except for TrueHD and AES3, whose successor one frame further on agrees.
 * The Options of the passed TFormatInfo steer what is accepted, and the copy each candidate starts
 * from carries them into the result.
 */
#include "ts/AudioHeaders.h"

#include <algorithm>
#include <array>

#include "core/ByteReader.h"

namespace vantoro::ts {

namespace {

// --- Tables of the standards --------------------------------------------------

// MPEG audio bit rates in kbit/s by [row][bitrate_index]; index 0 (free
// format) and 15 are not taken. Rows: MPEG-1 Layers I, II, III; MPEG-2/2.5
// Layer I; MPEG-2/2.5 Layers II and III.
constexpr std::array<std::array<uint16_t, 15>, 5> kMPEGAudioBitRates = {{
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
}};
// Sample rates by [version − 1][sampling_frequency]; MPEG-1, MPEG-2, MPEG-2.5.
constexpr std::array<std::array<uint32_t, 3>, 3> kMPEGAudioSampleRates = {{
    {44100, 48000, 32000},
    {22050, 24000, 16000},
    {11025, 12000, 8000},
}};

// AC-3 fscod (and E-AC-3 fscod2 before halving).
constexpr std::array<uint32_t, 3> kAC3SampleRates = {48000, 44100, 32000};
// A/52 Table 5.18: 16-bit words per syncframe by [frmsizecod][fscod].
constexpr std::array<std::array<uint16_t, 3>, 38> kAC3FrameWords = {{
    {64, 69, 96},       {64, 70, 96},       {80, 87, 120},      {80, 88, 120},      {96, 104, 144},
    {96, 105, 144},     {112, 121, 168},    {112, 122, 168},    {128, 139, 192},    {128, 140, 192},
    {160, 174, 240},    {160, 175, 240},    {192, 208, 288},    {192, 209, 288},    {224, 243, 336},
    {224, 244, 336},    {256, 278, 384},    {256, 279, 384},    {320, 348, 480},    {320, 349, 480},
    {384, 417, 576},    {384, 418, 576},    {448, 487, 672},    {448, 488, 672},    {512, 557, 768},
    {512, 558, 768},    {640, 696, 960},    {640, 697, 960},    {768, 835, 1152},   {768, 836, 1152},
    {896, 975, 1344},   {896, 976, 1344},   {1024, 1114, 1536}, {1024, 1115, 1536}, {1152, 1253, 1728},
    {1152, 1254, 1728}, {1280, 1393, 1920}, {1280, 1394, 1920},
}};
// numblkscod 0 to 3 gives 1, 2, 3 or 6 audio blocks per E-AC-3 frame.
constexpr std::array<uint8_t, 4> kEAC3Blocks = {1, 2, 3, 6};
// Channels and speaker masks by acmod (without the LFE).
constexpr std::array<uint8_t, 8> kAC3Channels = {2, 1, 2, 3, 3, 4, 4, 5};
constexpr std::array<uint32_t, 8> kAC3ChannelMasks = {0x3, 0x4, 0x3, 0x7, 0x103, 0x107, 0x33, 0x37};

// AAC sampling_frequency_index 0–12.
constexpr std::array<uint32_t, 13> kAACSampleRates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                      22050, 16000, 12000, 11025, 8000,  7350};
// Channels and speaker masks by channel configuration 0–7.
constexpr std::array<uint8_t, 8> kAACChannels = {2, 1, 2, 3, 4, 5, 6, 8};
constexpr std::array<uint32_t, 8> kAACChannelMasks = {0x3, 0x4, 0x3, 0x7, 0x107, 0x37, 0x3F, 0x63F};

// TrueHD/MLP channel assignment bits: channels and speaker mask of each.
constexpr std::array<uint8_t, 13> kTrueHDChannels = {2, 1, 1, 2, 2, 2, 2, 1, 1, 2, 2, 1, 1};
// ParseTrueHDHeader sums these over the set bits of an assignment: bits 0 and 3 give 2 + 2 = 4
// channels and both masks ORed.
constexpr std::array<uint32_t, 13> kTrueHDChannelMasks = {0x3,   0x4,   0x8,   0x600, 0x5000, 0xC0, 0x30,
                                                          0x100, 0x800, 0,     0x28000, 0x2000, 0};

// AES3 in SMPTE 302M by number_channels.
constexpr std::array<uint32_t, 4> kAES3ChannelMasks = {0x3, 0x33, 0x3F, 0xFF};
// Every AES3 header here is taken at this one rate.
constexpr uint32_t kAES3SampleRate = 48000;

constexpr uint8_t kMPEGAudioModeDualChannel = 2;
constexpr uint8_t kMPEGAudioModeMono = 3;

// (a + b / 2) / b: rounding to the nearest, halves up.
uint64_t RoundDiv(uint64_t a, uint64_t b) { return (a * 2 + b) / (b * 2); }

// A 64-bit rate above the 32-bit range is clamped to the largest value rather than wrapping.
uint32_t To32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

// The search shared by MPEG audio, AC-3 and ADTS: a header counts when its
// successor, one frame further on and parsed with the same options, agrees.
template <typename Matches, typename Parse, typename Agree>
std::ptrdiff_t SearchConfirmed(const uint8_t* data, size_t count, size_t patternLength, size_t successorBytes,
                               const TFormatInfo& start, TFormatInfo& found, Matches matches, Parse parse,
                               Agree agree) {
  // patternLength is what the sync test reads; successorBytes is how many bytes must follow a
  // frame for its successor to be parsed.
  if (data == nullptr || count < patternLength) return kHeaderNotFound;
  for (size_t i = 0; i + patternLength <= count; ++i) {
    if (!matches(data + i)) continue;
    // start is copied before found is written, so callers may pass one object for both.
    TFormatInfo candidate = start;
    if (!parse(data + i, count - i, candidate)) continue;
    const size_t next = i + candidate.FrameSize;
    // The successor does not fit when its header would run past count.
    if (count < successorBytes || next > count - successorBytes) {
      // A lone frame is taken only where a sample begins with it: these
      // syncs are short enough to turn up inside other audio (an ADTS sync
      // in LATM stereo data, an AC-3 sync in an MPEG frame).
      if (!(candidate.Options & kOptionAcceptAtEnd) || i != 0) return kHeaderNotFound;
      found = std::move(candidate);
      return static_cast<std::ptrdiff_t>(i);
    }
    // The successor is parsed from a copy of the candidate, so it uses the same options.
    TFormatInfo successor = candidate;
    if (parse(data + next, count - next, successor) && agree(candidate, successor)) {
      found = std::move(candidate);
      return static_cast<std::ptrdiff_t>(i);
    }
  }
  return kHeaderNotFound;
}

// The sync tests look at two bytes (four for TrueHD); the parsers check the rest.
bool IsMPEGAudioSync(const uint8_t* p) { return p[0] == 0xFF && p[1] >= 0xE0; }
bool IsAC3Sync(const uint8_t* p) { return p[0] == 0x0B && p[1] == 0x77; }
// The second byte needs its top four bits set and both layer bits zero; the ID and
// protection_absent bits may be either.
bool IsADTSSync(const uint8_t* p) { return p[0] == 0xFF && (p[1] & 0xF6) == 0xF0; }
bool IsLOASSync(const uint8_t* p) { return p[0] == 0x56 && p[1] >= 0xE0; }
bool IsTrueHDSync(const uint8_t* p) { return p[0] == 0xF8 && p[1] == 0x72 && p[2] == 0x6F && (p[3] == 0xBA || p[3] == 0xBB); }

// LatmGetValue() of ISO/IEC 14496-3.
uint32_t LatmGetValue(core::ByteReader& r) {
  // Two bits give the value's length, 1 to 4 bytes.
  const unsigned bytesForValue = static_cast<unsigned>(r.bits(2));
  return static_cast<uint32_t>(r.bits(8 * (bytesForValue + 1)));
}

}  // namespace

// --- MPEG audio ----------------------------------------------------------------

bool ParseMPEGAudioHeader(const uint8_t* d, size_t count, TFormatInfo& info) {
  if (d == nullptr || count < kMPEGAudioHeaderSize || d[0] != 0xFF || (d[1] & 0xE0) != 0xE0) return false;
  uint8_t version;
  switch ((d[1] >> 3) & 0x03) {
    case 0: version = 3; break;  // MPEG-2.5
    case 2: version = 2; break;  // MPEG-2
    case 3: version = 1; break;  // MPEG-1
    default: return false;
  }
  // Layer bits 3, 2 and 1 give Layers I, II and III; 0 gives 4, which is reserved and rejected.
  const uint8_t layer = static_cast<uint8_t>(4 - ((d[1] >> 1) & 0x03));
  if (layer == 4) return false;

  bool accepted;
  // Without options only MPEG-1 Layer II is taken; kOptionLayerIII takes only Layer III, and
  // kOptionAllMPEGAudio takes every layer and version.
  if (info.Options & kOptionAllMPEGAudio)
    accepted = true;
  else if (info.Options & kOptionLayerIII)
    accepted = layer == 3;
  else
    accepted = version == 1 && layer == 2;
  if (!accepted) return false;

  const uint8_t bitrate_index = d[2] >> 4;
  const uint8_t sampling_frequency = (d[2] >> 2) & 0x03;
  const bool padding_bit = (d[2] & 0x02) != 0;
  // Free format (index 0), index 15 and the reserved sample rate are rejected.
  if (bitrate_index == 0 || bitrate_index == 15 || sampling_frequency == 3) return false;
  const size_t row = version == 1 ? layer - 1u : (layer == 1 ? 3u : 4u);
  const uint32_t kbps = kMPEGAudioBitRates[row][bitrate_index];
  const uint32_t rate = kMPEGAudioSampleRates[version - 1][sampling_frequency];

  info.SubType = version;
  info.Code2 = layer;
  info.SampleRate = rate;
  // kbit/s × 125 is bytes/s: 192 gives 24000.
  info.ByteRate = kbps * 125;
  info.Mode = d[3] >> 6;
  info.Channels = info.Mode == kMPEGAudioModeMono ? 1 : 2;
  info.ChannelMask = info.Mode == kMPEGAudioModeMono ? kSpeakerFrontCenter : kSpeakerFrontLeft | kSpeakerFrontRight;
  info.Dual = info.Mode == kMPEGAudioModeDualChannel;
  info.Surround = false;
  if (layer == 1) {
    // Layer I counts in 4-byte slots, the padding too.
    info.FrameSize = (12 * kbps * 1000 / rate + (padding_bit ? 1 : 0)) * 4;
  } else {
    // MPEG-2 and 2.5 Layer III frames hold 576 samples, the others 1152; example: MPEG-1 Layer II
    // at 192 kbit/s and 48000 Hz gives 1152 × 24000 / 48000 = 576 bytes, one more with padding.
    const uint32_t samples = layer == 3 && version != 1 ? 576 : 1152;
    info.FrameSize = samples * info.ByteRate / rate + (padding_bit ? 1 : 0);
  }
  info.FormatCode = layer == 3 ? kFormatMP3Audio : kFormatMPEGAudio;
  return true;
}

std::ptrdiff_t FindMPEGAudioHeader(const uint8_t* data, size_t count, TFormatInfo& info) {
  return SearchConfirmed(data, count, 2, kMPEGAudioHeaderSize, info, info, IsMPEGAudioSync, ParseMPEGAudioHeader,
                         [](const TFormatInfo& a, const TFormatInfo& b) {
                           // Byte rates must match except with kOptionLayerIII, where the bit rate
                           // may change from frame to frame.
                           return a.SampleRate == b.SampleRate && a.Channels == b.Channels &&
                                  (a.ByteRate == b.ByteRate || (a.Options & kOptionLayerIII));
                         });
}

// --- AC-3 and E-AC-3 --------------------------------------------------------------

bool ParseAC3Header(const uint8_t* d, size_t count, TFormatInfo& info) {
  if (d == nullptr || count < kAC3HeaderSize || !IsAC3Sync(d)) return false;
  // A bsid up to 8 is read as AC-3, 11 to 16 as E-AC-3; any other is rejected.
  const uint8_t bsid = d[5] >> 3;
  uint32_t frameSize, rate, blocks;
  uint8_t acmod;
  bool lfeon;
  if (bsid <= 8) {
    const uint8_t fscod = d[4] >> 6;
    const uint8_t frmsizecod = d[4] & 0x3F;
    if (fscod == 3 || frmsizecod >= kAC3FrameWords.size()) return false;
    rate = kAC3SampleRates[fscod];
    // The table counts 16-bit words, so × 2 gives bytes: frmsizecod 18 at 48000 Hz is 320 words,
    // 640 bytes.
    frameSize = kAC3FrameWords[frmsizecod][fscod] * 2u;
    const uint8_t bsmod = d[5] & 0x07;
    // acmod, then the mix levels and dsurmod as acmod has them, then lfeon.
    const unsigned bits = static_cast<unsigned>(d[6]) << 8 | d[7];
    unsigned pos = 0;
    // take returns the next n bits of d[6] and d[7], most significant first; at most 8 of the 16
    // bits are used.
    auto take = [&](unsigned n) {
      const unsigned v = bits >> (16 - pos - n) & ((1u << n) - 1);
      pos += n;
      return v;
    };
    acmod = static_cast<uint8_t>(take(3));
    // cmixlev follows for acmod 3, 5 and 7, surmixlev for 4 to 7 and dsurmod only for 2; lfeon
    // comes right after whichever are present.
    if ((acmod & 1) && acmod != 1) take(2);  // cmixlev
    if (acmod & 4) take(2);                  // surmixlev
    uint8_t dsurmod = 0;
    if (acmod == 2) dsurmod = static_cast<uint8_t>(take(2));
    lfeon = take(1) != 0;
    blocks = 6;
    info.Code2 = bsmod;
    info.Surround = dsurmod == 2;
    info.FormatCode = kFormatAC3Audio;
  } else if (bsid >= 11 && bsid <= 16) {
    const uint8_t strmtyp = d[2] >> 6;
    const uint8_t substreamid = (d[2] >> 3) & 0x07;
    const uint32_t frmsiz = static_cast<uint32_t>(d[2] & 0x07) << 8 | d[3];
    // With kOptionStrictAC3, frames of stream types 1 and 3 and substreams other than 0 are
    // rejected.
    if ((info.Options & kOptionStrictAC3) && ((strmtyp & 1) || substreamid != 0)) return false;
    // frmsiz counts 16-bit words less one.
    frameSize = (frmsiz + 1) * 2;
    const uint8_t fscod = d[4] >> 6;
    if (fscod < 3) {
      rate = kAC3SampleRates[fscod];
      blocks = kEAC3Blocks[(d[4] >> 4) & 0x03];  // numblkscod
    } else {
      const uint8_t fscod2 = (d[4] >> 4) & 0x03;
      if (fscod2 == 3) return false;
      // fscod 3 moves the rate to fscod2, halved: 48000 becomes 24000, and such frames have 6
      // blocks.
      rate = kAC3SampleRates[fscod2] / 2;
      blocks = 6;
    }
    acmod = (d[4] >> 1) & 0x07;
    lfeon = (d[4] & 0x01) != 0;
    info.Code2 = 0;
    info.Surround = false;
    info.FormatCode = kFormatEAC3Audio;
  } else {
    return false;
  }
  info.SubType = bsid;
  info.Mode = acmod;
  info.SampleRate = rate;
  info.FrameSize = frameSize;
  // RoundDiv computes (2a + b) / (2b), so 7/2 gives 4 and 5/4 gives 1; the rate is rounded to
  // whole kbit/s before × 125. Example: 640 bytes, 48000 Hz, 6 blocks: 640 × 48000 / 192000 = 160
  // kbit/s, 20000 bytes/s.
  info.ByteRate = To32(RoundDiv(uint64_t{frameSize} * rate, uint64_t{blocks} * 32000) * 125);
  // The LFE adds one channel to the count acmod gives.
  info.Channels = static_cast<uint8_t>(kAC3Channels[acmod] + (lfeon ? 1 : 0));
  info.ChannelMask = kAC3ChannelMasks[acmod] | (lfeon ? kSpeakerLFE : 0);
  info.Dual = acmod == 0;
  return true;
}

std::ptrdiff_t FindAC3Header(const uint8_t* data, size_t count, TFormatInfo& info) {
  // The search runs strict so that a dependent frame or one of a non-zero substream is never taken
  // as the start.
  TFormatInfo strict = info;
  strict.Options |= kOptionStrictAC3;
  const std::ptrdiff_t at =
      SearchConfirmed(data, count, 2, kAC3HeaderSize, strict, info, IsAC3Sync, ParseAC3Header,
                      [](const TFormatInfo& a, const TFormatInfo& b) {
                        return a.SampleRate == b.SampleRate && a.SubType == b.SubType;
                      });
  // info comes back without the strict flag, so later parses with its options take every E-AC-3
  // frame.
  if (at != kHeaderNotFound) info.Options &= static_cast<uint8_t>(~kOptionStrictAC3);
  return at;
}

// --- AAC in ADTS ------------------------------------------------------------------

bool ParseADTSHeader(const uint8_t* d, size_t count, TFormatInfo& info) {
  if (d == nullptr || count < kADTSHeaderSize || !IsADTSSync(d)) return false;
  const uint8_t profile = d[2] >> 6;
  const uint8_t sampling_frequency_index = (d[2] >> 2) & 0x0F;
  // channel_configuration is 3 bits spread over d[2] and d[3]; frame_length is 13 bits over d[3]
  // to d[5] and counts the header.
  const uint8_t channel_configuration = static_cast<uint8_t>((d[2] & 0x01) << 2 | d[3] >> 6);
  const uint32_t frame_length = static_cast<uint32_t>(d[3] & 0x03) << 11 | d[4] << 3 | d[5] >> 5;
  if (sampling_frequency_index >= kAACSampleRates.size()) return false;
  // A frame must be longer than its header.
  if (frame_length <= kADTSHeaderSize) return false;
  info.SampleRate = kAACSampleRates[sampling_frequency_index];
  info.FrameSize = frame_length;
  info.Code2 = profile;
  info.Mode = sampling_frequency_index;
  info.Channels = kAACChannels[channel_configuration];
  info.ChannelMask = kAACChannelMasks[channel_configuration];
  // Configuration 0 is marked Dual and counted as 2 channels by the table.
  info.Dual = channel_configuration == 0;
  info.Surround = false;
  // Example: a 384-byte frame at 48000 Hz gives 384 × 48000 / 1024 = 18000 bytes/s.
  info.ByteRate = To32(RoundDiv(uint64_t{frame_length} * info.SampleRate, 1024));
  info.SubType = kAACSubTypeADTS;
  info.FormatCode = kFormatAACAudio;
  return true;
}

std::ptrdiff_t FindADTSHeader(const uint8_t* data, size_t count, TFormatInfo& info) {
  return SearchConfirmed(data, count, 2, kADTSHeaderSize, info, info, IsADTSSync, ParseADTSHeader,
                         [](const TFormatInfo& a, const TFormatInfo& b) {
                           // Only sample rate and channels must agree, since ADTS frame lengths,
                           // and so byte rates, vary.
                           return a.SampleRate == b.SampleRate && a.Channels == b.Channels;
                         });
}

// --- AAC in LATM/LOAS -------------------------------------------------------------

bool ParseLATMHeader(const uint8_t* d, size_t count, TFormatInfo& info) {
  if (d == nullptr || count < kLATMHeaderSize || !IsLOASSync(d)) return false;
  const uint32_t audioMuxLengthBytes = static_cast<uint32_t>(d[1] & 0x1F) << 8 | d[2];
  // Lengths of 4 or less are rejected.
  if (audioMuxLengthBytes <= 4) return false;
  // The frame adds 3 bytes for the sync and length to the AudioMuxElement's length.
  const uint32_t frameSize = audioMuxLengthBytes + 3;
  info.FrameSize = frameSize;

  // AudioMuxElement(1): the reader stays inside the frame and the buffer.
  core::ByteReader r(d + kLATMHeaderSize, std::min<size_t>(count - kLATMHeaderSize, audioMuxLengthBytes));
  const bool useSameStreamMux = r.bit();
  if (!r.ok()) return false;
  // With useSameStreamMux set there is no configuration here: sample rate, channels and mask stay
  // as in the passed info.
  if (!useSameStreamMux) {
    // StreamMuxConfig()
    const bool audioMuxVersion = r.bit();
    const bool audioMuxVersionA = audioMuxVersion ? r.bit() : false;
    // A set audioMuxVersionA is rejected.
    if (audioMuxVersionA) return false;
    if (audioMuxVersion) LatmGetValue(r);  // taraBufferFullness
    // allStreamsSameTimeFraming 1, numSubFrames 0, numProgram 0, numLayer 0.
    if (r.bits(14) != 0x2000) return false;
    if (audioMuxVersion) LatmGetValue(r);  // ascLen
    // AudioSpecificConfig()
    uint32_t audioObjectType = static_cast<uint32_t>(r.bits(5));
    // Object type 31 escapes to 32 plus six more bits.
    if (audioObjectType == 31) audioObjectType = 32 + static_cast<uint32_t>(r.bits(6));
    const uint8_t samplingFrequencyIndex = static_cast<uint8_t>(r.bits(4));
    uint32_t rate;
    // Index 15 gives an explicit 24-bit rate; 13 and 14 fall back to 48000.
    if (samplingFrequencyIndex == 15)
      rate = static_cast<uint32_t>(r.bits(24));
    else if (samplingFrequencyIndex >= kAACSampleRates.size())
      rate = 48000;
    else
      rate = kAACSampleRates[samplingFrequencyIndex];
    const uint8_t channelConfiguration = static_cast<uint8_t>(r.bits(4));
    // A failed read, a rate of 0 or a channel configuration past 7 rejects the header.
    if (!r.ok() || rate == 0 || channelConfiguration >= kAACChannels.size()) return false;
    info.SampleRate = rate;
    info.Code2 = static_cast<uint8_t>(audioObjectType);
    info.Mode = samplingFrequencyIndex;
    info.Channels = kAACChannels[channelConfiguration];
    info.ChannelMask = kAACChannelMasks[channelConfiguration];
  }
  info.Dual = false;
  info.Surround = false;
  // The byte rate takes 1024 samples per frame, as for ADTS.
  info.ByteRate = To32(RoundDiv(uint64_t{frameSize} * info.SampleRate, 1024));
  info.SubType = kAACSubTypeLATM;
  info.FormatCode = kFormatAACAudio;
  // With kOptionInDepth the whole frame is kept when it lies within the buffer.
  if ((info.Options & kOptionInDepth) && frameSize <= count) info.SequenceData.assign(d, d + frameSize);
  return true;
}

std::ptrdiff_t FindLATMHeader(const uint8_t* data, size_t count, TFormatInfo& info) {
  // Only the successor's sync is tested, so 4 bytes after the frame are enough.
  constexpr size_t kSuccessorBytes = 4;
  if (data == nullptr || count < 2) return kHeaderNotFound;
  for (size_t i = 0; i + 2 <= count; ++i) {
    if (!IsLOASSync(data + i)) continue;
    TFormatInfo candidate = info;
    if (!ParseLATMHeader(data + i, count - i, candidate)) continue;
    // A successful parse has read the useSameStreamMux bit at i + 3.
    const bool useSameStreamMux = (data[i + 3] & 0x80) != 0;
    // Frames without their own configuration are passed over, so a result always has its sample
    // rate and channels from the stream.
    if (useSameStreamMux) continue;
    const size_t next = i + candidate.FrameSize;
    if (count < kSuccessorBytes || next > count - kSuccessorBytes) {
      // At the end, with kOptionAcceptAtEnd, a frame is taken at any offset.
      if (!(candidate.Options & kOptionAcceptAtEnd)) return kHeaderNotFound;
    } else if (!IsLOASSync(data + next)) {
      continue;
    }
    info = std::move(candidate);
    return static_cast<std::ptrdiff_t>(i);
  }
  return kHeaderNotFound;
}

// --- DTS -------------------------------------------------------------------------

namespace {

constexpr std::array<uint32_t, 16> kDTSSampleRates = {0,     8000, 16000, 32000, 0, 0, 11025, 22050,
                                                      44100, 0,    0,     12000, 24000, 48000, 0, 0};
// Channels of amode 0..15 (without the LFE channel).
constexpr std::array<uint8_t, 16> kDTSChannels = {1, 2, 2, 2, 2, 3, 3, 4, 4, 5, 6, 6, 6, 7, 8, 8};
// Speakers of amode 0..9; the rarer layouts above are left unnamed.
constexpr uint32_t kL = kSpeakerFrontLeft, kR = kSpeakerFrontRight, kC = kSpeakerFrontCenter;
constexpr std::array<uint32_t, 10> kDTSSpeakers = {
    kC, kL | kR, kL | kR, kL | kR, kL | kR, kC | kL | kR, kL | kR | kSpeakerBackCenter,
    kC | kL | kR | kSpeakerBackCenter, kL | kR | kSpeakerSideLeft | kSpeakerSideRight,
    kC | kL | kR | kSpeakerSideLeft | kSpeakerSideRight};
constexpr uint32_t kDTSMinFrameSize = 96;
constexpr uint32_t kDTSMinBlocks = 6;

bool IsDTSSync(const uint8_t* p) { return p[0] == 0x7F && p[1] == 0xFE && p[2] == 0x80 && p[3] == 0x01; }
bool IsDTSHDSync(const uint8_t* p) { return p[0] == 0x64 && p[1] == 0x58 && p[2] == 0x20 && p[3] == 0x25; }

}  // namespace

bool ParseDTSHeader(const uint8_t* d, size_t count, TFormatInfo& info) {
  if (d == nullptr || count < kDTSHeaderSize || !IsDTSSync(d)) return false;
  core::ByteReader r(d + 4, kDTSHeaderSize - 4);
  r.bits(1);  // frame_type
  r.bits(5);  // deficit sample count
  r.bits(1);  // crc_present
  // Block count and frame size are stored less one; the blocks are of 32 samples.
  const uint32_t blocks = static_cast<uint32_t>(r.bits(7)) + 1;
  const uint32_t frameSize = static_cast<uint32_t>(r.bits(14)) + 1;
  const uint8_t amode = static_cast<uint8_t>(r.bits(6));
  const uint8_t sfreq = static_cast<uint8_t>(r.bits(4));
  r.bits(5);   // rate
  r.bits(4);   // dynamic range, time stamp, auxiliary data, HDCD flags
  r.bits(3);   // extension audio type
  r.bits(2);   // extension audio present, sync word insertion
  const uint8_t lfe = static_cast<uint8_t>(r.bits(2));
  // Fewer than 6 blocks, frames under 96 bytes, amode of 16 or more, a sample-rate code whose
  // table entry is 0 and an LFE code of 3 are rejected.
  if (!r.ok() || blocks < kDTSMinBlocks || frameSize < kDTSMinFrameSize || amode >= kDTSChannels.size() ||
      kDTSSampleRates[sfreq] == 0 || lfe == 3)
    return false;
  info.FormatCode = kFormatDTSAudio;
  info.SubType = 0;
  info.SampleRate = kDTSSampleRates[sfreq];
  info.FrameSize = frameSize;
  info.Channels = static_cast<uint8_t>(kDTSChannels[amode] + (lfe != 0 ? 1 : 0));
  // Only amode 0 to 9 has a speaker mask; others get 0.
  info.ChannelMask = amode < kDTSSpeakers.size() ? kDTSSpeakers[amode] | (lfe != 0 ? kSpeakerLFE : 0) : 0;
  info.Dual = amode == 1;
  info.Surround = false;
  info.Mode = amode;
  // Example: 2013-byte frames of 16 blocks at 48000 Hz give 2013 × 48000 / 512, rounded to 188719
  // bytes/s.
  info.ByteRate = To32(RoundDiv(uint64_t{frameSize} * info.SampleRate, uint64_t{blocks} * 32));
  return true;
}

std::ptrdiff_t FindDTSHeader(const uint8_t* data, size_t count, TFormatInfo& info) {
  constexpr size_t kSyncBytes = 4;
  if (data == nullptr || count < kSyncBytes) return kHeaderNotFound;
  for (size_t i = 0; i + kSyncBytes <= count; ++i) {
    if (!IsDTSSync(data + i)) continue;
    TFormatInfo candidate = info;
    if (!ParseDTSHeader(data + i, count - i, candidate)) continue;
    const size_t next = i + candidate.FrameSize;
    // count is at least 4 here, so count − 4 cannot wrap; a frame whose successor sync would not
    // fit is taken only at offset 0 with kOptionAcceptAtEnd.
    if (next > count - kSyncBytes) {
      if (!(candidate.Options & kOptionAcceptAtEnd) || i != 0) return kHeaderNotFound;
    } else if (!IsDTSHDSync(data + next)) {
      TFormatInfo successor = candidate;
      if (!ParseDTSHeader(data + next, count - next, successor) || successor.SampleRate != candidate.SampleRate)
        continue;
    }
    info = std::move(candidate);
    return static_cast<std::ptrdiff_t>(i);
  }
  return kHeaderNotFound;
}

// --- Dolby TrueHD and MLP -----------------------------------------------------------

bool ParseTrueHDHeader(const uint8_t* d, size_t count, TFormatInfo& info) {
  if (d == nullptr || count < kTrueHDMajorSyncSize || !IsTrueHDSync(d)) return false;
  // Byte 3 of the sync tells TrueHD (0xBA) from MLP (0xBB).
  const bool trueHD = d[3] == 0xBA;
  core::ByteReader r(d + 4, kTrueHDMajorSyncSize - 4);
  uint32_t ratebits, assignment;
  if (trueHD) {
    ratebits = static_cast<uint32_t>(r.bits(4));  // audio_sampling_frequency
    r.bits(4);                                    // multichannel types, reserved
    r.bits(4);                                    // 2- and 6-channel presentation modifiers
    const auto assignment6 = static_cast<uint32_t>(r.bits(5));
    r.bits(2);  // 8-channel presentation modifier
    const auto assignment8 = static_cast<uint32_t>(r.bits(13));
    // TrueHD uses the 8-channel assignment when it is not 0, else the 6-channel one.
    assignment = assignment8 != 0 ? assignment8 : assignment6;
  } else {
    r.bits(8);  // quantisation word lengths of both channel groups
    ratebits = static_cast<uint32_t>(r.bits(4));
    r.bits(4);   // rate of channel group 2
    r.bits(11);  // reserved
    assignment = static_cast<uint32_t>(r.bits(5));
  }
  // A ratebits of 15 is rejected; in MLP the field follows the word lengths.
  if (ratebits == 15) return false;
  r.bits(48);  // signature, flags, reserved
  r.bit();     // variable_rate
  const auto peak_data_rate = static_cast<uint32_t>(r.bits(15));

  // Bit 3 picks the 44100 or 48000 family and the low three bits double it: 0 gives 48000, 1 gives
  // 96000, 9 gives 88200.
  info.SampleRate = (ratebits & 8 ? 44100u : 48000u) << (ratebits & 7);
  uint32_t channels = 0, mask = 0;
  for (unsigned bit = 0; bit < kTrueHDChannels.size(); ++bit) {
    if (assignment & (1u << bit)) {
      channels += kTrueHDChannels[bit];
      mask |= kTrueHDChannelMasks[bit];
    }
  }
  info.Channels = static_cast<uint8_t>(channels);
  info.ChannelMask = mask;
  // peak_data_rate × rate / 128, rounded: 2560 at 48000 Hz gives 960000 bytes/s.
  info.ByteRate = To32((uint64_t{peak_data_rate} * info.SampleRate + 64) / 128);
  // FrameSize stays 0: no frame length is read from the major sync.
  info.FrameSize = 0;
  info.Dual = false;
  info.Surround = false;
  info.FormatCode = kFormatTrueHDAudio;
  return true;
}

std::ptrdiff_t FindTrueHDHeader(const uint8_t* data, size_t count, TFormatInfo& info) {
  if (data == nullptr || count < 4) return kHeaderNotFound;
  for (size_t i = 0; i + 4 <= count; ++i) {
    if (!IsTrueHDSync(data + i)) continue;
    TFormatInfo candidate = info;
    // No successor is checked: the first sync that parses is taken.
    if (ParseTrueHDHeader(data + i, count - i, candidate)) {
      info = std::move(candidate);
      return static_cast<std::ptrdiff_t>(i);
    }
  }
  return kHeaderNotFound;
}

// --- AES3 in SMPTE 302M ---------------------------------------------------------------

bool ParseAES3Header(const uint8_t* d, size_t count, TFormatInfo& info) {
  // The header has no sync word, so any bytes with valid field values parse.
  if (d == nullptr || count < kAES3HeaderSize) return false;
  const uint32_t audio_packet_size = static_cast<uint32_t>(d[0]) << 8 | d[1];
  const uint8_t number_channels = d[2] >> 6;
  const uint8_t bits_per_sample = (d[3] >> 4) & 0x03;
  const uint8_t alignment_bits = d[3] & 0x0F;
  // Nonzero alignment bits, a bits_per_sample of 3 and an empty packet are rejected.
  if (alignment_bits != 0 || bits_per_sample == 3 || audio_packet_size == 0) return false;
  const uint32_t bits = 16 + 4u * bits_per_sample;
  // number_channels 0 to 3 gives 2, 4, 6 or 8 channels; bits_per_sample 0 to 2 gives 16, 20 or 24
  // bits.
  info.Channels = static_cast<uint8_t>(2 + 2 * number_channels);
  info.ChannelMask = kAES3ChannelMasks[number_channels];
  info.SubType = static_cast<uint8_t>(bits);
  info.SampleRate = kAES3SampleRate;
  // Each sample takes 4 bits beyond its size: 24-bit stereo gives 28 × 2 × 6000 = 336000 bytes/s.
  info.ByteRate = (bits + 4) * info.Channels * (kAES3SampleRate / 8);
  info.FrameSize = audio_packet_size + kAES3HeaderSize;
  info.Dual = false;
  info.Surround = false;
  info.FormatCode = kFormatAES3Audio;
  return true;
}

std::ptrdiff_t FindAES3Header(const uint8_t* data, size_t count, TFormatInfo& info) {
  TFormatInfo candidate = info;
  // The header is only looked for at the start of the bytes, so a found one is at offset 0.
  if (!ParseAES3Header(data, count, candidate)) return kHeaderNotFound;
  // Where the F (frame start, first channel) and C (channel status) bits lie
  // in a sample group, by sample size.
  size_t byte;
  uint8_t F, C;
  switch (candidate.SubType) {
    case 16: byte = 2, F = 0x10, C = 0x20; break;
    case 20: byte = 2, F = 0x01, C = 0x02; break;
    default: byte = 3, F = 0x10, C = 0x20; break;
  }
  // A group holds one sample of each channel: 24-bit stereo gives 7 bytes, 16-bit stereo 5.
  const size_t groupSize = (candidate.SubType + 4u) * candidate.Channels / 8;
  // Groups are walked from the end of the header until one has F set; the group after it must
  // exist and have C clear, or nothing is found.
  for (size_t g = kAES3HeaderSize; g + groupSize <= count; g += groupSize) {
    if (!(data[g + byte] & F)) continue;
    const size_t next = g + groupSize;
    if (next + groupSize > count || (data[next + byte] & C)) return kHeaderNotFound;
    info = std::move(candidate);
    return 0;
  }
  return kHeaderNotFound;
}

}  // namespace vantoro::ts
