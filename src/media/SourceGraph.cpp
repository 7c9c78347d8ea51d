#include "media/SourceGraph.h"

#include <pthread.h>
#include <sched.h>

#include <optional>

#include "channels/TuningRecord.h"
#include "core/Thread.h"

namespace vantoro::media {

namespace {

using namespace vantoro::ts;

constexpr auto kTakeWait = std::chrono::milliseconds(100);
constexpr auto kIdleWait = std::chrono::milliseconds(100);

// A PID of the configuration, with its type bits.
bool ValidPID(uint16_t typedPID) { return channels::IsValidPID(typedPID & kPIDMask); }

// The output threads' priority: -2 lowest .. 2 highest, anything else normal.
// Raising needs rights the program usually lacks; a refusal keeps normal.
void ApplyPriority(int32_t priority) {
  if (priority < -2 || priority > 2 || priority == 0) return;
  sched_param param{};
  const int policy = priority < 0 ? SCHED_BATCH : SCHED_RR;
  if (priority < 0) {
    pthread_setschedparam(pthread_self(), policy, &param);
  } else {
    param.sched_priority = priority == 2 ? sched_get_priority_max(SCHED_RR) / 2 : 1;
    pthread_setschedparam(pthread_self(), policy, &param);
  }
}

}  // namespace

TCodec VideoCodecOf(uint16_t typedPID) {
  const TCodec c = ts::CodecOfTypeBits(typedPID, true);
  return c == TCodec::None ? TCodec::MPEG2Video : c;
}

// The detected format tells AC-3 from E-AC-3 and ADTS from LATM; before
// detection the configured type stands.
TCodec AudioCodecOf(uint16_t typedPID, const TFormatInfo& detected) {
  if (const TCodec c = ts::CodecOfFormat(detected); ts::IsAudioCodec(c)) return c;
  const TCodec c = ts::CodecOfTypeBits(typedPID, false);
  return c == TCodec::None ? TCodec::MPEGAudio : c;
}

struct TSourceGraph::TOutput {
  int stream = kVideoStream;
  bool video = true;
  uint16_t typedPID = 0;
  bool present = false;
  bool busy = false;
  std::unique_ptr<TDecoder> decoder;
  std::atomic<bool> formatSeen{false};  // the audio format was looked up since the configuration
  std::atomic<int64_t> lastSampleTime{kSourceTimeUnset};
  std::thread thread;
};

TSourceGraph::TSourceGraph(TDVBSourceSettings settings, IFrameSink& sink, TPCRRefClock* reference)
    : settings_(settings), sink_(sink), reference_(reference), demux_(settings.DemuxSettings()) {
  if (reference_) demux_.SetPCRObserver([reference](int64_t pcr) { reference->OnPCR(pcr); });
  demux_.SetFormatObserver([this](int stream) {
    if (stream == kVideoStream) Mark(TStartupStage::KeyPicture);
    {
      std::lock_guard lock(formatMutex_);
      ++formatEvents_;
    }
    formatFound_.notify_all();
  });
  video_ = std::make_unique<TOutput>();
  audio_ = std::make_unique<TOutput>();
  audio_->stream = kAudioStream;
  audio_->video = false;
  video_->thread = std::thread([this] {
    core::NameThisThread("graph video");
    OutputLoop(*video_);
  });
  audio_->thread = std::thread([this] {
    core::NameThisThread("graph audio");
    OutputLoop(*audio_);
  });
  dataThread_ = std::thread([this] {
    core::NameThisThread("graph data");
    DataLoop();
  });
}

TSourceGraph::~TSourceGraph() {
  quit_ = true;
  demux_.Stop();
  idle_.notify_all();
  video_->thread.join();
  audio_->thread.join();
  dataThread_.join();
  // The decoders give their buffers back to the demultiplexer's pools.
  video_->decoder.reset();
  audio_->decoder.reset();
}

int32_t TSourceGraph::Configure(TDemuxConfig& config) {
  std::lock_guard lock(mutex_);
  if (state_ != kSourceStopped) return kDemuxFail;
  TDemuxConfig copy = config;
  if (demux_.State() != kDemuxStopped) demux_.Stop();  // left paused by a detection
  const int32_t result = demux_.Configure(config);
  if (result != kDemuxOk) return result;
  config_ = copy;
  configured_ = true;
  if (reference_) reference_->OnPCR(kPCRUnset);  // another stream: the statistics start over
  video_->typedPID = copy.VideoPID;
  video_->present = ValidPID(copy.VideoPID) || (copy.Flags & kDemuxProgramStream) != 0;
  audio_->typedPID = copy.AudioPID;
  audio_->present = ValidPID(copy.AudioPID) || (copy.Flags & (kDemuxProgramStream | kDemuxAudioES)) != 0;
  // Video decoders are made here; audio ones on the first buffer, when the
  // detected format tells AC-3 from E-AC-3 and ADTS from LATM.
  TDecoderOptions videoOptions;
  const TCodec videoCodec = VideoCodecOf(copy.VideoPID);
  videoOptions.firstStampOnly = settings_.IgnoreH264PTS && videoCodec == TCodec::H264;
  video_->decoder = video_->present ? std::make_unique<TDecoder>(videoCodec, videoOptions) : nullptr;
  audio_->decoder.reset();
  audio_->formatSeen = false;
  video_->lastSampleTime = kSourceTimeUnset;
  audio_->lastSampleTime = kSourceTimeUnset;
  return kDemuxOk;
}

int32_t TSourceGraph::SetFileMode(bool on) {
  TDemuxConfig config;
  {
    std::lock_guard lock(mutex_);
    if (state_ != kSourceStopped) return kDemuxFail;
    if (!configured_) return kDemuxUnexpected;
    config = config_;
  }
  if (on)
    config.Flags |= kDemuxTSFile;
  else
    config.Flags &= ~kDemuxFileMode;
  return Configure(config);
}

bool TSourceGraph::FileMode() const {
  std::lock_guard lock(mutex_);
  return (config_.Flags & kDemuxFileMode) != 0;
}

void TSourceGraph::Hold() {
  if (state_ == kSourceStopped) demux_.Pause();
}

uint32_t TSourceGraph::DetectFormats(uint32_t wanted, std::chrono::milliseconds timeout) {
  if (state_ != kSourceStopped) return 0;
  // The streams fill their queues while their formats are looked for, so
  // the picture that showed the format is also the first one played: a
  // probe that threw its data away would cost a whole group of pictures.
  demux_.Pause();
  auto found = [&] {
    const uint32_t status = demux_.Statistics().status;
    uint32_t bits = 0;
    if ((wanted & 1) && (status & kStatusVideoFormatKnown)) bits |= 1;
    if ((wanted & 2) && (status & kStatusAudioFormatKnown)) bits |= 2;
    return bits;
  };
  const auto end = std::chrono::steady_clock::now() + timeout;
  // Read before the formats are looked at, so a format found in between
  // ends the wait at once.
  auto events = [&] {
    std::lock_guard lock(formatMutex_);
    return formatEvents_;
  };
  uint64_t seen = events();
  uint32_t bits = found();
  while (bits != wanted) {
    {
      std::unique_lock lock(formatMutex_);
      if (!formatFound_.wait_until(lock, end, [&] { return formatEvents_ != seen; })) break;
      seen = formatEvents_;
    }
    bits = found();
  }
  if (bits != wanted) demux_.Stop();
  Mark(TStartupStage::Detected);
  return bits;
}

int32_t TSourceGraph::Push(const uint8_t* data, size_t length) {
  if (length == 0) return kDemuxOk;
  return demux_.Push(data, length);
}

void TSourceGraph::EndOfInput() { demux_.Push(nullptr, 0); }

void TSourceGraph::Run() {
  {
    std::lock_guard lock(mutex_);
    demux_.Run();
    state_ = kSourceRunning;
  }
  idle_.notify_all();
}

void TSourceGraph::Pause() {
  {
    std::lock_guard lock(mutex_);
    demux_.Pause();
    state_ = kSourcePaused;
  }
  idle_.notify_all();
}

void TSourceGraph::Stop() {
  std::unique_lock lock(mutex_);
  state_ = kSourceStopped;
  ++stops_;
  demux_.Stop();
  idle_.wait(lock, [this] { return !video_->busy && !audio_->busy && dataBusy_ == 0; });
  // What the decoders still hold belongs to the stream before the stop.
  if (video_->decoder) video_->decoder->Flush();
  if (audio_->decoder) audio_->decoder->Flush();
}

void TSourceGraph::SetNotify(core::MessagePort* port, uint32_t message, uint32_t eventMask) {
  demux_.SetNotify(port, message, eventMask);
}

void TSourceGraph::SetDataCallback(std::function<void(const uint8_t*, size_t)> callback) {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return dataBusy_ == 0; });
  const bool on = static_cast<bool>(callback);
  dataCallback_ = std::move(callback);
  demux_.SetRawOutput(on);
}

