#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/MessagePort.h"
#include "core/Sleeper.h"
#include "ts/FormatInfo.h"
#include "ts/AudioESFramer.h"
#include "ts/PacketRealigner.h"
#include "ts/SampleBuffer.h"
#include "ts/StreamTypes.h"

// The demultiplexer of the playing service: takes its transport stream (or,
// for files, a program stream or a bare audio stream) in blocks, extracts one
// video and one audio elementary stream, reassembles their PES packets into
// sample buffers stamped with a continuous PTS and a reference time from the
// PCR, and queues them for the decoders. It reports format changes, bridges
// timestamp wraps and jumps, paces file input by the fill of its queues, can
// switch each stream on and off at PES boundaries, and can pass the other
// packets on as a raw transport stream.
//
// Threads: one producer calls Push (the device's data thread or a file
// reader); each output has one consumer calling TakeBuffer/ReturnBuffer;
// everything else may be called from any thread. One lock serialises all but
// the buffer hand-over.

namespace vantoro::ts {

// Result codes, as the players compare them.
inline constexpr int32_t kDemuxOk = 0;
inline constexpr int32_t kDemuxFail = static_cast<int32_t>(0x80004005);
inline constexpr int32_t kDemuxUnexpected = static_cast<int32_t>(0x8000FFFF);
inline constexpr int32_t kDemuxOutOfMemory = static_cast<int32_t>(0x8007000E);
inline constexpr int32_t kDemuxNoTime = static_cast<int32_t>(0x80040213);

// Flags of the configuration.
inline constexpr uint32_t kDemuxTSFile = 0x02;  // transport stream from a file
inline constexpr uint32_t kDemuxProgramStream = 0x04;
inline constexpr uint32_t kDemuxAudioES = 0x08;
inline constexpr uint32_t kDemuxFileMode = 0x0E;  // any of these: file input
inline constexpr uint32_t kDemuxAudioWaitForever = 0x100;
inline constexpr uint32_t kDemuxVersion = 0x0308;

// The 24-byte configuration record.
struct TDemuxConfig {
  static constexpr size_t kSize = 24;

  uint16_t VideoPID = 0;  // 13 bits, the video type in the top 3
  uint8_t VideoPriority = 0;
  uint8_t VideoSkip = 0;
  uint16_t AudioPID = 0;  // 13 bits, the audio type in the top 3
  uint8_t AudioSelect = 0;
  uint8_t AudioSkip = 0;
  uint16_t PCRPID = 0;
  uint32_t BufferCount = 0;  // 0: 1000
  uint32_t BufferSize = 0;   // 0: 8192
  uint32_t Flags = 0;

