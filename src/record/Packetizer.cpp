/*
 * Turns elementary-stream chunks into an MPEG program stream for a sink. AddChunk maps PCR and PTS
 * onto clocks with fixed start values. It then writes each chunk as packs of its own or, with
 * kPSDvdPacks, collects the data into 2048-byte packs that FlushPending writes. The system header
 * goes into each pack until one is written. The first video sequence header and the PTS span are
 * noted so that Finish can rewrite the bit rate.
 */
#include "record/Packetizer.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vantoro::record {

namespace {

// Clocks are kept in 27 MHz ticks; 300 × 2^33 is the point where the 33-bit 90 kHz count wraps.
constexpr int64_t kClockWrap = int64_t{600} << 32;  // 2^33 ticks of 90 kHz, in 27 MHz
constexpr int64_t kFirstPts = 54'000'000;           // 2 s
constexpr int64_t kFirstScr = 32'400'000;           // 1.2 s
// Without any PCR the SCR trails the PTS by the same lead the two start values have.
constexpr int64_t kScrLeadWithoutPcr = kFirstPts - kFirstScr;
constexpr double kClockHz = 27'000'000.0;

constexpr size_t kPackSize = 2048;
constexpr size_t kPackHeaderSize = 14;
constexpr size_t kPesHeaderSize = 9;
constexpr size_t kPtsSize = 5;
constexpr size_t kSubStreamHeaderSize = 4;
constexpr size_t kMaxPesPacketLength = 0xFFFF;
// Gaps up to this size are stuffed in the PES header; a padding packet needs more room.
constexpr size_t kMaxStuffing = 7;
constexpr size_t kPaddingHeaderSize = 6;

constexpr uint32_t kProgramMuxRate = 15000;  // 50 bytes/s
constexpr uint32_t kRateBound = 20000;
constexpr uint8_t kPrivateStream1 = 0xBD;
constexpr uint8_t kPaddingStream = 0xBE;
constexpr uint8_t kPackStartCode = 0xBA;
constexpr uint8_t kSystemHeaderStartCode = 0xBB;
constexpr uint8_t kEndCode = 0xB9;
constexpr uint8_t kSequenceHeaderCode = 0xB3;

// Streams past these counts are marked unused and their chunks are dropped: IDs 0xE0–0xEF,
// 0xC0–0xDF and AC3 sub-streams 0x80–0x87.
constexpr int kMaxVideoStreams = 16;
constexpr int kMaxAudioStreams = 32;
constexpr int kMaxAC3Streams = 8;

constexpr uint32_t kMinBitRateValue = 1;
constexpr uint32_t kMaxBitRateValue = 0x3FFFE;  // 0x3FFFF means variable rate in MPEG-1

// Brings any value into 0 … kClockWrap − 1; for example, −1 becomes kClockWrap − 1.
int64_t WrapClock(int64_t v) {
  v %= kClockWrap;
  return v < 0 ? v + kClockWrap : v;
}

// The SCR is split into a 90 kHz base and a 0–299 extension: 32,400,000 ticks gives base 108,000
// and extension 0. The fixed bits are the MPEG-2 marker bits.
void AppendPackHeader(std::vector<uint8_t>& b, int64_t scr) {
  const uint64_t base = static_cast<uint64_t>(scr / 300);
  const uint32_t ext = static_cast<uint32_t>(scr % 300);
  b.insert(b.end(), {0x00, 0x00, 0x01, kPackStartCode});
  b.push_back(static_cast<uint8_t>(0x44 | ((base >> 27) & 0x38) | ((base >> 28) & 0x03)));
  b.push_back(static_cast<uint8_t>(base >> 20));
  b.push_back(static_cast<uint8_t>(((base >> 12) & 0xF8) | 0x04 | ((base >> 13) & 0x03)));
  b.push_back(static_cast<uint8_t>(base >> 5));
  b.push_back(static_cast<uint8_t>(((base << 3) & 0xF8) | 0x04 | ((ext >> 7) & 0x03)));
  b.push_back(static_cast<uint8_t>(((ext << 1) & 0xFE) | 0x01));
  b.push_back(static_cast<uint8_t>(kProgramMuxRate >> 14));
  b.push_back(static_cast<uint8_t>(kProgramMuxRate >> 6));
  b.push_back(static_cast<uint8_t>(((kProgramMuxRate << 2) & 0xFC) | 0x03));
  b.push_back(0xF8);  // reserved, pack_stuffing_length 0
}

void AppendPts(std::vector<uint8_t>& b, int64_t mapped) {
  const uint64_t pts = static_cast<uint64_t>(mapped / 300);
  b.push_back(static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)));
  b.push_back(static_cast<uint8_t>(pts >> 22));
  b.push_back(static_cast<uint8_t>(((pts >> 14) & 0xFE) | 0x01));
  b.push_back(static_cast<uint8_t>(pts >> 7));
  b.push_back(static_cast<uint8_t>(((pts << 1) & 0xFE) | 0x01));
}