void TSourceGraph::OutputLoop(TOutput& output) {
  ApplyPriority(settings_.Priority);
  const FrameSink sink = [this, &output](const TDecodedFrame& f) {
    if (f.pts != kNoPts) output.lastSampleTime = f.pts * 1000 / 9;
    if (f.video) {
      Mark(TStartupStage::FirstDecoded);
      sink_.VideoFrame(f.frame, f.pts);
    } else {
      sink_.AudioFrame(f.frame, f.pts);
    }
  };
  while (!quit_) {
    {
      std::unique_lock lock(mutex_);
      if (state_ == kSourceStopped || !output.present) {
        idle_.wait_for(lock, kIdleWait);
        continue;
      }
    }
    TSampleBuffer* buffer = demux_.TakeBuffer(output.stream, kTakeWait);
    if (!buffer) continue;
    // The audio decoder follows the format the demultiplexer found (AC-3 or
    // E-AC-3, ADTS or LATM): looked up at the first buffer and when a buffer
    // says it changed, without holding the graph's lock, since a pushing
    // thread may hold the demultiplexer's lock while it waits for buffers.
    std::optional<TFormatInfo> format;
    if (!output.video && (!output.formatSeen || (buffer->flags & kSampleFormatChanged))) {
      format = demux_.AudioFormat();
      output.formatSeen = true;
    }
    {
      std::lock_guard lock(mutex_);
      if (state_ == kSourceStopped || !output.present) {
        demux_.ReturnBuffer(buffer);
        continue;
      }
      output.busy = true;  // from here the decoder is this thread's alone
    }
    if (format) {
      const TCodec codec = AudioCodecOf(output.typedPID, *format);
      if (!output.decoder)
        output.decoder = std::make_unique<TDecoder>(codec);
      else if (output.decoder->Codec() != codec)
        output.decoder->Reopen(codec, sink);
    }
    TDecoder* decoder = output.decoder.get();
    const bool end = (buffer->flags & kSampleEndOfStream) != 0;
    if (decoder && output.video && buffer->fill > 0 && decoder->IsOpen()) Mark(TStartupStage::DecoderOpen);
    if (decoder)
      decoder->Decode(buffer, *buffer->pool, sink);
    else
      demux_.ReturnBuffer(buffer);
    if (end) sink_.EndOfStream(output.video);
    {
      std::lock_guard lock(mutex_);
      output.busy = false;
    }
    idle_.notify_all();
  }
}