  static TDemuxConfig Read(std::span<const uint8_t> bytes);
  std::array<uint8_t, kSize> Write() const;
};

// Streams of TakeBuffer and the raw-data callbacks.
inline constexpr int kVideoStream = 0;
inline constexpr int kAudioStream = 1;
inline constexpr int kRawStream = 2;

// Run states.
inline constexpr uint8_t kDemuxStopped = 0;
inline constexpr uint8_t kDemuxProbing = 1;
inline constexpr uint8_t kDemuxPaused = 2;
inline constexpr uint8_t kDemuxRunning = 3;

// Events posted to the notification port (wParam), each once between resets;
// the players pass them on to their owner unchanged (message 1335).
enum TDemuxEvent : uint32_t {
  kEventNoBuffer = 1,
  kEventTimestampJump = 3,
  kEventQueueOverrun = 4,
  kEventVideoFormat = 128,
  kEventAudioFormat = 129,
};

// Status bits of the statistics.
inline constexpr uint32_t kStatusVideoReceiving = 0x1000;
inline constexpr uint32_t kStatusAudioReceiving = 0x2000;
inline constexpr uint32_t kStatusVideoDelivering = 0x10000;
inline constexpr uint32_t kStatusAudioDelivering = 0x20000;
inline constexpr uint32_t kStatusVideoFormatKnown = 0x100000;
inline constexpr uint32_t kStatusAudioFormatKnown = 0x200000;
inline constexpr uint32_t kStatusVideoEnabled = 0x100;
inline constexpr uint32_t kStatusAudioEnabled = 0x200;

struct TDemuxStats {
  uint32_t discontinuities = 0;
  uint32_t videoQueued = 0;
  uint32_t audioQueued = 0;
  uint32_t buffersAllocated = 0;
  int64_t videoPTS = kSampleTimeUnset;
  int64_t audioPTS = kSampleTimeUnset;
  int64_t rawPCR = kSampleTimeUnset;
  uint32_t lastEvent = 0;
  uint32_t lastEventCount = 0;
  uint32_t status = 0;
  uint32_t videoBitRate = 0;  // bytes per second
  uint32_t audioBitRate = 0;
  uint16_t videoPID = 0;
  uint16_t audioPID = 0;
};

// What the demultiplexer takes from the player settings.
struct TDemuxSettings {
  uint32_t liveAudioMaxMs = 700;  // audio queue limit in live mode
  uint32_t fileAudioMaxMs = 0;    // 0: no limit
  bool reportJumps = true;
  bool mpeg2InDepth = true;  // search the whole buffer for an MPEG-2 sequence header
  bool h264Aspect = false;   // keep parsing H.264/HEVC headers after the format is known
  bool allMPEGAudio = false; // accept every MPEG audio version and layer, not only MPEG-1 Layer II
};

class TTSDemuxer {
 public:
  explicit TTSDemuxer(TDemuxSettings settings = {}, core::Sleeper* sleeper = nullptr);
  ~TTSDemuxer();
  TTSDemuxer(const TTSDemuxer&) = delete;
  TTSDemuxer& operator=(const TTSDemuxer&) = delete;

  // Sets PIDs, types and modes and resets every stream. The flags gain the
  // version in their top 16 bits.
  int32_t Configure(TDemuxConfig& config);
  // Feeds data; length 0 flushes (each stream queues its buffer and an
  // end-of-stream buffer).
  int32_t Push(const uint8_t* data, size_t length);
  // Probes for the formats of the wanted streams (bit 0 video, bit 1 audio);
  // answers the wanted bits whose format was found or changed.
  uint32_t DetectFormats(uint32_t wanted, std::chrono::milliseconds timeout);
  // Bit 0 video, bit 1 audio; streams stop and resume at PES boundaries.
  void EnableStreams(uint32_t bits);
  // 0 audio PTS, 1 video PTS, 2 current PCR, in 100 ns; kDemuxNoTime when unset.
  int32_t GetTime(int which, int64_t& time100ns) const;
  void GetBitRates(uint32_t& video, uint32_t& audio) const;
  TDemuxStats Statistics() const;
  // Every continuity-corrected PCR (27 MHz), under the lock: what drives the
  // DVB clock. The observer must not call the demultiplexer.
  void SetPCRObserver(std::function<void(int64_t)> observer);
  // A stream's format was found, or changed (kVideoStream, kAudioStream),
  // under the lock: the observer must not call the demultiplexer.
  void SetFormatObserver(std::function<void(int)> observer);
  void SetNotify(core::MessagePort* port, uint32_t message, uint32_t eventMask);
  // Connects the raw transport-stream output.
  void SetRawOutput(bool on);

  // For the consumers: the next buffer of a stream (waits up to the time,
  // none while neither paused nor running), and giving it back.
  TSampleBuffer* TakeBuffer(int stream, std::chrono::milliseconds wait = std::chrono::milliseconds(1000));
  void ReturnBuffer(TSampleBuffer* buffer);

  void Pause();
  void Run();
  void Stop();
  uint8_t State() const { return state_.load(); }
  // Copies, taken under the lock.
  TFormatInfo VideoFormat() const;
  TFormatInfo AudioFormat() const;

 private:
  struct TStream;