void AppendBoundEntry(std::vector<uint8_t>& b, uint8_t streamId) {
  b.push_back(streamId);
  if (streamId == kPrivateStream1) {
    b.insert(b.end(), {0xE0, 0x3A});  // scale 1: 58 × 1024 bytes
  } else if (streamId >= 0xE0) {
    b.insert(b.end(), {0xE0, 0xE0});  // scale 1: 224 × 1024 bytes
  } else {
    b.insert(b.end(), {0xC0, 0x20});  // scale 0: 32 × 128 bytes
  }
}

}  // namespace

// IDs are handed out in order within each kind. Without kPSAC3SubStreams only the first AC3 stream
// is used. For example, Video, Audio, AC3, AC3 gives 0xE0, 0xC0, 0xBD/0x80 and an unused
// 0xBD/0x81.
TPacketizer::TPacketizer(IPackSink& sink, std::vector<TPSStreamKind> streams, uint8_t options)
    : sink_(sink), options_(options), scr_(kFirstScr) {
  int video = 0, audio = 0, ac3 = 0;
  const int maxAC3 = (options_ & kPSAC3SubStreams) ? kMaxAC3Streams : 1;
  for (TPSStreamKind kind : streams) {
    TStream s{kind};
    switch (kind) {
      case TPSStreamKind::Video:
        s.used = video < kMaxVideoStreams;
        s.stream_id = static_cast<uint8_t>(0xE0 + video++);
        break;
      case TPSStreamKind::Audio:
        s.used = audio < kMaxAudioStreams;
        s.stream_id = static_cast<uint8_t>(0xC0 + audio++);
        break;
      case TPSStreamKind::AC3:
        s.used = ac3 < maxAC3;
        s.stream_id = kPrivateStream1;
        s.sub_stream_id = static_cast<uint8_t>(0x80 + ac3++);
        break;
    }
    if (s.used) {
      (kind == TPSStreamKind::Video ? videoBound_ : audioBound_)++;
    }
    streams_.push_back(s);
  }
  audioBound_ = std::min(audioBound_, kMaxAudioStreams);
}

// Only AC3 streams with kPSAC3SubStreams get the four bytes of sub-stream ID, frame count and
// first-access-unit pointer.
bool TPacketizer::HasSubStreamHeader(int stream) const {
  return streams_[stream].kind == TPSStreamKind::AC3 && (options_ & kPSAC3SubStreams);
}

// Twelve fixed bytes (start code, length, rate bound, flags and bounds) plus three for each
// distinct stream_id. Video, audio and two AC3 streams give 12 + 3 × 3 = 21.
size_t TPacketizer::SystemHeaderSize() const {
  size_t entries = 0;
  bool privateStream = false;
  for (const TStream& s : streams_) {
    if (!s.used) continue;
    // Sub-streams share one entry: the bound is per stream_id.
    if (s.stream_id == kPrivateStream1) {
      if (privateStream) continue;
      privateStream = true;
    }
    ++entries;
  }
  return 12 + 3 * entries;
}

// The payload room in one DVD pack. For example, a video pack with a PTS and that 21-byte system
// header holds 2048 − 14 − 9 − 5 − 21 = 1999 bytes.
size_t TPacketizer::PendingCapacity() const {
  size_t used = kPackHeaderSize + kPesHeaderSize + (pending_.hasPts ? kPtsSize : 0);
  if (systemHeaderDue_) used += SystemHeaderSize();
  if (HasSubStreamHeader(pending_.stream)) used += kSubStreamHeaderSize;
  return kPackSize - used;
}

