#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ts/MediaService.h"
#include "ts/PESAssembler.h"

// The common part of the media-file readers: the file (read in bounded
// blocks, never whole), the result, the error code, and the gathering of
// PES packets whose payload tells a stream's kind and format.

namespace vantoro::ts {

inline constexpr size_t kReaderWindowPackets = 24000;

// Error codes of the readers; ReaderErrorText gives their texts.
inline constexpr uint8_t kReaderNoError = 0;
inline constexpr uint8_t kReaderNoPAT = 1;
inline constexpr uint8_t kReaderNoPMT = 2;
inline constexpr uint8_t kReaderNoStreams = 3;
inline constexpr uint8_t kReaderCannotOpen = 4;
const char* ReaderErrorText(uint8_t code);

// Reader modes.
inline constexpr uint8_t kModeTS = 0;
inline constexpr uint8_t kModePS = 1;
inline constexpr uint8_t kModeMPEGAudio = 2;
inline constexpr uint8_t kModeAC3 = 3;
inline constexpr uint8_t kModeAAC = 4;

// The file's extension with its dot, lower-cased (".m2ts").
std::string LowerCaseExtension(const std::filesystem::path& fileName);

// PES start code prefix 00 00 01 at p (three bytes readable).
inline bool IsStartCodePrefix(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }
// The PTS of a PES header of at least 14 bytes; kPTSUnset when it has none.
int64_t PTSFromPESHeader(const uint8_t* header);

class TMPEG2Reader {
 public:
  // Reads up to count bytes at offset into out; answers how many it read.
  using ReadFn = std::function<size_t(uint64_t offset, uint8_t* out, size_t count)>;

  virtual ~TMPEG2Reader();
  TMPEG2Reader(const TMPEG2Reader&) = delete;
  TMPEG2Reader& operator=(const TMPEG2Reader&) = delete;

  // 0 means the analysis failed; ErrorCode says why.
  size_t ServiceCount() const { return services_.size(); }
  uint8_t ErrorCode() const { return error_; }
  // A copy of service i; false when there is none.
  virtual bool GetService(size_t index, TService& out) const;
  const std::vector<TService>& Services() const { return services_; }
  uint64_t FileSize() const { return fileSize_; }
  uint8_t Mode() const { return mode_; }

 protected:
  // Where the payload of one PES stream is gathered until its kind shows.
  struct TPESScan {
    uint16_t key = 0;             // index of its element (PID, or stream id in a program stream)
    uint16_t pid = 0;             // what the element reports as its PID
    uint8_t subStream = 0;        // program-stream sub-stream id, 0 none
    uint8_t content = 0;          // 0xBD private, 0xC0 audio, 0xE0 video
    size_t extraSkip = 0;         // bytes between the PES header and the payload
    std::vector<uint8_t> buffer;  // up to kPESBufferSize
    TPESAssembler pes;
    int64_t bufferPTS = kPTSUnset;  // PTS of the first PES whose bytes are buffered
  };
  static constexpr size_t kPESBufferSize = 2048;
  static constexpr size_t kPESHeaderCopy = 14;
  static constexpr uint8_t kContentPrivate = 0xBD;
  static constexpr uint8_t kContentAudio = 0xC0;
  static constexpr uint8_t kContentVideo = 0xE0;
  // Keys are below this.
  static constexpr size_t kKeySpace = 8192;

  explicit TMPEG2Reader(uint8_t mode) : mode_(mode) {}
  // Opens the file read-only; false (error 4) when it cannot be opened.
  bool Open(const std::filesystem::path& fileName);
  // Reads from any byte source of the given size.
  void UseSource(ReadFn read, uint64_t size);
  size_t Read(uint64_t offset, uint8_t* out, size_t count) const { return read_(offset, out, count); }

  // Feeds payload bytes of one PES stream; answers true once the stream's
  // kind is recognised (the stream needs no more bytes).
  bool GatherPES(TPESScan& scan, const uint8_t* data, size_t count, bool unitStart, bool discontinuity);
  // The element of a key, created on first use.
  TElement& ElementFor(const TPESScan& scan);
  // nullptr when the key has no element.
  TElement* FindElement(uint16_t key);
  const std::vector<TElement>& Elements() const { return elements_; }
  size_t ElementIndex(uint16_t key) const { return static_cast<size_t>(elementIndex_[key] - 1); }
  // A PES time stamp of element e seen by a tail pass: a video stream whose
  // header does not state its rate gets it from their spacing.
  void NotePTS(TElement& e, int64_t pts);
  // Sets those rates; called once the tail pass is done.
  void MeasureFrameRates();

  uint64_t fileSize_ = 0;
  uint8_t error_ = kReaderNoError;
  std::vector<TService> services_;

 private:
  bool AnalysePES(TPESScan& scan);

  ReadFn read_;
  uint8_t mode_;
  std::vector<TElement> elements_;                 // detected, in order of first appearance
  std::array<int16_t, kKeySpace> elementIndex_{};  // key → index + 1
  std::vector<std::vector<int64_t>> videoPTS_;     // by element index, bounded
};

// Thousandths of a frame per second from the time stamps (90 kHz) of a video
// stream's PES packets; 0 when they show no steady spacing.
uint32_t FrameRateFromPTS(std::vector<int64_t> pts);

// Reads from bytes in memory, which must outlive the reader (tests, fuzzing,
// benchmarks).
TMPEG2Reader::ReadFn MemoryReadFn(std::span<const uint8_t> bytes);

// A reader whose result is one service; it answers with that service for
// any index.
class TSingleServiceReader : public TMPEG2Reader {
 public:
  bool GetService(size_t index, TService& out) const override;

 protected:
  using TMPEG2Reader::TMPEG2Reader;
  // Stores the service as the result.
  void SetService(TService service);
};

}  // namespace vantoro::ts
