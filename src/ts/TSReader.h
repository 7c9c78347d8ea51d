#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ts/MPEG2Reader.h"

// Analyses a transport-stream file once before it is played: looks at a
// bounded window at the start (PAT, PMT, SDT and the first PES of every PID)
// and one at the end (last PTS of every stream) and reports its services.

namespace vantoro::ts {

class TPATSection;
class TPMTSection;
class TSDTSection;
class TSISection;

inline constexpr size_t kMaxReaderServices = 128;
inline constexpr uint16_t kUnknownServicePID = 8191;

// 188, or 192 for ".m2ts" and ".mts" (any case).
size_t PacketSizeForFile(const std::filesystem::path& fileName);

class TTSReader : public TMPEG2Reader {
 public:
  // The whole analysis runs here.
  explicit TTSReader(const std::filesystem::path& fileName);
  // The same over any byte source of the given size (tests, fuzzing);
  // packetSize is 188 or 192.
  TTSReader(ReadFn read, uint64_t size, size_t packetSize);
  ~TTSReader() override;

  size_t PacketSize() const { return packetSize_; }

  // Hands every packet (from its 0x47 on, at least 188 bytes) found from
  // offset on to the handler, at most a window's worth. Public for the
  // benchmarks.
  void PacketLoop(uint64_t offset, const std::function<void(const uint8_t*)>& handler);

 private:
  size_t SettlePacketSize() const;
  struct TScanState;
  struct TSlot;
  struct TProgram;
  struct TServiceNames {
    std::string name;
    std::string provider;
  };

  void Analyse();
  void FirstPassPacket(const uint8_t* packet);
  void TailPassPacket(const uint8_t* packet);
  TScanState& StateFor(uint16_t pid);
  bool Classify(TScanState& state, const uint8_t* packet, size_t offset);

  bool ParsePAT(const TPATSection& pat);
  void ParsePMT(const TPMTSection& pmt);
  void ParseSDT(const TSDTSection& sdt);
  void BuildServices();
  uint8_t FailureCode() const;

  size_t packetSize_ = 188;
  std::vector<std::unique_ptr<TScanState>> states_;  // in order of first appearance
  std::array<int16_t, 8192> stateIndex_{};           // PID → index + 1
  std::vector<TSlot> slots_;                         // from the PAT, in its order
  std::vector<uint8_t> patSectionsSeen_;             // 256 flags
  std::map<uint32_t, TProgram> programs_;            // by program number and PMT PID
  std::map<uint16_t, TServiceNames> sdtNames_;       // by service id
};

}  // namespace vantoro::ts