// The first PTS is the reference. Later ones become signed deltas within half a wrap, so a PTS
// earlier than the first, or one past a 33-bit wrap, still counts as a small difference.
void TPacketizer::NotePts(int64_t mapped) {
  if (!havePtsRange_) {
    havePtsRange_ = true;
    filePtsFirst_ = mapped;
    ptsMinDelta_ = ptsMaxDelta_ = 0;
    return;
  }
  int64_t delta = WrapClock(mapped - filePtsFirst_);
  if (delta >= kClockWrap / 2) delta -= kClockWrap;
  ptsMinDelta_ = std::min(ptsMinDelta_, delta);
  ptsMaxDelta_ = std::max(ptsMaxDelta_, delta);
}

// Offsets of frame starts within the chunk, used only for AC3 sub-stream headers. firstFrame 100,
// frameSize 1536 and size 4000 give 100, 1636 and 3172; a frameSize of 0 gives only the first.
void TPacketizer::ChunkFrameStarts(const TPSChunk& chunk) {
  chunkFrameStarts_.clear();
  if (!HasSubStreamHeader(chunk.stream) || chunk.firstFrame < 0) return;
  for (size_t at = static_cast<size_t>(chunk.firstFrame); at < chunk.size; at += chunk.frameSize) {
    chunkFrameStarts_.push_back(static_cast<uint32_t>(at));
    if (chunk.frameSize == 0) break;
  }
}

void TPacketizer::AddChunk(const TPSChunk& chunk) {
  if (chunk.stream < 0 || static_cast<size_t>(chunk.stream) >= streams_.size() ||
      !streams_[chunk.stream].used || chunk.data == nullptr || chunk.size == 0) {
    return;
  }
  finished_ = false;
  const TStream& s = streams_[chunk.stream];
  bool keepSequenceHeader = false;
  if (s.kind == TPSStreamKind::Video && !videoSeen_) {
    videoSeen_ = true;
    // Only the first video chunk counts, and only if it begins with a sequence header start code
    // and holds at least the 12 bytes that are kept.
    keepSequenceHeader = chunk.size >= sequenceHeader_.size() && chunk.data[0] == 0x00 &&
                         chunk.data[1] == 0x00 && chunk.data[2] == 0x01 &&
                         chunk.data[3] == kSequenceHeaderCode;
  }
  // Data collected before this chunk goes out with the time of its own chunks.
  if ((options_ & kPSDvdPacks) && !pending_.data.empty() &&
      (chunk.pts >= 0 || chunk.stream != pending_.stream || keepSequenceHeader)) {
    FlushPending(true);
  }
  if (keepSequenceHeader) {
    std::copy_n(chunk.data, sequenceHeader_.size(), sequenceHeader_.begin());
    // Armed after that flush, so an earlier pending pack of the same stream is not taken as the
    // one carrying the header.
    sequenceHeaderAwaited_ = true;
    sequenceHeaderStream_ = chunk.stream;
  }

  if (chunk.pcr >= 0) {
    if (!havePcrBase_) {
      havePcrBase_ = true;
      // The first PCR maps to 1.2 s: PCR 1,000,000,000 gives SCR 32,400,000, and a later PCR of
      // 1,027,000,000 gives 59,400,000.
      pcrOffset_ = kFirstScr - chunk.pcr;
    }
    scr_ = WrapClock(chunk.pcr + pcrOffset_);
  }
  int64_t mappedPts = -1;
  if (chunk.pts >= 0) {
    if (!havePtsBase_) {
      havePtsBase_ = true;
      ptsOffset_ = kFirstPts - chunk.pts;
    }
    mappedPts = WrapClock(chunk.pts + ptsOffset_);
    NotePts(mappedPts);
    // Until a PCR arrives, the SCR trails each PTS by 0.8 s; once one has arrived, the PTS no
    // longer moves it.
    if (!havePcrBase_) scr_ = WrapClock(mappedPts - kScrLeadWithoutPcr);
  }

  ChunkFrameStarts(chunk);
  if (options_ & kPSDvdPacks) {
    AddToPending(chunk, mappedPts);
  } else {
    WriteChunkAsPacks(chunk, mappedPts);
  }
}

void TPacketizer::WriteChunkAsPacks(const TPSChunk& chunk, int64_t mappedPts) {
  const bool sub = HasSubStreamHeader(chunk.stream);
  // Room for a PTS is kept in every piece, though only the first carries one: 65535 − 3 − 5 =
  // 65527 bytes, or 65523 with a sub-stream header.
  const size_t maxData = kMaxPesPacketLength - 3 - kPtsSize - (sub ? kSubStreamHeaderSize : 0);
  std::vector<uint32_t> starts;
  for (size_t pos = 0; pos < chunk.size;) {
    const size_t n = std::min(maxData, chunk.size - pos);
    starts.clear();
    for (uint32_t f : chunkFrameStarts_) {
      if (f >= pos && f < pos + n) starts.push_back(static_cast<uint32_t>(f - pos));
    }
    const bool hasPts = pos == 0 && mappedPts >= 0;
    WritePack(chunk.stream, hasPts, mappedPts, {chunk.data + pos, n}, starts, 0, 0);
    pos += n;
  }
}

