#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ts/MediaService.h"

// Analyses a transport-stream file once before it is played: looks at a
// bounded window at the start (PAT, PMT, SDT and the first PES of every PID)
// and one at the end (last PTS of every stream) and reports its services.

namespace vantoro::ts {

class TPATSection;
class TPMTSection;
class TSDTSection;
class TSISection;

inline constexpr size_t kReaderWindowPackets = 24000;
inline constexpr size_t kMaxReaderServices = 128;
inline constexpr uint16_t kUnknownServicePID = 8191;

// Error codes of the readers; ReaderErrorText gives their texts.
inline constexpr uint8_t kReaderNoError = 0;
inline constexpr uint8_t kReaderNoPAT = 1;
inline constexpr uint8_t kReaderNoPMT = 2;
inline constexpr uint8_t kReaderNoStreams = 3;
inline constexpr uint8_t kReaderCannotOpen = 4;
const char* ReaderErrorText(uint8_t code);

// 188, or 192 for ".m2ts" and ".mts" (any case).
size_t PacketSizeForFile(const std::filesystem::path& fileName);

class TTSReader {
 public:
  // Reads up to count bytes at offset into out; answers how many it read.
  using ReadFn = std::function<size_t(uint64_t offset, uint8_t* out, size_t count)>;

  // The whole analysis runs here. The file is opened read-only and read in
  // bounded blocks, never whole.
  explicit TTSReader(const std::filesystem::path& fileName);
  // The same over any byte source of the given size (tests, fuzzing);
  // packetSize is 188 or 192.
  TTSReader(ReadFn read, uint64_t size, size_t packetSize);
  ~TTSReader();
  TTSReader(const TTSReader&) = delete;
  TTSReader& operator=(const TTSReader&) = delete;

  // 0 means the analysis failed; ErrorCode says why.
  size_t ServiceCount() const { return services_.size(); }
  uint8_t ErrorCode() const { return error_; }
  // A copy of service i; false when there is none.
  bool GetService(size_t index, TService& out) const;
  const std::vector<TService>& Services() const { return services_; }
  size_t PacketSize() const { return packetSize_; }
  uint64_t FileSize() const { return fileSize_; }

 private:
  struct TScanState;
  struct TSlot;

  void Analyse();
  // Hands every packet (from its 0x47 on, at least 188 bytes) found from
  // offset on to the handler, at most a window's worth.
  void PacketLoop(uint64_t offset, const std::function<void(const uint8_t*)>& handler);
  void FirstPassPacket(const uint8_t* packet);
  void TailPassPacket(const uint8_t* packet);
  TScanState& StateFor(uint16_t pid);
  bool Classify(TScanState& state, const uint8_t* packet, size_t offset);
  bool GatherPES(TScanState& state, const uint8_t* data, size_t count, bool unitStart, bool discontinuity);
  bool AnalysePES(TScanState& state);
  TElement& ElementFor(uint16_t pid);

  bool ParsePAT(const TPATSection& pat);
  void ParsePMT(const TPMTSection& pmt);
  void ParseSDT(const TSDTSection& sdt);
  void BuildServices();

  ReadFn read_;
  uint64_t fileSize_ = 0;
  size_t packetSize_ = 188;
  uint8_t error_ = kReaderNoError;

  std::vector<std::unique_ptr<TScanState>> states_;  // in order of first appearance
  std::array<int16_t, 8192> stateIndex_{};           // PID → index + 1
  std::vector<TElement> elements_;                   // detected, in order of first appearance
  std::array<int16_t, 8192> elementIndex_{};         // PID → index + 1
  std::vector<TSlot> slots_;                         // from the PAT, in its order
  std::vector<uint8_t> patSectionsSeen_;             // 256 flags
  std::vector<TService> services_;
};

}  // namespace vantoro::ts
