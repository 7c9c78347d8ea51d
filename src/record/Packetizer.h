#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vantoro::record {

// Option bits of a program-stream recording.
inline constexpr uint8_t kPSRewriteBitRate = 0x01;   // bit rate of the first sequence header at the end
inline constexpr uint8_t kPSAC3SubStreams = 0x02;    // AC-3 with the 4-byte sub-stream header
inline constexpr uint8_t kPSDvdPacks = 0x04;         // packs of exactly 2048 bytes
inline constexpr uint8_t kPSPaddingPackets = 0x08;   // fill short packs with a padding packet
inline constexpr uint8_t kPSConstrainedFlag = 0x20;  // CSPS_flag in the system header
inline constexpr uint8_t kPSLockFlags = 0x40;        // system_audio_lock and system_video_lock

// Where the program stream goes (the recorder passes its file writer).
class IPackSink {
 public:
  virtual ~IPackSink() = default;
  virtual bool Write(const uint8_t* data, size_t n) = 0;                      // whole or nothing
  virtual uint64_t Position() const = 0;                                       // bytes of the current file so far
  virtual bool WriteAt(uint64_t offset, const uint8_t* data, size_t n) = 0;   // rewrite in place
};

enum class TPSStreamKind { Video, Audio, AC3 };  // AAC counts as Audio

// A piece of one elementary stream's PES payload, as the recorder assembles it.
struct TPSChunk {
  int stream = 0;  // index into the kinds given to the constructor
  const uint8_t* data = nullptr;
  size_t size = 0;
  int64_t pts = -1;  // 27 MHz, -1 none (only the first chunk of a PES has one)
  int64_t pcr = -1;  // the last PCR seen, 27 MHz, -1 none
  bool pesStart = false;
  int32_t firstFrame = -1;  // AC-3: offset of the first frame start in this chunk, -1 none
  uint32_t frameSize = 0;   // AC-3: bytes per frame
};

// Builds an MPEG-2 program stream from elementary-stream chunks.
//
// Time stamps are moved onto a fixed time base (first PTS at 2 s, first PCR
// at 1.2 s) that stays across files, so split files continue each other.
// With kPSDvdPacks the packs are DVD-sized (2048 bytes); otherwise every
// chunk becomes one pack.
//
// Streams: video 0xE0…0xEF, MPEG audio and AAC 0xC0…0xDF, AC-3 in private
// stream 1 (0xBD) with sub-streams 0x80…0x87. Streams beyond those ranges are
// left out; without kPSAC3SubStreams only the first AC-3 stream is written,
// since further ones could not be told apart.
//
// Not thread-safe: the recorder calls it under its lock.
class TPacketizer {
 public:
  TPacketizer(IPackSink& sink, std::vector<TPSStreamKind> streams, uint8_t options = 0x07);
  TPacketizer(const TPacketizer&) = delete;
  TPacketizer& operator=(const TPacketizer&) = delete;

  void AddChunk(const TPSChunk& chunk);
  // Ends the current file: the collected data, the end code and, with
  // kPSRewriteBitRate, the bit rate of the file's first sequence header.
  // A second call without new data writes nothing.
  void Finish();
  // A new file begins (after Finish and a split): its first pack carries the
  // system header again; the time base is kept.
  void Restart();

 private:
  struct TStream {
    TPSStreamKind kind;
    uint8_t stream_id = 0;
    uint8_t sub_stream_id = 0;  // AC-3 with sub-stream headers
    bool used = false;
  };
  // The pack being filled with kPSDvdPacks.
  struct TPending {
    int stream = -1;
    bool hasPts = false;
    int64_t pts = 0;  // mapped
    std::vector<uint8_t> data;
    std::vector<uint32_t> frameStarts;  // AC-3 frame starts in data
  };

  bool HasSubStreamHeader(int stream) const;
  size_t SystemHeaderSize() const;
  size_t PendingCapacity() const;
  void NotePts(int64_t mapped);
  void ChunkFrameStarts(const TPSChunk& chunk);
  void WriteChunkAsPacks(const TPSChunk& chunk, int64_t mappedPts);
  void AddToPending(const TPSChunk& chunk, int64_t mappedPts);
  // Writes the pending pack; fill brings a short one to 2048 bytes when
  // kPSPaddingPackets is set.
  void FlushPending(bool fill);
  void WritePack(int stream, bool hasPts, int64_t pts, std::span<const uint8_t> data,
                 std::span<const uint32_t> frameStarts, size_t stuffing, size_t padding);
  void RewriteBitRate();

  IPackSink& sink_;
  std::vector<TStream> streams_;
  uint8_t options_;
  int audioBound_ = 0;
  int videoBound_ = 0;

  // Time base, kept across files.
  bool havePtsBase_ = false;
  int64_t ptsOffset_ = 0;
  bool havePcrBase_ = false;
  int64_t pcrOffset_ = 0;
  int64_t scr_;

  // The current file.
  bool systemHeaderDue_ = true;
  bool finished_ = false;
  bool videoSeen_ = false;
  bool sequenceHeaderAwaited_ = false;  // kept, its file position comes with its pack
  int sequenceHeaderStream_ = -1;
  bool sequenceHeaderKept_ = false;
  std::array<uint8_t, 12> sequenceHeader_{};
  uint64_t sequenceHeaderPosition_ = 0;
  bool havePtsRange_ = false;
  int64_t filePtsFirst_ = 0;  // mapped; the range is kept relative to it to survive the wrap
  int64_t ptsMinDelta_ = 0;
  int64_t ptsMaxDelta_ = 0;

  TPending pending_;
  std::vector<uint32_t> chunkFrameStarts_;
  std::vector<uint8_t> pack_;
};

}  // namespace vantoro::record
