/*
 * Chooses a reader for a media file and turns a found service into a tuning record. FileKindOf
 * matches the lower-cased extension against a fixed table. AnalyseMediaFile builds the reader for
 * that kind; the three audio kinds share one reader, told which kind to expect.
 * ServiceToTuningRecord picks one PID per stream class and packs the video and audio codec types
 * into one byte.
 */
#include "ts/MediaFile.h"

#include <array>
#include <string>
#include <string_view>

#include "ts/AudioESReader.h"
#include "ts/PSReader.h"
#include "ts/StreamTypes.h"
#include "ts/TSReader.h"

namespace vantoro::ts {

namespace {

struct TExtensionKind {
  std::string_view extension;
  uint8_t kind;
};

constexpr std::array<TExtensionKind, 13> kExtensions = {{
    {".ts", kFileKindTS},
    {".m2t", kFileKindTS},
    {".trp", kFileKindTS},
    {".tp", kFileKindTS},
    {".m2ts", kFileKindTS},
    {".mts", kFileKindTS},
    {".mpg", kFileKindPS},
    {".m2p", kFileKindPS},
    {".mpeg", kFileKindPS},
    {".mp2", kFileKindMPEGAudio},
    {".mpa", kFileKindMPEGAudio},
    {".ac3", kFileKindAC3},
    {".aac", kFileKindAAC},
}};

}  // namespace

uint8_t FileKindOf(const std::filesystem::path& fileName) {
  const std::string ext = LowerCaseExtension(fileName);
  for (const TExtensionKind& e : kExtensions)
    if (e.extension == ext) return e.kind;
  return kFileKindNone;
}

std::unique_ptr<TMPEG2Reader> AnalyseMediaFile(const std::filesystem::path& fileName, uint8_t fileKind) {
  switch (fileKind) {
    case kFileKindTS:
      return std::make_unique<TTSReader>(fileName);
    case kFileKindPS:
      return std::make_unique<TPSReader>(fileName);
    case kFileKindMPEGAudio:
      return std::make_unique<TAudioESReader>(fileName, kKindMPEGAudio);
    case kFileKindAC3:
      return std::make_unique<TAudioESReader>(fileName, kKindAC3Audio);
    case kFileKindAAC:
      return std::make_unique<TAudioESReader>(fileName, kKindAACAudio);
    default:
      return nullptr;
  }
}

channels::TTuningRecord ServiceToTuningRecord(const TService& service) {
  channels::TTuningRecord r;
  r.SID = service.ServiceID;
  r.PMTPID = service.PMTPID;
  r.PCRPID = service.PCRPID;
  uint8_t videoType = 0;
  uint8_t audioType = 0;
  for (const TElement& e : service.Elements) {
    // Unrecognised video still counts as video, and its type falls to MPEG-2.
    if (e.Kind == kKindVideoUnrecognised || IsVideoKind(e.Kind)) {
      // The first stream of a class fills the slot. A later one replaces it only when selected, so
      // of several selected streams the last wins.
      if (!e.Selected && r.VPID) continue;
      r.VPID = e.PID;
      r.Flags |= channels::kFlagHasVideo;
      videoType = e.Kind == kKindH264Video ? kVideoH264 : e.Kind == kKindHEVCVideo ? kVideoHEVC : kVideoMPEG2;
    } else if (e.Kind == kKindTeletext) {
      if (!e.Selected && r.TelePID) continue;
      r.TelePID = e.PID;
    } else if (IsAudioKind(e.Kind)) {
      if (!e.Selected && r.APID) continue;
      r.APID = e.PID;
      r.Flags |= channels::kFlagHasAudio;
      audioType = CodecInfo(CodecOfElement(e)).audioType;
    }
  }
  // The video type goes in the upper four bits, the audio type in the low bits.
  r.AC3 = static_cast<uint8_t>(videoType << 4 | audioType);
  return r;
}

}  // namespace vantoro::ts