void TPacketizer::AddToPending(const TPSChunk& chunk, int64_t mappedPts) {
  for (size_t pos = 0; pos < chunk.size;) {
    if (pending_.data.empty()) {
      pending_.stream = chunk.stream;
      // Set before PendingCapacity is read, because the room depends on the stream and the PTS; a
      // pack that continues a chunk carries no PTS.
      pending_.hasPts = pos == 0 && mappedPts >= 0;
      pending_.pts = mappedPts;
      pending_.frameStarts.clear();
    }
    const size_t room = PendingCapacity() - pending_.data.size();
    const size_t n = std::min(room, chunk.size - pos);
    for (uint32_t f : chunkFrameStarts_) {
      if (f >= pos && f < pos + n) {
        pending_.frameStarts.push_back(static_cast<uint32_t>(pending_.data.size() + (f - pos)));
      }
    }
    pending_.data.insert(pending_.data.end(), chunk.data + pos, chunk.data + pos + n);
    pos += n;
    // A full pack is written without fill, and the rest of the chunk starts a new pack.
    if (pending_.data.size() == PendingCapacity()) FlushPending(false);
  }
}

void TPacketizer::FlushPending(bool fill) {
  if (pending_.data.empty()) return;
  size_t stuffing = 0, padding = 0;
  // A gap of up to 7 bytes becomes PES stuffing; a larger gap becomes a padding packet whose
  // 6-byte header counts toward it, so a gap of 300 gives 294 bytes of 0xFF. Without
  // kPSPaddingPackets the pack stays short.
  if (fill && (options_ & kPSPaddingPackets)) {
    const size_t gap = PendingCapacity() - pending_.data.size();
    (gap > kMaxStuffing ? padding : stuffing) = gap;
  }
  WritePack(pending_.stream, pending_.hasPts, pending_.pts, pending_.data, pending_.frameStarts, stuffing,
            padding);
  pending_.data.clear();
  pending_.frameStarts.clear();
}

