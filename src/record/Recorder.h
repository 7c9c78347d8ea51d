#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "record/AsyncFileStream.h"
#include "record/Packetizer.h"
#include "record/RecordNames.h"
#include "ts/TSPacket.h"

// Writes one recording from the transport-stream packets of a tuned device:
// the selected PIDs unchanged into a transport stream, split into parts of a
// set size, through the asynchronous writer so that a slow disk never holds
// up the device. Nothing is lost silently: a failed open, write or close
// stops the recording and is reported; packets the writer had no room for
// are counted.
//
// Threads: PushPacket on the device's data thread; the rest from the
// controlling thread. One lock serialises them.

namespace vantoro::record {

// Types of the PIDs to record.
inline constexpr uint8_t kPidPAT = 0;
inline constexpr uint8_t kPidPMT = 1;
inline constexpr uint8_t kPidMPEG2Video = 2;
inline constexpr uint8_t kPidH264Video = 3;
inline constexpr uint8_t kPidVideo = 4;
inline constexpr uint8_t kPidMPEGAudio = 5;
inline constexpr uint8_t kPidAC3Audio = 6;
inline constexpr uint8_t kPidAACAudio = 7;
inline constexpr uint8_t kPidPCR = 8;
inline constexpr uint8_t kPidTeletext = 9;
inline constexpr uint8_t kPidSubtitles = 10;
// Audio kept in transport-stream recordings only (DTS, SMPTE 302M).
inline constexpr uint8_t kPidOtherAudio = 11;

struct TPidInfo {
  uint16_t PID = 0;
  uint8_t Type = 0;
};

struct TRecorderStats {
  uint64_t continuityErrors = 0;
  uint64_t bytesWritten = 0;     // reached the files
  uint64_t packetsDropped = 0;   // the writer had no room for them
  uint32_t splitCount = 0;
  std::vector<std::filesystem::path> files;
};

// The write budget the timer recordings use.
inline constexpr uint64_t kDefaultWriteBudget = 104857600;

class TRecorder {
 public:
  explicit TRecorder(TFileCreator creator = CreateNewFile);
  ~TRecorder();
  TRecorder(const TRecorder&) = delete;
  TRecorder& operator=(const TRecorder&) = delete;

  // kRecordTS, kRecordPS or kRecordAudioES (the first listed audio PID).
  void SetFormat(uint8_t format) { format_ = format; }
  // Program-stream option bits (see the packetizer), default 0x07.
  void SetOptions(uint8_t options) { options_ = options; }
  // 0: no splitting; else parts of about that many MiB.
  void SetSplitSize(uint64_t mebibytes);
  uint64_t SplitBytes() const { return splitBytes_; }
  void SetWriteBudget(uint64_t bytes) { budget_ = bytes; }
  // A source that can wait (a file read at full speed) is held back while
  // the disk catches up, instead of its packets being dropped.
  void SetWaitForRoom(bool wait) { waitForRoom_ = wait; }

  // Opens the file (never over an existing one) and starts recording; false
  // with Error() when it cannot.
  bool Start(std::vector<TPidInfo> pids, const std::filesystem::path& file, bool recordAll);
  // Adds a PID found later (a new audio track in the PMT) while running.
  void AddPID(uint16_t pid, uint8_t type);
  // False when not running (stopped, or stopped by an error).
  bool PushPacket(const uint8_t* packet);
  // Ends the recording: everything accepted is written and the file closed.
  // Returns false when any error occurred during the recording.
  bool Stop();

  bool Running() const { return running_.load(); }
  bool Failed() const;
  std::string Error() const;
  TRecorderStats Stats() const;
  // Stands in for a stalled disk (see the writer's own hook).
  void HoldWriterForTest(bool hold);

 private:
  struct TESStream;
  class TFileSink;

  bool Listed(uint16_t pid) const;
  void PushES(const uint8_t* packet);
  void ESPayload(TESStream& s, std::span<const uint8_t> bytes, bool start);
  void EmitChunk(TESStream& s);
  void EmitVideo(TESStream& s);
  void EmitAudio(TESStream& s);
  // Writes a unit of the current file; false when the writer had no room.
  bool WriteUnit(const uint8_t* data, size_t n);
  // Starts the next part when the bytes would take the current one over the size.
  void SplitCheck(size_t bytes);
  void NoteFailure();
  // Why a stopped recording holds less than it should, or empty.
  std::string MissingStreams() const;

  TFileCreator creator_;
  uint8_t format_ = kRecordTS;
  uint8_t options_ = 0x07;
  uint64_t splitBytes_ = 0;
  uint64_t budget_ = kDefaultWriteBudget;
  bool waitForRoom_ = false;

  mutable std::mutex lock_;
  std::atomic<bool> running_{false};
  bool recordAll_ = false;
  std::vector<TPidInfo> pids_;
  std::array<ts::TContinuity, 8192> continuity_{};
  std::array<uint8_t, 8192> types_{};  // the type of each listed PID, kNotListed else
  std::unique_ptr<TAsyncFileStream> stream_;
  std::filesystem::path firstFile_;
  uint64_t partBytes_ = 0;
  TRecorderStats stats_;
  std::string error_;
  // Program stream and audio ES.
  std::vector<std::unique_ptr<TESStream>> es_;
  std::unique_ptr<TFileSink> sink_;
  std::unique_ptr<TPacketizer> packetizer_;
  int64_t lastPCR_ = -1;  // 27 MHz
  bool videoStarted_ = false;
};

}  // namespace vantoro::record
