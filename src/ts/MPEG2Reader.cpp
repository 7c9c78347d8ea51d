/*
 * Reads a file, or any byte source given to UseSource, through one read callback, and works out
 * what each PES stream in it carries. Payload is gathered per stream in a TPESScan until
 * AnalysePES recognises it. The result goes into an element that elementIndex_ finds by key, and
 * an element's kind only rises. After a tail pass, NotePTS has sampled the time stamps of video
 * elements whose header gave no rate, and MeasureFrameRates then sets those rates through
 * FrameRateFromPTS. Small helpers give error texts, a lower-cased extension, a PES header's PTS
 * and an in-memory source.
 */
#include "ts/MPEG2Reader.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ts/MpgInfo.h"
#include "ts/PacketFields.h"

namespace vantoro::ts {

namespace {
// Time stamps kept per video stream for its rate, and the longest frame
// (10 frames per second) that counts as a step between two.
constexpr size_t kRateSamples = 256;
constexpr int64_t kMaxFrameTicks = 9000;
}  // namespace

const char* ReaderErrorText(uint8_t code) {
  switch (code) {
    case kReaderNoPAT:
      return "Cannot find a PAT in the TS file";
    case kReaderNoPMT:
      return "Cannot find a PMT in the TS file";
    case kReaderNoStreams:
      return "Cannot find valid video/audio streams";
    case kReaderCannotOpen:
      return "The file does not exist or cannot be opened";
    default:
      return "";
  }
}

std::string LowerCaseExtension(const std::filesystem::path& fileName) {
  std::string ext = fileName.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

int64_t PTSFromPESHeader(const uint8_t* h) {
  // The PTS flag is the top bit of h[7], and h[8], the header data length, must reach 5 so that
  // the five PTS bytes from h[9] are present.
  if (!(h[7] & 0x80) || h[8] <= 4) return kPTSUnset;
  return ReadTimestamp(h + 9);
}

TMPEG2Reader::~TMPEG2Reader() = default;

bool TMPEG2Reader::GetService(size_t index, TService& out) const {
  if (index >= services_.size()) return false;
  out = services_[index];
  return true;
}

bool TMPEG2Reader::Open(const std::filesystem::path& fileName) {
  // Opened read-only; a file still being written can be analysed.
  std::shared_ptr<std::FILE> file(std::fopen(fileName.c_str(), "rb"), [](std::FILE* f) {
    if (f) std::fclose(f);
  });
  std::error_code ec;
  const auto size = std::filesystem::file_size(fileName, ec);
  // A file that cannot be opened and a size that cannot be read both give error 4, and no source
  // is installed.
  if (!file || ec) {
    error_ = kReaderCannotOpen;
    return false;
  }
  UseSource(
      [file](uint64_t offset, uint8_t* out, size_t count) -> size_t {
        // Each read seeks first, so reads may come in any order; a failed seek reads nothing.
        if (fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0) return 0;
        return std::fread(out, 1, count, file.get());
      },
      size);
  return true;
}

void TMPEG2Reader::UseSource(ReadFn read, uint64_t size) {
  read_ = std::move(read);
  fileSize_ = size;
}

bool TMPEG2Reader::GatherPES(TPESScan& s, const uint8_t* data, size_t count, bool unitStart, bool discontinuity) {
  // On a discontinuity, what was gathered is still analysed, so a cut PES can identify the stream.
  // If it does not, it is dropped and the assembler reset, so bytes from either side of the gap
  // are never joined.
  if (discontinuity) {
    if (!s.buffer.empty() && AnalysePES(s)) return true;
    s.buffer.clear();
    s.pes.Stop();
    s.bufferPTS = kPTSUnset;
  }
  if (unitStart) {
    // The sub-stream header of a program stream belongs to the PES header.
    s.pes.SetExtraHeader(s.extraSkip);
    s.pes.Start();
  }
  // Taken before Push so that a push crossing from header into payload can be detected. Only then,
  // with an empty buffer, is the PTS copied, which keeps bufferPTS tied to the first buffered PES.
  const bool inPayload = s.pes.InPayload();
  const std::span<const uint8_t> payload = s.pes.Push({data, count});
  if (!s.pes.InPayload()) return false;
  if (!inPayload && s.buffer.empty() && s.pes.HeaderBytes() >= kPESHeaderCopy)
    s.bufferPTS = PTSFromPESHeader(s.pes.Header().data());
  // Bytes beyond the buffer's room are dropped. Example: with 2000 bytes held and 184 arriving, 48
  // are taken, the buffer reaches 2048 and is analysed.
  const size_t take = std::min(payload.size(), kPESBufferSize - s.buffer.size());
  s.buffer.insert(s.buffer.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(take));

  // A whole PES (its length known), or as much as the buffer holds.
  const bool complete = s.pes.Ended() && !s.buffer.empty();
  if (!complete && s.buffer.size() < kPESBufferSize) return false;
  const bool recognised = AnalysePES(s);
  // Only a full buffer is cleared. A short complete PES stays buffered, so the next PES appends to
  // it until 2048 bytes or recognition.
  if (s.buffer.size() >= kPESBufferSize) {
    s.buffer.clear();
    s.bufferPTS = kPTSUnset;
  }
  return recognised;
}

bool TMPEG2Reader::AnalysePES(TPESScan& s) {
  const uint8_t* b = s.buffer.data();
  const size_t n = s.buffer.size();
  const uint8_t* h = s.pes.Header().data();
  TMpgInfo info;
  info.CaptureSequenceData = true;
  uint8_t kind = kKindUnknown;
  switch (s.content) {
    // Tests run from the most specific byte pattern to the general header searches; unmatched
    // private-stream data still counts as private.
    case kContentPrivate: {
      const size_t pesLength = size_t{h[4]} << 8 | h[5];
      if (n >= 3 && (pesLength + 6) % 184 == 0 && h[8] == 0x24 && b[0] >= 0x10 && b[0] <= 0x1F && b[1] != 0xFC &&
          b[1] != 0xFD && b[2] == 0x2C) {
        kind = kKindTeletext;
      } else if (n >= 9 && b[0] == 0x20 && b[1] == 0x00 && b[2] == 0x0F &&
                 ((b[3] >= 0x10 && b[3] <= 0x13) || b[3] == 0x80)) {
        kind = kKindSubtitles;
      } else if (MpgInfoAC3Audio(b, n, info)) {
        kind = kKindAC3Audio;
      } else if (MpgInfoDTSAudio(b, n, info)) {
        kind = kKindDTSAudio;
      } else {
        kind = kKindPrivate;
      }
      break;
    }
    case kContentAudio:
      if (MpgInfoMPEGAudio(b, n, info))
        kind = kKindMPEGAudio;
      else if (MpgInfoAACAudio(b, n, info))
        kind = kKindAACAudio;
      break;
    case kContentVideo:
      if (MpgInfoMPEG2Video(b, n, info))
        kind = kKindMPEG2Video;
      else if (MpgInfoH264Video(b, n, info))
        kind = kKindH264Video;
      else if (MpgInfoHEVCVideo(b, n, info))
        kind = kKindHEVCVideo;
      else
        kind = kKindVideoUnrecognised;
      break;
    default:
      break;
  }
  TElement& e = ElementFor(s);
  // Kinds only rise: a stream first seen as unrecognised video (2) becomes H.264 (6) once an SPS
  // shows, and never falls back.
  if (kind > e.Kind) e.Kind = kind;
  if (info.FormatCode != kFormatUnknown) e.Format = info.FormatCode;
  if (IsVideoKind(kind)) {
    // Profile and level are carried over; only MPEG-2 video sets them anew.
    e.Props = {info.Width, info.Height, info.FrameRate, info.AspectX, info.AspectY, info.Interlaced ? 1u : 0u,
               e.Props[kPropProfile], e.Props[kPropLevel]};
    e.FrameRateStated = info.FrameRateStated;
    if (kind == kKindMPEG2Video) {
      e.Props[kPropProfile] = info.Profile;
      e.Props[kPropLevel] = info.Level;
      e.SequenceData = info.SequenceData;
    }
  } else if (IsAudioKind(kind)) {
    e.Props = {info.ChannelMode, info.AudioBitRate, info.SampleRate, info.FrameSize, 0, 0, 0, 0};
    e.Channels = info.Channels;
    e.SequenceData = info.AudioSequenceData;
  }
  // Set once, from the first analysis whose buffered PES had a PTS.
  if (e.FirstPTS == kPTSUnset) e.FirstPTS = s.bufferPTS;
  // True for subtitles, teletext, video and audio; private and unrecognised video keep gathering.
  return kind > kKindVideoUnrecognised;
}

void TMPEG2Reader::NotePTS(TElement& e, int64_t pts) {
  e.LastPTS = pts;
  // Stamps are collected only for video that must measure its rate; LastPTS is updated for every
  // element.
  if (!IsVideoKind(e.Kind) || e.FrameRateStated) return;
  // The element's position in elements_ selects its sample list.
  const size_t index = static_cast<size_t>(&e - elements_.data());
  if (index >= elements_.size()) return;
  if (videoPTS_.size() < elements_.size()) videoPTS_.resize(elements_.size());
  auto& samples = videoPTS_[index];
  // At most 256 stamps are kept per stream; later ones are ignored.
  if (samples.size() < kRateSamples) samples.push_back(pts);
}

void TMPEG2Reader::MeasureFrameRates() {
  for (size_t i = 0; i < videoPTS_.size(); ++i) {
    // A result of 0 leaves the default rate in place.
    if (const uint32_t rate = FrameRateFromPTS(videoPTS_[i])) elements_[i].Props[kPropFrameRate] = rate;
  }
}

uint32_t FrameRateFromPTS(std::vector<int64_t> pts) {
  // Pictures come in decoding order; in presentation order neighbours lie
  // one frame apart, apart from a lost picture or a wrap now and then. The
  // most common spacing is the frame, its neighbours' mean the exact value
  // (23.976 alternates between 3753 and 3754 ticks).
  std::sort(pts.begin(), pts.end());
  pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
  std::vector<int64_t> steps;
  for (size_t i = 1; i < pts.size(); ++i)
    if (const int64_t d = pts[i] - pts[i - 1]; d > 0 && d <= kMaxFrameTicks) steps.push_back(d);
  if (steps.size() < 2) return 0;
  std::sort(steps.begin(), steps.end());
  int64_t mode = steps[0];
  size_t best = 0;
  // The mode is the longest run of equal steps; on a tie the smaller step, met first, stays.
  for (size_t i = 0; i < steps.size();) {
    size_t j = i;
    while (j < steps.size() && steps[j] == steps[i]) ++j;
    if (j - i > best) best = j - i, mode = steps[i];
    i = j;
  }
  int64_t sum = 0, count = 0;
  for (const int64_t d : steps)
    if (d >= mode - 1 && d <= mode + 1) sum += d, ++count;
  // Rounded thousandths of frames per second. Example: ten steps of 3600 give sum 36000,
  // (900000000 + 18000) / 36000 = 25000. Steps of 3753 and 3754 in equal numbers give 23978.
  return static_cast<uint32_t>((90000000LL * count + sum / 2) / sum);
}

TElement& TMPEG2Reader::ElementFor(const TPESScan& s) {
  // The key is taken modulo 8192, and the slot holds the index plus one, so 0 means no element.
  int16_t& index = elementIndex_[s.key % kKeySpace];
  if (index == 0) {
    elements_.emplace_back();
    elements_.back().PID = s.pid;
    elements_.back().SubStreamID = s.subStream;
    index = static_cast<int16_t>(elements_.size());
  }
  return elements_[static_cast<size_t>(index - 1)];
}

TElement* TMPEG2Reader::FindElement(uint16_t key) {
  const int16_t index = elementIndex_[key % kKeySpace];
  return index == 0 ? nullptr : &elements_[static_cast<size_t>(index - 1)];
}

TMPEG2Reader::ReadFn MemoryReadFn(std::span<const uint8_t> bytes) {
  // The span is captured, not the bytes. A read at or past the end returns 0, and one near the end
  // returns fewer bytes.
  return [bytes](uint64_t offset, uint8_t* out, size_t count) -> size_t {
    if (offset >= bytes.size()) return 0;
    const size_t n = std::min<size_t>(count, bytes.size() - offset);
    std::memcpy(out, bytes.data() + offset, n);
    return n;
  };
}

// The index is ignored.
bool TSingleServiceReader::GetService(size_t, TService& out) const {
  if (services_.empty()) return false;
  out = services_.front();
  return true;
}

void TSingleServiceReader::SetService(TService service) {
  // Any earlier service is replaced, so at most one is held.
  services_.clear();
  services_.push_back(std::move(service));
}

}  // namespace vantoro::ts