void TPacketizer::WritePack(int stream, bool hasPts, int64_t pts, std::span<const uint8_t> data,
                            std::span<const uint32_t> frameStarts, size_t stuffing, size_t padding) {
  const TStream& s = streams_[stream];
  const bool sub = HasSubStreamHeader(stream);
  std::vector<uint8_t>& b = pack_;
  b.clear();
  AppendPackHeader(b, scr_);

  // Copied from the flag so the flag is cleared only if this pack reaches the sink; until then
  // every pack repeats the header.
  const bool withSystemHeader = systemHeaderDue_;
  if (withSystemHeader) {
    const size_t headerLength = SystemHeaderSize() - 6;
    b.insert(b.end(), {0x00, 0x00, 0x01, kSystemHeaderStartCode});
    b.push_back(static_cast<uint8_t>(headerLength >> 8));
    b.push_back(static_cast<uint8_t>(headerLength));
    b.push_back(static_cast<uint8_t>(0x80 | (kRateBound >> 15)));
    b.push_back(static_cast<uint8_t>(kRateBound >> 7));
    b.push_back(static_cast<uint8_t>((kRateBound << 1) | 0x01));
    // fixed_flag 0
    b.push_back(static_cast<uint8_t>((audioBound_ << 2) | ((options_ & kPSConstrainedFlag) ? 0x01 : 0x00)));
    b.push_back(static_cast<uint8_t>(((options_ & kPSLockFlags) ? 0xC0 : 0x00) | 0x20 | videoBound_));
    b.push_back(0x7F);  // packet_rate_restriction_flag 0, reserved
    bool privateStream = false;
    for (const TStream& e : streams_) {
      if (!e.used) continue;
      if (e.stream_id == kPrivateStream1) {
        if (privateStream) continue;
        privateStream = true;
      }
      AppendBoundEntry(b, e.stream_id);
    }
  }

  // PES_packet_length counts from after the length field: three flag bytes, then the PTS,
  // stuffing, sub-stream header and payload.
  const size_t headerDataLength = (hasPts ? kPtsSize : 0) + stuffing;
  const size_t pesLength = 3 + headerDataLength + (sub ? kSubStreamHeaderSize : 0) + data.size();
  b.insert(b.end(), {0x00, 0x00, 0x01, s.stream_id});
  b.push_back(static_cast<uint8_t>(pesLength >> 8));
  b.push_back(static_cast<uint8_t>(pesLength));
  b.push_back(0x81);  // '10', original_or_copy
  b.push_back(hasPts ? 0x80 : 0x00);
  b.push_back(static_cast<uint8_t>(headerDataLength));
  if (hasPts) AppendPts(b, pts);
  b.insert(b.end(), stuffing, 0xFF);
  if (sub) {
    // The pointer counts from 1 at the first payload byte, and 0 means no frame starts here. The
    // frame count is capped at 255.
    const uint16_t firstAccessUnit = frameStarts.empty() ? 0 : static_cast<uint16_t>(frameStarts[0] + 1);
    b.push_back(s.sub_stream_id);
    b.push_back(static_cast<uint8_t>(std::min<size_t>(frameStarts.size(), 0xFF)));
    b.push_back(static_cast<uint8_t>(firstAccessUnit >> 8));
    b.push_back(static_cast<uint8_t>(firstAccessUnit));
  }
  // The payload's place in the pack, so a sequence header's place in the file is the sink position
  // before writing plus this offset.
  const size_t dataOffset = b.size();
  b.insert(b.end(), data.begin(), data.end());
  if (padding > 0) {
    const size_t length = padding - kPaddingHeaderSize;
    b.insert(b.end(), {0x00, 0x00, 0x01, kPaddingStream});
    b.push_back(static_cast<uint8_t>(length >> 8));
    b.push_back(static_cast<uint8_t>(length));
    b.insert(b.end(), length, 0xFF);
  }

  const uint64_t at = sink_.Position();
  const bool written = sink_.Write(b.data(), b.size());
  if (written && withSystemHeader) systemHeaderDue_ = false;
  if (sequenceHeaderAwaited_ && stream == sequenceHeaderStream_) {
    // A header that never reached the file cannot be rewritten.
    sequenceHeaderAwaited_ = false;
    sequenceHeaderKept_ = written;
    sequenceHeaderPosition_ = at + dataOffset;
  }
}

// Repeated calls do nothing until AddChunk adds data. The pending pack is filled before the end
// code.
void TPacketizer::Finish() {
  if (finished_) return;
  finished_ = true;
  FlushPending(true);
  static constexpr uint8_t kEnd[] = {0x00, 0x00, 0x01, kEndCode};
  sink_.Write(kEnd, sizeof kEnd);
  if (options_ & kPSRewriteBitRate) RewriteBitRate();
}

void TPacketizer::RewriteBitRate() {
  if (!sequenceHeaderKept_ || !havePtsRange_) return;
  const int64_t ticks = ptsMaxDelta_ - ptsMinDelta_;
  // A single time stamp gives no duration to divide by.
  if (ticks <= 0) return;
  const double seconds = static_cast<double>(ticks) / kClockHz;
  // Units of 400 bit/s.
  const double value = std::round(static_cast<double>(sink_.Position()) / seconds * 0.02);
  const auto bitRate = static_cast<uint32_t>(
      std::clamp(value, static_cast<double>(kMinBitRateValue), static_cast<double>(kMaxBitRateValue)));
  std::array<uint8_t, 12> header = sequenceHeader_;
  // bit_rate_value follows the 12-bit width, 12-bit height, aspect and frame rate. Its 18 bits
  // fill bytes 8 and 9 and the top two bits of byte 10.
  header[8] = static_cast<uint8_t>(bitRate >> 10);
  header[9] = static_cast<uint8_t>(bitRate >> 2);
  header[10] = static_cast<uint8_t>((header[10] & 0x3F) | ((bitRate & 0x03) << 6));
  sink_.WriteAt(sequenceHeaderPosition_, header.data(), header.size());
}

void TPacketizer::Restart() {
  // Clock offsets, the SCR and the stream bounds are left as they are, so time stamps in the next
  // file carry on from this one.
  systemHeaderDue_ = true;
  finished_ = false;
  videoSeen_ = false;
  sequenceHeaderAwaited_ = false;
  sequenceHeaderStream_ = -1;
  sequenceHeaderKept_ = false;
  havePtsRange_ = false;
}

}  // namespace vantoro::record