void TSourceGraph::DataLoop() {
  while (!quit_) {
    uint64_t stops = 0;
    {
      std::unique_lock lock(mutex_);
      if (state_ == kSourceStopped || !dataCallback_) {
        idle_.wait_for(lock, kIdleWait);
        continue;
      }
      stops = stops_;
    }
    TSampleBuffer* buffer = demux_.TakeBuffer(kRawStream, kTakeWait);
    if (!buffer) continue;
    std::function<void(const uint8_t*, size_t)> callback;
    {
      std::lock_guard lock(mutex_);
      // A Stop() since the check above has returned already, or waits for
      // dataBusy_ alone, and a Run() after it does not make the buffer new:
      // it belongs to the stream before the stop.
      if (stops_ != stops) {
        demux_.ReturnBuffer(buffer);
        continue;
      }
      callback = dataCallback_;
      ++dataBusy_;
    }
    if (callback) callback(buffer->Bytes(), buffer->fill);
    demux_.ReturnBuffer(buffer);
    callback = nullptr;  // the copy goes while Stop() still waits for it
    {
      std::lock_guard lock(mutex_);
      --dataBusy_;
    }
    idle_.notify_all();
  }
}

TSourceStats TSourceGraph::Statistics() const {
  const TDemuxStats d = demux_.Statistics();
  TSourceStats s;
  s.state = state_.load();
  s.lastEvent = d.lastEvent;
  s.lastEventCount = d.lastEventCount;
  s.discontinuities = d.discontinuities;
  s.videoQueued = d.videoQueued;
  s.audioQueued = d.audioQueued;
  s.buffersAllocated = d.buffersAllocated;
  s.videoPTS = d.videoPTS;
  s.audioPTS = d.audioPTS;
  s.rawPCR = d.rawPCR;
  s.videoByteRate = d.videoBitRate;
  s.audioByteRate = d.audioBitRate;
  s.videoSampleTime = video_->lastSampleTime;
  s.audioSampleTime = audio_->lastSampleTime;
  if (reference_) {
    const TPCRClockStats clock = reference_->Stats();
    if (clock.referenceSet) s.clockDriftMs = static_cast<int32_t>(clock.totalAdjustmentMs);
  }
  s.videoFormat = demux_.VideoFormat();
  s.audioFormat = demux_.AudioFormat();
  std::lock_guard lock(mutex_);
  s.status = d.status;
  if (video_->present) s.status |= kSourceVideoConnected;
  if (audio_->present) s.status |= kSourceAudioConnected;
  if (video_->present) s.videoPID = d.videoPID;
  if (audio_->present) s.audioPID = d.audioPID;
  return s;
}

}  // namespace vantoro::media
