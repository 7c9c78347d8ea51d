#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/MessagePort.h"
#include "media/Decoder.h"
#include "media/FrameSink.h"
#include "media/StartupTrace.h"
#include "ts/FormatInfo.h"
#include "ts/PCRRefClock.h"
#include "ts/SourceSettings.h"
#include "ts/TSDemuxer.h"

// The program's playback source and the decoders behind it: the
// demultiplexer takes the played transport stream (or file), and three
// outputs take its queues on threads of their own: "Video" and "Audio"
// decode their elementary streams into a frame sink, "Data" hands the raw
// transport stream to a callback. Buffers go from the demultiplexer's pool to
// the decoders without a copy.
//
// Threads: Push from one producer (the device's data thread or a file
// reader); the output threads; the rest from the player's thread.

namespace vantoro::media {

// Source states.
inline constexpr int kSourceStopped = 0;
inline constexpr int kSourcePaused = 1;
inline constexpr int kSourceRunning = 2;

// Status bits beyond the demultiplexer's.
inline constexpr uint32_t kSourceVideoConnected = 0x1;
inline constexpr uint32_t kSourceAudioConnected = 0x2;
inline constexpr uint32_t kSourceVideoReconnected = 0x10;
inline constexpr uint32_t kSourceAudioReconnected = 0x20;

// A 64-bit time that was never set.
inline constexpr int64_t kSourceTimeUnset = ts::kSampleTimeUnset;
// The clock adjustment when there is no DVB clock or no completed window.
inline constexpr int32_t kSourceNoDrift = 2147483647;

// What the source reports about itself (for the signal window and the
// status line).
struct TSourceStats {
  int32_t state = kSourceStopped;
  uint32_t lastEvent = 0;  // 0 none, 1 buffer overflow, 2 audio missing, 3 gap, 4 too late
  uint32_t discontinuities = 0;
  uint32_t videoQueued = 0;
  uint32_t audioQueued = 0;
  uint32_t buffersAllocated = 0;
  int64_t videoPTS = kSourceTimeUnset;       // 90 kHz
  int64_t audioPTS = kSourceTimeUnset;
  int64_t videoSampleTime = kSourceTimeUnset;  // 100 ns, of the last sample delivered
  int64_t audioSampleTime = kSourceTimeUnset;
  int64_t rawPCR = kSourceTimeUnset;  // 27 MHz
  uint32_t status = 0;
  uint32_t videoByteRate = 0;
  uint32_t audioByteRate = 0;
  uint32_t lastEventCount = 0;
  ts::TFormatInfo videoFormat;
  ts::TFormatInfo audioFormat;
  int32_t clockDriftMs = kSourceNoDrift;
  uint16_t videoPID = 0xFFFF;
  uint16_t audioPID = 0xFFFF;
};

// The decoder a configured stream needs, by the type bits of its PID and
// the format the demultiplexer found.
TCodec VideoCodecOf(uint16_t typedPID);
TCodec AudioCodecOf(uint16_t typedPID, const ts::TFormatInfo& detected);

class TSourceGraph {
 public:
  // With a reference clock (the "UseDVBClock" setting) the PCRs of the
  // played stream drive it.
  TSourceGraph(ts::TDVBSourceSettings settings, IFrameSink& sink, ts::TPCRRefClock* reference = nullptr);
  ~TSourceGraph();
  TSourceGraph(const TSourceGraph&) = delete;
  TSourceGraph& operator=(const TSourceGraph&) = delete;

  // Only while stopped (else kDemuxFail). File mode comes from the flags.
  int32_t Configure(ts::TDemuxConfig& config);
  // Switches the last configuration between file and live input; only while
  // stopped.
  int32_t SetFileMode(bool on);
  bool FileMode() const;
  // Keeps what arrives from now on in the queues, for the Run, Pause or
  // detection that follows; only while stopped.
  void Hold();
  // Waits until the wanted formats (bit 0 video, bit 1 audio) are known or
  // the time is up; answers those known. What arrives meanwhile is kept.
  uint32_t DetectFormats(uint32_t wanted, std::chrono::milliseconds timeout);

  int32_t Push(const uint8_t* data, size_t length);
  // The input ended: what is buffered goes out, then each stream ends.
  void EndOfInput();

  void Run();
  void Pause();
  // Stops the outputs; returns when no output thread is inside a decoder or
  // the data callback, and none enters one until the next Run or Pause.
  void Stop();
  int State() const { return state_.load(); }

  // Source notices (buffer overflow, timestamp jumps) and format changes.
  void SetNotify(core::MessagePort* port, uint32_t message, uint32_t eventMask);
  // The "Data" output; none disconnects it.
  void SetDataCallback(std::function<void(const uint8_t*, size_t)> callback);

  // Where the stages of starting up are marked (the first key picture,
  // detection, the decoder's first data, the first decoded picture); none:
  // not marked. It must outlive the graph.
  void SetStartupTrace(TStartupTrace* trace) { trace_ = trace; }

  TSourceStats Statistics() const;
  // 0 audio PTS, 1 video PTS, 2 PCR, in 100 ns (subtitle timing).
  int32_t GetTime(int which, int64_t& time100ns) const { return demux_.GetTime(which, time100ns); }
  const ts::TDVBSourceSettings& Settings() const { return settings_; }
  ts::TFormatInfo VideoFormat() const { return demux_.VideoFormat(); }
  ts::TFormatInfo AudioFormat() const { return demux_.AudioFormat(); }

 private:
  struct TOutput;
  void OutputLoop(TOutput& output);
  void DataLoop();
  void Mark(TStartupStage stage) {
    if (TStartupTrace* trace = trace_.load()) trace->Mark(stage);
  }

  const ts::TDVBSourceSettings settings_;
  IFrameSink& sink_;
  ts::TPCRRefClock* const reference_;
  ts::TTSDemuxer demux_;

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  ts::TDemuxConfig config_;
  bool configured_ = false;
  std::atomic<int> state_{kSourceStopped};
  std::atomic<bool> quit_{false};
  std::unique_ptr<TOutput> video_;
  std::unique_ptr<TOutput> audio_;
  std::function<void(const uint8_t*, size_t)> dataCallback_;
  int dataBusy_ = 0;
  uint64_t stops_ = 0;  // Stop() calls: a raw buffer taken before one is not handed on
  std::thread dataThread_;
  std::atomic<TStartupTrace*> trace_{nullptr};
  // Counts the formats the demultiplexer found, for a detection waiting on
  // them; taken under the demultiplexer's lock, so nothing is called under it.
  std::mutex formatMutex_;
  std::condition_variable formatFound_;
  uint64_t formatEvents_ = 0;
};

}  // namespace vantoro::media
