/*
 * Holds two constant tables and the lookups between them. One has a row per codec naming it in the
 * terms of the analysis, the header parsers, the demultiplexer's PID type bits and the PMT audio
 * types; the other has a row per known stream_type. CodecOfStream resolves a PMT entry:
 * stream_type 0x06 is decided by its ES_info descriptors, and every other type comes from the
 * stream_type table, where rows marked dvbOnly are refused for ATSC programs. The remaining
 * functions map a detected format, type bits, a tuning-record type or an analysed element to a
 * codec or to type bits.
 */
#include "ts/StreamTypes.h"

#include <array>
#include <cstring>

#include "ts/DescriptorLoop.h"
#include "ts/MpgInfo.h"

namespace vantoro::ts {

namespace {

// Rows are in TCodec order because CodecInfo indexes by the enum value, and the order also decides
// which row CodecOfTypeBits finds first; a new codec goes in the same place in both.
constexpr std::array<TCodecInfo, 13> kCodecs = {{
    {TCodec::None, "unknown", "Unknown", kKindUnknown, kFormatUnknown, 0, kNoAudioType},
    {TCodec::MPEG2Video, "mpeg2video", "MPEG-2 video", kKindMPEG2Video, kFormatMPEG2Video, kVideoTypeMPEG2, kNoAudioType},
    {TCodec::H264, "h264", "H.264", kKindH264Video, kFormatH264Video, kVideoTypeH264, kNoAudioType},
    {TCodec::HEVC, "hevc", "HEVC", kKindHEVCVideo, kFormatHEVCVideo, kVideoTypeHEVC, kNoAudioType},
    {TCodec::MPEGAudio, "mp2", "MPEG audio", kKindMPEGAudio, kFormatMPEGAudio, kAudioTypeMPEG, kAudioMPEG},
    {TCodec::AC3, "ac3", "AC-3", kKindAC3Audio, kFormatAC3Audio, kAudioTypeAC3, kAudioAC3},
    {TCodec::EAC3, "eac3", "E-AC-3", kKindAC3Audio, kFormatEAC3Audio, kAudioTypeAC3, kAudioAC3},
    {TCodec::AACADTS, "aac", "AAC", kKindAACAudio, kFormatAACAudio, kAudioTypeAAC, kAudioAAC},
    {TCodec::AACLATM, "aac_latm", "AAC LATM", kKindAACAudio, kFormatAACAudio, kAudioTypeAAC, kAudioAAC},
    {TCodec::DTS, "dts", "DTS", kKindDTSAudio, kFormatDTSAudio, kAudioTypeDTS, kAudioDTS},
    {TCodec::SMPTE302M, "s302m", "SMPTE 302M", kKindPrivate, kFormatAES3Audio, kAudioTypeAES3, kAudioSMPTE302M},
    {TCodec::Teletext, "dvb_teletext", "Teletext", kKindTeletext, kFormatUnknown, 0, kNoAudioType},
    {TCodec::DVBSubtitles, "dvb_subtitle", "DVB subtitles", kKindSubtitles, kFormatDVBSubtitles, 0, kNoAudioType},
}};

// ISO/IEC 13818-1 Table 2-34 and the types ATSC (A/53, A/52) and Blu-ray
// add in the user-private range.
constexpr std::array<TStreamTypeInfo, 17> kStreamTypes = {{
    {0x01, "ISO/IEC 11172-2 video", TCodec::MPEG2Video, false},
    {0x02, "ITU-T H.262 | ISO/IEC 13818-2 video", TCodec::MPEG2Video, false},
    {0x03, "ISO/IEC 11172-3 audio", TCodec::MPEGAudio, false},
    {0x04, "ISO/IEC 13818-3 audio", TCodec::MPEGAudio, false},
    {0x05, "ISO/IEC 13818-1 private sections", TCodec::None, false},
    {0x06, "ISO/IEC 13818-1 PES packets with private data", TCodec::None, false},
    {0x0B, "ISO/IEC 13818-6 DSM-CC U-N messages", TCodec::None, false},
    {0x0F, "ISO/IEC 13818-7 audio with ADTS transport syntax", TCodec::AACADTS, false},
    {0x11, "ISO/IEC 14496-3 audio with the LATM transport syntax", TCodec::AACLATM, false},
    {0x1B, "ITU-T H.264 | ISO/IEC 14496-10 video", TCodec::H264, false},
    {0x24, "ITU-T H.265 | ISO/IEC 23008-2 video", TCodec::HEVC, false},
    {0x27, "ITU-T H.265 | ISO/IEC 23008-2 temporal video subset", TCodec::HEVC, false},
    {0x81, "ATSC A/52 AC-3 audio", TCodec::AC3, false},
    {0x82, "DTS audio", TCodec::DTS, true},
    {0x85, "DTS-HD High Resolution audio", TCodec::DTS, true},
    {0x86, "DTS-HD Master Audio", TCodec::DTS, true},
    {0x87, "ATSC A/52 E-AC-3 audio", TCodec::EAC3, false},
}};

// Descriptor tags that name the content of PES private data.
constexpr uint8_t kRegistrationTag = 0x05;
constexpr uint8_t kVBITeletextTag = 0x46;
constexpr uint8_t kTeletextTag = 0x56;
constexpr uint8_t kSubtitlingTag = 0x59;
constexpr uint8_t kAC3Tag = 0x6A;
constexpr uint8_t kEnhancedAC3Tag = 0x7A;
constexpr uint8_t kDTSTag = 0x7B;
constexpr uint8_t kExtensionTag = 0x7F;
constexpr uint8_t kDTSHDExtensionTag = 0x0E;  // descriptor_tag_extension

// Compares exactly the first four bytes; shorter descriptor data never matches.
bool IsFourCC(std::span<const uint8_t> data, const char* cc) {
  return data.size() >= 4 && std::memcmp(data.data(), cc, 4) == 0;
}

// The first descriptor in ES_info that names a codec decides; descriptors that do not name one are
// passed over.
TCodec CodecOfPrivateData(std::span<const uint8_t> esInfo) {
  TDescriptorLoop loop(esInfo);
  for (TDescriptor d; loop.Next(d);) {
    switch (d.descriptor_tag) {
      case kAC3Tag: return TCodec::AC3;
      case kEnhancedAC3Tag: return TCodec::EAC3;
      case kDTSTag: return TCodec::DTS;
      case kExtensionTag:
        // The extension descriptor's first data byte is its tag extension; only the DTS-HD one
        // counts, and any other extension is passed over.
        if (!d.data.empty() && d.data[0] == kDTSHDExtensionTag) return TCodec::DTS;
        break;
      case kVBITeletextTag:
      case kTeletextTag: return TCodec::Teletext;
      case kSubtitlingTag: return TCodec::DVBSubtitles;
      case kRegistrationTag:
        if (IsFourCC(d.data, "BSSD")) return TCodec::SMPTE302M;
        if (IsFourCC(d.data, "DTS1") || IsFourCC(d.data, "DTS2") || IsFourCC(d.data, "DTS3")) return TCodec::DTS;
        break;
      default: break;
    }
  }
  // Reached on empty ES_info or when no descriptor names a codec.
  return TCodec::None;
}

}  // namespace

const TCodecInfo& CodecInfo(TCodec codec) {
  const auto i = static_cast<size_t>(codec);
  // A value past the table maps to row 0, the None row, instead of reading past the end.
  return i < kCodecs.size() ? kCodecs[i] : kCodecs[0];
}

const TStreamTypeInfo* FindStreamType(uint8_t stream_type) {
  // A linear search over the 17 rows; the first row with the value wins.
  for (const TStreamTypeInfo& t : kStreamTypes)
    if (t.stream_type == stream_type) return &t;
  return nullptr;
}

bool IsATSCProgram(std::span<const uint8_t> programInfo) {
  const auto registration = TDescriptorLoop::Find(programInfo, kRegistrationTag);
  // Without a registration descriptor, or with another identifier, the program counts as not ATSC.
  return registration && IsFourCC(registration->data, "GA94");
}

TCodec CodecOfStream(uint8_t stream_type, std::span<const uint8_t> esInfo, bool atsc) {
  // Private PES data skips the table, whose 0x06 row names no codec.
  if (stream_type == 0x06) return CodecOfPrivateData(esInfo);
  const TStreamTypeInfo* t = FindStreamType(stream_type);
  // E.g. 0x82 gives DTS in a DVB program but None in a GA94 program; a type not in the table gives
  // None.
  if (!t || (t->dvbOnly && atsc)) return TCodec::None;
  return t->codec;
}

TCodec CodecOfFormat(const TFormatInfo& f) {
  switch (f.FormatCode) {
    case kFormatMPEG2Video: return TCodec::MPEG2Video;
    case kFormatH264Video: return TCodec::H264;
    case kFormatHEVCVideo: return TCodec::HEVC;
    case kFormatMPEGAudio:
    case kFormatMP3Audio: return TCodec::MPEGAudio;
    case kFormatAC3Audio: return TCodec::AC3;
    case kFormatEAC3Audio: return TCodec::EAC3;
    // Only the LATM subtype gives AACLATM; every other AAC subtype counts as ADTS.
    case kFormatAACAudio: return f.SubType == kAACSubTypeLATM ? TCodec::AACLATM : TCodec::AACADTS;
    case kFormatDTSAudio:
    case kFormatDTSHDAudio: return TCodec::DTS;
    case kFormatAES3Audio: return TCodec::SMPTE302M;
    default: return TCodec::None;
  }
}

// E.g. typedPID 0x8123 keeps 0x8000: asked for video it gives H264, asked for audio AC3. Bits
// 0x0000 give MPEG2Video or MPEGAudio, because the None row is neither video nor audio.
TCodec CodecOfTypeBits(uint16_t typedPID, bool video) {
  // The first row with the bits: AC-3 before E-AC-3, ADTS before LATM (the
  // detected format tells them apart).
  const uint16_t bits = typedPID & kStreamTypeBits;
  for (const TCodecInfo& c : kCodecs)
    if ((video ? IsVideoCodec(c.codec) : IsAudioCodec(c.codec)) && c.demuxType == bits) return c.codec;
  return TCodec::None;
}

uint16_t AudioTypeBitsOf(uint8_t audioType) {
  // kNoAudioType never matches a row, and any audio type that has no row falls back to the MPEG
  // bits; e.g. kAudioDTS gives 0x2000.
  for (const TCodecInfo& c : kCodecs)
    if (c.audioType == audioType && audioType != kNoAudioType) return c.demuxType;
  return kAudioTypeMPEG;
}

uint16_t VideoTypeBitsOf(uint8_t videoType) {
  // Any type other than H.264 or HEVC, unknown ones included, gives the MPEG-2 bits.
  return videoType == kVideoH264 ? kVideoTypeH264 : videoType == kVideoHEVC ? kVideoTypeHEVC : kVideoTypeMPEG2;
}

TCodec CodecOfElement(const TElement& e) {
  switch (e.Kind) {
    case kKindMPEG2Video: return TCodec::MPEG2Video;
    case kKindH264Video: return TCodec::H264;
    case kKindHEVCVideo: return TCodec::HEVC;
    case kKindMPEGAudio: return TCodec::MPEGAudio;
    case kKindAC3Audio: return e.Format == kFormatEAC3Audio ? TCodec::EAC3 : TCodec::AC3;
    // The channel mode property tells LATM from ADTS for an analysed AAC stream.
    case kKindAACAudio: return e.Props[kPropChannelMode] == kChannelModeLATM ? TCodec::AACLATM : TCodec::AACADTS;
    case kKindDTSAudio: return TCodec::DTS;
    case kKindTeletext: return TCodec::Teletext;
    case kKindSubtitles: return TCodec::DVBSubtitles;
    default: return TCodec::None;
  }
}

}  // namespace vantoro::ts