  void ResetLocked();
  void PushTS(const uint8_t* data, size_t length);
  void PushPS(const uint8_t* data, size_t length);
  void PushAudioES(const uint8_t* data, size_t length);
  void FlushLocked();
  void Packet(const uint8_t* p);
  bool PacketStep(TStream& s, const uint8_t* p);
  void PESData(TStream& s, const uint8_t* data, size_t count, bool start);
  // At a PES start: whether the open buffer goes out now.
  bool StartCheck(TStream& s);
  // A buffer is complete (full, or the end of its PES): checked and delivered,
  // or kept open when audio needs more bytes to show its format.
  void Complete(TStream& s, bool pesEnded);
  bool DetectFormat(TStream& s, TSampleBuffer& b);
  void ApplyFormat(TStream& s, TFormatInfo format, TSampleBuffer& b);
  void Deliver(TStream& s, TSampleBuffer* b);
  void Discontinuity(TStream& s);
  int64_t PTSStep(TStream& s, int64_t raw);
  void PCRStep(int64_t raw);
  int64_t ReferenceTime() const;
  void RawPacket(const uint8_t* p);
  void BitRatesLocked(uint32_t& video, uint32_t& audio) const;
  void PostEvent(uint32_t event);
  void PostFormat(uint32_t event, uint32_t changes);
  bool FileMode() const { return (flags_ & kDemuxFileMode) != 0; }
  TStream& StreamOf(int stream);

  TDemuxSettings settings_;
  core::SystemSleeper ownSleeper_;
  core::Sleeper& sleeper_;

  // Taken by every public call but the buffer queues' (which wait on their
  // own); nothing called under it calls back into the demultiplexer.
  mutable std::mutex lock_;
  std::unique_ptr<TStream> video_;
  std::unique_ptr<TStream> audio_;
  std::unique_ptr<TBufferQueue> rawQueue_;
  TSampleBuffer* rawBuffer_ = nullptr;
  bool rawOutput_ = false;
  std::unique_ptr<TSamplePool> pool_;
  // Pools replaced by a new configuration, kept while consumers may still
  // hold their buffers.
  std::vector<std::unique_ptr<TSamplePool>> retiredPools_;
  std::unique_ptr<TPacketRealigner> realigner_;
  bool scrambledStart_ = false;
  // Read by Push before it takes the lock (to wait for room in file mode).
  std::atomic<uint32_t> flags_{0};
  enum class TInputMode : uint8_t { Transport, Program, AudioES };
  TInputMode inputMode_ = TInputMode::Transport;
  std::atomic<uint8_t> state_{kDemuxStopped};
  // In file mode Push waits for room in this stream's queue.
  enum class TFileGate : uint8_t { None, Video, Audio };
  std::atomic<TFileGate> gate_{TFileGate::None};
  uint16_t pcrPID_ = 0;
  bool pcrOnStream_ = false;
  int64_t lastPCR_ = kSampleTimeUnset;
  int64_t pcrOffset_ = 0;
  int64_t rawPCR_ = kSampleTimeUnset;
  uint32_t discontinuities_ = 0;
  std::vector<uint8_t> work_;  // program-stream input

  // Program stream.
  uint8_t psAudioSubStream_ = 0;  // 0: the first seen; 0xFF: none
  bool psSubStreamSelection_ = true;
  size_t psSkip_ = 0;           // bytes of a unit still to skip
  TStream* psTarget_ = nullptr;  // where the rest of the current PES goes
  size_t psRemaining_ = 0;

  // Audio ES.
  TAudioESFramer esFramer_;  // audio-ES input

  std::function<void(int64_t)> pcrObserver_;
  std::function<void(int)> formatObserver_;
  // Notifications.
  core::MessagePort* port_ = nullptr;
  uint32_t message_ = 0;
  uint32_t eventMask_ = 0;
  std::array<uint32_t, 8> eventCounts_{};
  uint32_t lastEvent_ = 0;
};

}  // namespace vantoro::ts
