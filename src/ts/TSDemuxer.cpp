/*
 * Splits a byte stream into a video and an audio output: transport packets, a program stream or a
 * bare audio elementary stream. Payload goes into pooled sample buffers that carry a PTS, a
 * reference time and flags, and onto one queue per stream; in transport mode, other PIDs can go
 * whole to a raw queue. Push works under lock_: transport data is realigned to packets, each
 * packet's PID picks its stream, and PESData assembles PES payload into buffers. Meanwhile PTSStep
 * and PCRStep unwrap and bridge the clocks. A buffer that begins a PES has its format detected
 * before Deliver queues it or empties it. Configure sets streams and pool first, consumers use
 * TakeBuffer and ReturnBuffer, and Stop releases every waiter before resetting.
 */
#include "ts/TSDemuxer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "channels/TuningRecord.h"
#include "core/Log.h"
#include "ts/AudioESFramer.h"
#include "ts/AudioHeaders.h"
#include "ts/BitRateMeter.h"
#include "ts/PESAssembler.h"
#include "ts/PSUnit.h"
#include "ts/PacketFields.h"
#include "ts/VideoHeaders.h"

namespace vantoro::ts {

namespace {

constexpr uint32_t kDefaultBuffers = 1000;
constexpr uint32_t kDefaultBufferSize = 8192;
constexpr uint32_t kAES3BufferSize = 65536;
// File mode waits this long for each try at a buffer or at queue room; live mode never waits.
constexpr auto kPoolWait = std::chrono::milliseconds(1000);
// Without kDemuxAudioWaitForever, a file push waits at most this once for the audio queue and then
// goes on.
constexpr auto kAudioGateWait = std::chrono::milliseconds(1000);
constexpr int64_t kMaxPTSStep = 270000;        // 3 s at 90 kHz
constexpr int64_t kMaxPCRStep = 81000000;      // 3 s at 27 MHz
constexpr int64_t kPTSFrame = 3600;            // 40 ms at 90 kHz
constexpr int64_t kPCRFrame = 1080000;         // 40 ms at 27 MHz
constexpr int64_t kPCRWrap = int64_t{600} << 32;  // 2^33 × 300
// Bytes a program-stream unit needs in hand before it is parsed; a video PTS is read only from a
// header that ends within them.
constexpr size_t kStartCodeLookahead = 24;
// Live video PES whose first packet goes to the decoder at once after a
// start (see PESData).
constexpr uint32_t kQuickStartPES = 8;

// kDeliver queues every buffer. kResumeAtStart drops buffers until a PES start and delivers from
// there. kDiscard drops all of them. kStopAtStart delivers until the next PES start and then turns
// into kDiscard.
enum : uint8_t { kDeliver = 0, kResumeAtStart = 1, kDiscard = 2, kStopAtStart = 3 };

// The format the configuration's type bits ask for; unspecified for bits
// that name no codec.
uint8_t VideoFormatOf(uint16_t typed) {
  // E.g. type bits 0x8000 give the H.264 format code, while bits that name no video codec leave
  // the format unspecified, and FindVideo then tries every parser.
  const TCodec c = CodecOfTypeBits(typed, true);
  return c == TCodec::None ? kFormatVideo : CodecInfo(c).formatCode;
}

uint8_t AudioFormatOf(uint16_t typed) {
  const TCodec c = CodecOfTypeBits(typed, false);
  return c == TCodec::None ? kFormatAudio : CodecInfo(c).formatCode;
}

// With no format configured, tries MPEG-2, then H.264, then HEVC; the first parser that finds a
// header wins, and a negative result means none did.
std::ptrdiff_t FindVideo(uint8_t configured, const uint8_t* d, size_t n, TFormatInfo& f) {
  switch (configured) {
    case kFormatMPEG2Video: return FindMPEG2VideoHeader(d, n, f);
    case kFormatH264Video: return FindH264SPS(d, n, f);
    case kFormatHEVCVideo: return FindHEVCSPS(d, n, f);
    default: {
      std::ptrdiff_t at = FindMPEG2VideoHeader(d, n, f);
      if (at < 0) at = FindH264SPS(d, n, f);
      if (at < 0) at = FindHEVCSPS(d, n, f);
      return at;
    }
  }
}

// A PTS field with its '0010'/'0011' prefix below 0x40 and the three marker bits set.
bool ReadPTS(const uint8_t* h, int64_t& pts) {
  // Byte 7's top bit flags a PTS, and byte 8, the header data length, must hold at least its five
  // bytes.
  if (!(h[7] & 0x80) || h[8] < 5) return false;
  const uint8_t* t = h + 9;
  // The marker bits are bit 0 of bytes 0, 2 and 4 of the field.
  if (t[0] >= 0x40 || !(t[0] & 1) || !(t[2] & 1) || !(t[4] & 1)) return false;
  pts = ReadTimestamp(t);
  return true;
}

}  // namespace

// One output stream with its PES state.
struct TTSDemuxer::TStream {
  explicit TStream(int index) : index(index) {}

  const int index;  // kVideoStream or kAudioStream
  uint16_t pid = 0;
  bool valid = false;
  uint8_t configured = kFormatUnknown;  // format code of the configured type
  // Bytes dropped behind each PES header, given to the assembler together with extraSkip at every
  // PES start.
  uint8_t skip = 0;
  uint8_t extraSkip = 0;  // program-stream AC-3 sub-stream header
  // 0 takes every packet, 1 only packets with transport_priority set, 2 only packets with it
  // clear.
  uint8_t prioritySelect = 0;
  TBufferQueue queue;
  TSampleBuffer* current = nullptr;

  // PES state.
  TPESAssembler pes;
  // Set at a PES start when no buffer is open: the next buffer taken gets pendingFlags and
  // pendingPTS.
  bool startPending = false;
  int64_t pendingPTS = kSampleTimeUnset;
  uint8_t pendingFlags = 0;
  // A jump is a gap here even where the stream announces it: the decoders
  // start over either way.
  TContinuity continuity{false};
  bool discontinuity = false;
  // An unscrambled payload packet has been seen; until then scrambled packets of the stream are
  // dropped and fail the push.
  bool clearSeen = false;
  int64_t lastPTS = kSampleTimeUnset;
  // Added to each raw PTS to carry it past 33-bit wraps and, in file mode, past jumps.
  int64_t offset = 0;

  // Delivery.
  bool enabled = true;
  uint8_t delivery = kDeliver;
  // The first buffer queued after a reset is marked as a discontinuity.
  bool firstBuffer = true;
  // Set once one buffer meets Deliver's start conditions; buffers before that go back to the pool.
  bool delivering = false;
  // A payload packet got past the continuity check; DetectFormats restarts its timeout when this
  // first turns on.
  bool receiving = false;
  bool formatKnown = false;
  bool formatChanged = false;
  TFormatInfo format;
  uint32_t quickPES = 0;  // PES begun early since the start

  TBitRateMeter bitRate;  // video
};

// Fields are little-endian at fixed offsets, and bytes 10 and 11 are not read; input shorter than
// kSize gives a default config.
TDemuxConfig TDemuxConfig::Read(std::span<const uint8_t> b) {
  TDemuxConfig c;
  if (b.size() < kSize) return c;
  auto u16 = [&](size_t o) { return static_cast<uint16_t>(b[o] | b[o + 1] << 8); };
  auto u32 = [&](size_t o) { return uint32_t{b[o]} | uint32_t{b[o + 1]} << 8 | uint32_t{b[o + 2]} << 16 | uint32_t{b[o + 3]} << 24; };
  c.VideoPID = u16(0);
  c.VideoPriority = b[2];
  c.VideoSkip = b[3];
  c.AudioPID = u16(4);
  c.AudioSelect = b[6];
  c.AudioSkip = b[7];
  c.PCRPID = u16(8);
  c.BufferCount = u32(12);
  c.BufferSize = u32(16);
  c.Flags = u32(20);
  return c;
}

// Mirrors Read; the bytes it does not write stay zero.
std::array<uint8_t, TDemuxConfig::kSize> TDemuxConfig::Write() const {
  std::array<uint8_t, kSize> b{};
  auto u16 = [&](size_t o, uint16_t v) {
    b[o] = static_cast<uint8_t>(v);
    b[o + 1] = static_cast<uint8_t>(v >> 8);
  };
  auto u32 = [&](size_t o, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[o + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  u16(0, VideoPID);
  b[2] = VideoPriority;
  b[3] = VideoSkip;
  u16(4, AudioPID);
  b[6] = AudioSelect;
  b[7] = AudioSkip;
  u16(8, PCRPID);
  u32(12, BufferCount);
  u32(16, BufferSize);
  u32(20, Flags);
  return b;
}

// Without a sleeper, the demuxer's own is used; the pool starts at 1000 buffers of 8192 bytes
// until Configure asks for others.
TTSDemuxer::TTSDemuxer(TDemuxSettings settings, core::Sleeper* sleeper)
    : settings_(settings),
      sleeper_(sleeper ? *sleeper : static_cast<core::Sleeper&>(ownSleeper_)),
      video_(std::make_unique<TStream>(kVideoStream)),
      audio_(std::make_unique<TStream>(kAudioStream)),
      rawQueue_(std::make_unique<TBufferQueue>()),
      pool_(std::make_unique<TSamplePool>(kDefaultBuffers, kDefaultBufferSize)),
      realigner_(std::make_unique<TPacketRealigner>(TPacketRealigner::kAutoStride)) {}

// Stop first releases every waiter, so no thread is still blocked on a queue while ResetLocked
// empties it.
TTSDemuxer::~TTSDemuxer() {
  Stop();
  std::lock_guard lock(lock_);
  ResetLocked();
}

TTSDemuxer::TStream& TTSDemuxer::StreamOf(int stream) { return stream == kVideoStream ? *video_ : *audio_; }

TFormatInfo TTSDemuxer::VideoFormat() const {
  std::lock_guard lock(lock_);
  return video_->format;
}

TFormatInfo TTSDemuxer::AudioFormat() const {
  std::lock_guard lock(lock_);
  return audio_->format;
}

// --- Configuration and states ---

int32_t TTSDemuxer::Configure(TDemuxConfig& config) {
  std::lock_guard lock(lock_);
  // The reset returns every held buffer to the current pool before the pool may be replaced below.
  ResetLocked();
  // Only the low 16 bits are flags; the high 16 return the version to the caller.
  flags_ = config.Flags & 0xFFFF;
  inputMode_ = (flags_ & kDemuxProgramStream) ? TInputMode::Program
               : (flags_ & kDemuxAudioES)    ? TInputMode::AudioES
                                             : TInputMode::Transport;
  // In audio ES mode only the type bits of the configured PID are kept, and its PID bits are
  // replaced by a fixed value.
  const uint16_t audioTyped = inputMode_ == TInputMode::AudioES ? static_cast<uint16_t>((config.AudioPID & 0xE000) | 100) : config.AudioPID;

  video_->pid = config.VideoPID & 0x1FFF;
  // An audio ES input never has video.
  video_->valid = channels::IsValidPID(video_->pid) && inputMode_ != TInputMode::AudioES;
  video_->configured = VideoFormatOf(config.VideoPID);
  video_->skip = config.VideoSkip;
  video_->prioritySelect = config.VideoPriority;
  audio_->pid = audioTyped & 0x1FFF;
  audio_->valid = channels::IsValidPID(audio_->pid);
  audio_->configured = AudioFormatOf(audioTyped);
  esFramer_.Configure(audio_->configured);
  audio_->skip = config.AudioSkip;
  // Only transport mode uses AudioSelect as a priority choice, and only its value 1; audio never
  // gets selection 2.
  audio_->prioritySelect = inputMode_ == TInputMode::Transport && config.AudioSelect == 1 ? 1 : 0;
  // In program mode AudioSelect names the private-stream-1 sub-stream to keep, where 0 takes the
  // first AC-3 one seen; 0xFF leaves it unused.
  psAudioSubStream_ = inputMode_ == TInputMode::Program ? config.AudioSelect : 0xFF;
  psSubStreamSelection_ = true;
  pcrPID_ = config.PCRPID & 0x1FFF;
  pcrOnStream_ = false;

  const uint32_t count = config.BufferCount ? config.BufferCount : kDefaultBuffers;
  uint32_t size = config.BufferSize ? config.BufferSize : kDefaultBufferSize;
  // AES3 audio always gets 65536-byte buffers, whatever the config asks.
  if (audio_->configured == kFormatAES3Audio) size = kAES3BufferSize;
  try {
    // The pool is rebuilt only when count or size differ; the old one moves to retiredPools_,
    // because buffers still held by consumers return to it through their pool pointer.
    if (pool_->Count() != count || pool_->BufferSize() != size) {
      retiredPools_.push_back(std::move(pool_));
      pool_ = std::make_unique<TSamplePool>(count, size);
    }
  } catch (const std::bad_alloc&) {
    return kDemuxOutOfMemory;
  }
  // Undoes an earlier Stop of the pool and the queues, so their waits work again.
  pool_->Restart();
  for (TBufferQueue* q : {&video_->queue, &audio_->queue, rawQueue_.get()}) q->Restart();
  config.Flags = (config.Flags & 0xFFFF) | (kDemuxVersion << 16);
  return kDemuxOk;
}

void TTSDemuxer::ResetLocked() {
  for (TStream* s : {video_.get(), audio_.get()}) {
    if (s->current) pool_->Release(s->current);
    s->current = nullptr;
    s->queue.Clear(*pool_);
    s->pes.Stop();
    s->startPending = false;
    s->continuity.Reset();
    s->discontinuity = false;
    s->clearSeen = false;
    s->lastPTS = kSampleTimeUnset;
    s->offset = 0;
    // An enabled stream waits for the next PES start before delivering again; a disabled one
    // discards.
    s->delivery = s->enabled ? kResumeAtStart : kDiscard;
    s->firstBuffer = true;
    s->delivering = false;
    s->receiving = false;
    s->formatChanged = false;
    s->quickPES = 0;
    s->bitRate.Reset();
    s->extraSkip = 0;
  }
  if (rawBuffer_) pool_->Release(rawBuffer_);
  rawBuffer_ = nullptr;
  rawQueue_->Clear(*pool_);
  lastPCR_ = kSampleTimeUnset;
  pcrOffset_ = 0;
  rawPCR_ = kSampleTimeUnset;
  work_.clear();
  psSkip_ = 0;
  psTarget_ = nullptr;
  psRemaining_ = 0;
  esFramer_.Reset();
  realigner_->Reset();
  // Zeroed counts let PostEvent report each event once more.
  eventCounts_.fill(0);
}

void TTSDemuxer::Pause() {
  std::lock_guard lock(lock_);
  pool_->Restart();
  for (TBufferQueue* q : {&video_->queue, &audio_->queue, rawQueue_.get()}) q->Restart();
  // In file mode the push waits on the video queue when there is video, otherwise on the audio
  // queue, otherwise on neither.
  gate_ = !FileMode() ? TFileGate::None : video_->valid ? TFileGate::Video : audio_->valid ? TFileGate::Audio : TFileGate::None;
  // Set here only when the audio format is already known; otherwise ApplyFormat sets it. E.g.
  // 24000 B/s with 500 ms gives 12000 bytes.
  if (gate_ == TFileGate::Audio && audio_->formatKnown && settings_.fileAudioMaxMs > 0)
    audio_->queue.SetByteLimit(size_t{audio_->format.ByteRate} * settings_.fileAudioMaxMs / 1000);
  state_ = kDemuxPaused;
}

void TTSDemuxer::Run() {
  std::lock_guard lock(lock_);
  // Only a stopped demuxer needs its pool and queues restarted; a paused one is running already.
  if (state_ == kDemuxStopped) {
    pool_->Restart();
    for (TBufferQueue* q : {&video_->queue, &audio_->queue, rawQueue_.get()}) q->Restart();
  }
  state_ = kDemuxRunning;
}

void TTSDemuxer::Stop() {
  // Release every waiter before taking the lock: the producer may wait on a
  // queue while holding nothing, consumers wait outside the lock.
  state_ = kDemuxStopped;
  pool_->Stop();
  for (TBufferQueue* q : {&video_->queue, &audio_->queue, rawQueue_.get()}) q->Stop();
  std::lock_guard lock(lock_);
  ResetLocked();
}

void TTSDemuxer::EnableStreams(uint32_t bits) {
  std::lock_guard lock(lock_);
  for (TStream* s : {video_.get(), audio_.get()}) {
    // A stream's index is the bit number in bits that enables it.
    const bool on = (bits >> s->index) & 1;
    s->enabled = on;
    if (on) {
      // Enabling cancels a pending stop or a discard; disabling a delivering stream lets it finish
      // up to the next PES start.
      if (s->delivery == kStopAtStart) s->delivery = kDeliver;
      else if (s->delivery == kDiscard) s->delivery = kResumeAtStart;
    } else {
      if (s->delivery == kDeliver) s->delivery = kStopAtStart;
      else if (s->delivery == kResumeAtStart) s->delivery = kDiscard;
    }
  }
}

void TTSDemuxer::SetPCRObserver(std::function<void(int64_t)> observer) {
  std::lock_guard lock(lock_);
  pcrObserver_ = std::move(observer);
}

void TTSDemuxer::SetFormatObserver(std::function<void(int)> observer) {
  std::lock_guard lock(lock_);
  formatObserver_ = std::move(observer);
}

void TTSDemuxer::SetNotify(core::MessagePort* port, uint32_t message, uint32_t eventMask) {
  std::lock_guard lock(lock_);
  port_ = port;
  message_ = message;
  eventMask_ = eventMask;
}

void TTSDemuxer::SetRawOutput(bool on) {
  std::lock_guard lock(lock_);
  rawOutput_ = on;
}

// --- Push ---

int32_t TTSDemuxer::Push(const uint8_t* data, size_t length) {
  // Checked without the lock to leave early, and again under it, because Stop may come between.
  if (state_ == kDemuxStopped) return kDemuxOk;
  // The waits for queue room happen before lock_ is taken, so consumers and Stop are never blocked
  // behind them.
  if (FileMode() && length > 0) {
    // File input waits for the decoders instead of dropping.
    if (gate_ == TFileGate::Video) {
      while (state_ != kDemuxStopped && !video_->queue.WaitNotFull(kPoolWait)) {
      }
    } else if (gate_ == TFileGate::Audio) {
      if (flags_ & kDemuxAudioWaitForever) {
        // Waits in one-second slices so a Stop is noticed within one of them.
        while (state_ != kDemuxStopped && !audio_->queue.WaitNotFull(kPoolWait)) {
        }
      } else {
        audio_->queue.WaitNotFull(kAudioGateWait);
      }
    }
  }
  std::lock_guard lock(lock_);
  if (state_ == kDemuxStopped) return kDemuxOk;
  try {
    // A push of zero bytes ends the input: open buffers are flushed and end-of-stream markers
    // queued.
    if (length == 0) {
      FlushLocked();
      return kDemuxOk;
    }
    switch (inputMode_) {
      case TInputMode::Transport: {
        // Packets may be cut anywhere between pushes.
        scrambledStart_ = false;
        while (length > 0) {
          // The realigner takes what fits and Scan hands Packet each whole packet; the loop runs
          // until the input is consumed.
          const size_t taken = realigner_->Append(data, length);
          data += taken;
          length -= taken;
          realigner_->Scan([this](const uint8_t* p) { Packet(p); });
        }
        // A scrambled packet of a stream that has shown nothing clear yet
        // fails the push, so the player can tell the user.
        if (scrambledStart_) return kDemuxFail;
        break;
      }
      case TInputMode::Program:
        PushPS(data, length);
        break;
      case TInputMode::AudioES:
        PushAudioES(data, length);
        break;
    }
  } catch (const std::exception& e) {
    // Only the first exception, counted over all instances, is logged.
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) core::AppLog().LogException(0, "TTSDemuxer", "Push", e);
    return kDemuxUnexpected;
  }
  return kDemuxOk;
}

void TTSDemuxer::FlushLocked() {
  for (TStream* s : {video_.get(), audio_.get()}) {
    if (!s->valid) continue;
    if (s->current) {
      TSampleBuffer* b = s->current;
      s->current = nullptr;
      // The partly filled buffer goes out through Deliver before the end marker.
      Deliver(*s, b);
    }
    s->pes.Stop();
    // The empty end-of-stream buffer is pushed directly, bypassing Deliver's state checks; live
    // mode drops it when no buffer is free.
    if (TSampleBuffer* end = pool_->Get(FileMode() ? kPoolWait : std::chrono::milliseconds(0))) {
      end->flags = kSampleEndOfStream;
      s->queue.Push(end);
    }
  }
}

// --- Transport stream ---

void TTSDemuxer::Packet(const uint8_t* p) {
  const uint16_t pid = PacketPID(p);
  const bool onVideo = video_->valid && pid == video_->pid;
  const bool onAudio = audio_->valid && pid == audio_->pid;
  if ((onVideo || onAudio) && TTSPacket(p).Scrambled()) {
    const TStream& s = onVideo ? *video_ : *audio_;
    // Dropped only until the stream has shown clear payload or its continuity count has started.
    if (!s.clearSeen && !s.continuity.Started()) {
      scrambledStart_ = true;
      return;
    }
  }
  // The PCR PID is read only until a PCR shows up on a stream PID; from then on only the stream
  // PIDs supply it.
  const bool onPCR = !pcrOnStream_ && channels::IsValidPID(pcrPID_) && pid == pcrPID_;
  int64_t pcr = 0;
  if ((onVideo || onAudio || onPCR) && ReadPacketPCR(p, pcr)) {
    rawPCR_ = pcr;
    if (onVideo || onAudio) pcrOnStream_ = true;
    PCRStep(rawPCR_);
  }
  if (onVideo) {
    PacketStep(*video_, p);
  } else if (onAudio) {
    PacketStep(*audio_, p);
  } else if (rawOutput_) {
    RawPacket(p);
  }
}

void TTSDemuxer::RawPacket(const uint8_t* p) {
  if (!rawBuffer_) {
    rawBuffer_ = pool_->Get();
    if (!rawBuffer_) {
      PostEvent(kEventNoBuffer);
      return;
    }
  }
  // A buffer leaves once another packet will not fit; e.g. 8192 bytes hold 43 packets (8084
  // bytes), and 108 free is below 188.
  rawBuffer_->Append(p, kTSPacketSize);
  if (rawBuffer_->Free() < kTSPacketSize) {
    // Below kDemuxPaused, raw data goes straight back to the pool.
    if (state_ >= kDemuxPaused) {
      rawQueue_->Push(rawBuffer_);
    } else {
      pool_->Release(rawBuffer_);
    }
    rawBuffer_ = nullptr;
  }
}

bool TTSDemuxer::PacketStep(TStream& s, const uint8_t* p) {
  const TTSPacket packet(p);
  const auto payload = packet.Payload();
  // Packets without payload take no part in continuity or receiving.
  if (payload.empty()) return false;
  if (!packet.Scrambled()) s.clearSeen = true;
  bool duplicate = false;
  // A duplicate still passes the continuity check before it is skipped.
  if (!s.continuity.Follows(packet, &duplicate)) Discontinuity(s);
  if (duplicate) return false;
  s.receiving = true;
  if (s.prioritySelect == 1 && !packet.transport_priority()) return false;
  if (s.prioritySelect == 2 && packet.transport_priority()) return false;
  PESData(s, payload.data(), payload.size(), packet.BeginsPES());
  return true;
}

void TTSDemuxer::Discontinuity(TStream& s) {
  ++discontinuities_;
  s.discontinuity = true;
  if (s.current) {
    TSampleBuffer* b = s.current;
    s.current = nullptr;
    // A buffer that is already marked as a discontinuity is dropped instead of delivered; any
    // other is delivered as it stands.
    if (b->flags & kSampleDiscontinuity)
      pool_->Release(b);
    else
      Deliver(s, b);
  }
  s.pes.Stop();
}

// --- PES assembly ---

void TTSDemuxer::PESData(TStream& s, const uint8_t* d, size_t n, bool start) {
  if (start) {
    // StartCheck decides whether the open buffer ends here; audio of unknown format may keep it
    // open across the start.
    if (s.current && StartCheck(s)) {
      TSampleBuffer* b = s.current;
      s.current = nullptr;
      Deliver(s, b);
    }
    s.pes.SetExtraHeader(size_t{s.skip} + s.extraSkip);
    s.pes.Start();
    // A buffer kept open takes the new PES as a continuation.
    s.startPending = s.current == nullptr;
    s.pendingPTS = kSampleTimeUnset;
    s.pendingFlags = kSamplePESStart;
  }
  // Payload before the first PES start of a stream, or after a stop, is ignored.
  if (!s.pes.Active()) return;

  // Records whether the header was complete before this chunk, so its flags and PTS are read only
  // once.
  const bool headerBefore = s.pes.InPayload();
  std::span<const uint8_t> payload = s.pes.Push({d, n});
  if (!s.pes.InPayload()) return;
  if (!headerBefore) {
    // The header is in: its flags and time stamp go with the first buffer.
    if (s.pes.data_alignment_indicator()) s.pendingFlags |= kSampleDataAlignment;
    int64_t raw = 0;
    if (s.pes.HeaderBytes() >= TPESAssembler::kHeaderCopy && ReadPTS(s.pes.Header().data(), raw))
      s.pendingPTS = PTSStep(s, raw);
  }

  while (!payload.empty()) {
    if (!s.current) {
      // File mode waits up to a second for a buffer; live mode takes none without waiting, reports
      // it and marks the next buffer as a discontinuity.
      s.current = pool_->Get(FileMode() ? kPoolWait : std::chrono::milliseconds(0));
      if (!s.current) {
        PostEvent(kEventNoBuffer);
        s.discontinuity = true;
        break;
      }
      if (s.startPending) {
        s.current->flags = s.pendingFlags;
        s.current->pts = s.pendingPTS;
        s.startPending = false;
      }
      // Every buffer gets the reference time, not only the first of a PES.
      s.current->refTime = ReferenceTime();
      if (s.discontinuity) {
        s.current->flags |= kSampleDiscontinuity;
        s.discontinuity = false;
      }
    }
    const size_t taken = s.current->Append(payload.data(), payload.size());
    payload = payload.subspan(taken);
    // A full buffer completes mid-PES, and the loop goes on with a new one.
    if (s.current->Free() == 0) Complete(s, false);
  }
  // A PES whose length is known ends here, and its last buffer completes even when partly filled.
  if (s.pes.Ended()) {
    if (s.current) Complete(s, true);
    s.pes.Stop();
  } else if (start && s.current && (s.current->flags & kSamplePESStart) && s.index == kVideoStream &&
             s.formatKnown && !FileMode() && s.quickPES < kQuickStartPES) {
    // The decoder's parser ends a picture where it sees the next one begin,
    // and a live PES of unknown length ends only when the next one begins:
    // so the first pictures after a start would each wait a picture's time
    // more. The beginning of the new PES goes to the decoder at once
    // instead; the format was found already, and the pictures later on
    // keep to whole buffers, which reach the decoder without a copy.
    ++s.quickPES;
    TSampleBuffer* b = s.current;
    s.current = nullptr;
    Deliver(s, b);
  }
}

void TTSDemuxer::Complete(TStream& s, bool pesEnded) {
  TSampleBuffer* b = s.current;
  // Only a buffer that begins a PES is searched for a format; any other counts as found.
  const bool detected = (b->flags & kSamplePESStart) ? DetectFormat(s, *b) : true;
  // Audio whose format has not shown yet collects the next PES too, so the
  // search sees whole frames; a full buffer goes out regardless.
  if (pesEnded && !detected && s.index == kAudioStream && !s.formatKnown && b->Free() > 0) return;
  s.current = nullptr;
  Deliver(s, b);
}

bool TTSDemuxer::StartCheck(TStream& s) {
  TSampleBuffer& b = *s.current;
  if (!(b.flags & kSamplePESStart)) return true;
  if (s.index == kVideoStream) {
    DetectFormat(s, b);
    return true;
  }
  // After PTS values have been seen, a buffer starting a PES without one closes at once without a
  // search.
  if (s.lastPTS != kSampleTimeUnset && b.pts == kSampleTimeUnset) return true;
  // Audio: a buffer whose format does not show yet stays open for the next PES.
  return DetectFormat(s, b) || b.Free() == 0;
}

bool TTSDemuxer::DetectFormat(TStream& s, TSampleBuffer& b) {
  // Known H.264 or HEVC video is searched again only with h264Aspect; MPEG-2 video is always
  // searched again.
  if (s.index == kVideoStream && s.formatKnown && !settings_.h264Aspect && s.configured != kFormatMPEG2Video)
    return true;
  TFormatInfo f;
  if (s.index == kAudioStream && settings_.allMPEGAudio) f.Options = kOptionAllMPEGAudio;
  // MPEG-2 without in-depth analysis searches only the first 16 bytes; e.g. a fill of 8192 gives
  // 16.
  const size_t count = s.index == kVideoStream && s.configured == kFormatMPEG2Video && !settings_.mpeg2InDepth
                           ? std::min<size_t>(b.fill, 16)
                           : b.fill;
  const std::ptrdiff_t at = s.index == kVideoStream ? FindVideo(s.configured, b.Bytes(), count, f)
                                                    : FindAudioHeader(s.configured, b.Bytes(), count, f);
  if (at < 0) return false;
  ApplyFormat(s, std::move(f), b);
  return true;
}

void TTSDemuxer::ApplyFormat(TStream& s, TFormatInfo f, TSampleBuffer& b) {
  const uint32_t changes = s.index == kVideoStream ? CompareVideoFormat(s.format, f) : CompareAudioFormat(s.format, f);
  const bool first = !s.formatKnown;
  const uint32_t relevant = s.index == kVideoStream ? (kChangeFormat | kChangeSize | kChangeFrameRate)
                                                    : (kChangeFormat | kChangeSampleRate | kChangeChannels);
  // The first format counts as kChangeFormat; after that, only the listed changes mark the buffer
  // and notify.
  if (first || (changes & relevant)) {
    b.flags |= kSampleFormatChanged;
    s.formatChanged = true;
    PostFormat(s.index == kVideoStream ? kEventVideoFormat : kEventAudioFormat, first ? kChangeFormat : changes);
  }
  s.format = std::move(f);
  s.formatKnown = true;
  if (formatObserver_ && (first || (changes & relevant))) formatObserver_(s.index);
  if (s.index == kAudioStream) {
    const uint32_t maxMs = FileMode() ? settings_.fileAudioMaxMs : settings_.liveAudioMaxMs;
    // The queue limit follows the byte rate; e.g. 24000 B/s and 700 ms give 16800 bytes.
    if (maxMs > 0) s.queue.SetByteLimit(size_t{s.format.ByteRate} * maxMs / 1000);
  }
}

// --- Delivery ---

void TTSDemuxer::Deliver(TStream& s, TSampleBuffer* b) {
  const uint8_t state = state_.load();
  bool deliverable = state >= kDemuxPaused;
  if (deliverable && !s.delivering) {
    const bool hasRef = b->refTime != kSampleTimeUnset;
    const bool starts = (b->flags & kSamplePESStart) != 0;
    // Video starts once a buffer has a reference time and either the format is known or the buffer
    // begins a PES; audio needs all three.
    s.delivering = s.index == kVideoStream ? hasRef && (s.formatKnown || starts) : hasRef && s.formatKnown && starts;
    deliverable = s.delivering;
  }
  if (!deliverable) {
    pool_->Release(b);
    return;
  }
  if (s.index == kVideoStream) {
    // A PES start begins a new bit-rate measure at the current PCR; other buffers add to it.
    if (b->flags & kSamplePESStart)
      s.bitRate.Begin(b->fill, lastPCR_);
    else
      s.bitRate.Add(b->fill);
  }

  const bool starts = (b->flags & kSamplePESStart) != 0;
  bool discard = false;
  switch (s.delivery) {
    case kDeliver:
      break;
    case kResumeAtStart:
      if (starts) {
        s.delivery = kDeliver;
        b->flags |= kSampleDiscontinuity;
      } else {
        discard = true;
      }
      break;
    case kDiscard:
      discard = true;
      break;
    case kStopAtStart:
      if (starts && !s.firstBuffer) {
        s.delivery = kDiscard;
        discard = true;
      }
      break;
  }
  if (discard) {
    // The consumer still sees the time going on.
    b->fill = 0;
  } else if (s.firstBuffer) {
    b->flags |= kSampleDiscontinuity;
  }
  s.firstBuffer = false;
  s.queue.Push(b);
  // Live mode reports an overrun except for audio of unspecified or AAC format.
  if (!FileMode() && s.queue.OverLimit()) {
    if (!(s.index == kAudioStream && (s.format.FormatCode == kFormatAudio || s.format.FormatCode == kFormatAACAudio)))
      PostEvent(kEventQueueOverrun);
  }
}

// --- Time stamps ---

int64_t TTSDemuxer::PTSStep(TStream& s, int64_t raw) {
  int64_t value = raw + s.offset;
  if (s.lastPTS != kSampleTimeUnset && std::llabs(value - s.lastPTS) > kMaxPTSStep) {
    bool bridged = false;
    // Tries ±2^32 and ±2^33; e.g. last 8589930000 and raw 1000 with offset 0: adding 2^33 gives
    // 8589935592, 5592 away, so the offset gains 2^33.
    for (int64_t correction : {int64_t{1} << 32, int64_t{1} << 33, -(int64_t{1} << 32), -(int64_t{1} << 33)}) {
      if (std::llabs(value + correction - s.lastPTS) <= kMaxPTSStep) {
        s.offset += correction;
        value += correction;
        bridged = true;
        break;
      }
    }
    if (!bridged) {
      // File mode takes another clock's offset when it puts the raw value near the last one;
      // otherwise, e.g. last 900000, raw 50000: offset 853600, value 903600.
      if (FileMode()) {
        const TStream& other = s.index == kVideoStream ? *audio_ : *video_;
        auto near = [&](int64_t offset) { return std::llabs(raw + offset - s.lastPTS) <= kMaxPTSStep; };
        if (audio_->lastPTS != kSampleTimeUnset && near(audio_->offset)) {
          s.offset = audio_->offset;
        } else if (video_->lastPTS != kSampleTimeUnset && near(video_->offset)) {
          s.offset = video_->offset;
        } else if (lastPCR_ != kSampleTimeUnset && near(pcrOffset_ / 300)) {
          s.offset = pcrOffset_ / 300;
        } else {
          // The stream continues one frame after its last stamp.
          s.offset = s.lastPTS - raw + kPTSFrame;
        }
        (void)other;
        value = raw + s.offset;
      } else if (settings_.reportJumps) {
        PostEvent(kEventTimestampJump);
      }
    }
  }
  s.lastPTS = value;
  return value;
}

void TTSDemuxer::PCRStep(int64_t raw) {
  int64_t value = raw + pcrOffset_;
  if (lastPCR_ != kSampleTimeUnset && std::llabs(value - lastPCR_) > kMaxPCRStep) {
    if (std::llabs(value + kPCRWrap - lastPCR_) <= kMaxPCRStep) {
      pcrOffset_ += kPCRWrap;
      value += kPCRWrap;
    } else if (FileMode()) {
      auto near = [&](int64_t offset) { return std::llabs(raw + offset - lastPCR_) <= kMaxPCRStep; };
      // PTS offsets count in 90 kHz, so they are scaled by 300 for the 27 MHz PCR.
      if (audio_->lastPTS != kSampleTimeUnset && near(audio_->offset * 300)) {
        pcrOffset_ = audio_->offset * 300;
      } else if (video_->lastPTS != kSampleTimeUnset && near(video_->offset * 300)) {
        pcrOffset_ = video_->offset * 300;
      } else {
        pcrOffset_ = lastPCR_ - raw + kPCRFrame;
      }
      value = raw + pcrOffset_;
    } else if (settings_.reportJumps) {
      PostEvent(kEventTimestampJump);
    }
  }
  lastPCR_ = value;
  // The observer is called under lock_ with every PCR value.
  if (pcrObserver_) pcrObserver_(value);
}

int64_t TTSDemuxer::ReferenceTime() const {
  // In 90 kHz; without a PCR it is the audio's last PTS, which may still be unset.
  if (lastPCR_ != kSampleTimeUnset) return lastPCR_ / 300;
  return audio_->lastPTS;
}

// --- Program stream ---

void TTSDemuxer::PushPS(const uint8_t* data, size_t length) {
  // Input collects in work_ and the consumed part is erased at the end, so a unit cut between
  // pushes completes on the next one.
  work_.insert(work_.end(), data, data + length);
  size_t pos = 0;
  for (;;) {
    // The rest of a PES that is being streamed, or of a unit being skipped.
    if (psRemaining_ > 0) {
      const size_t n = std::min(psRemaining_, work_.size() - pos);
      if (psTarget_) PESData(*psTarget_, work_.data() + pos, n, false);
      pos += n;
      psRemaining_ -= n;
      if (psRemaining_ > 0) break;
      psTarget_ = nullptr;
      continue;
    }
    // Fewer bytes than the lookahead wait for more data.
    if (work_.size() - pos < kStartCodeLookahead) break;
    const uint8_t* p = work_.data() + pos;
    const TPSUnit unit = ReadPSUnit(p, work_.size() - pos);
    if (unit.kind == TPSUnitKind::NoUnit) {
      // No unit here: resynchronise one byte further on.
      ++pos;
      continue;
    }
    if (unit.kind == TPSUnitKind::Pack) {
      // A pack's SCR serves as the PCR.
      rawPCR_ = unit.SCR;
      PCRStep(rawPCR_);
    }
    if (unit.kind == TPSUnitKind::EndCode || unit.kind == TPSUnitKind::Pack || unit.kind == TPSUnitKind::MPEG1Pack) {
      pos += unit.size;
      continue;
    }
    const uint8_t id = unit.stream_id;
    const size_t total = unit.size;
    // System headers and units of only 6 bytes, with nothing behind their length field, are
    // skipped whole.
    if (unit.kind == TPSUnitKind::SystemHeader || total == 6) {
      psTarget_ = nullptr;
      psRemaining_ = total;
      continue;
    }
    TStream* target = nullptr;
    // Stream ids come from the low byte of the configured PIDs.
    const uint8_t videoId = static_cast<uint8_t>(video_->pid & 0xFF);
    const uint8_t audioId = static_cast<uint8_t>(audio_->pid & 0xFF);
    // The nine fixed header bytes plus PES_header_data_length.
    const size_t headerEnd = 9 + size_t{p[8]};
    if (headerEnd >= total) {
      // A header longer than its packet: nothing of it can be used.
      psTarget_ = nullptr;
      psRemaining_ = total;
      continue;
    }
    if (video_->valid && id == videoId && id >= 0xE0 && id <= 0xEF) {
      int64_t raw = 0;
      // A PTS is read only when the whole header lies within the lookahead.
      const bool hasPTS = (p[7] & 0x80) && headerEnd <= kStartCodeLookahead && ReadPTS(p, raw);
      if (hasPTS) {
        // A new access unit: its PES goes whole, as one without a length.
        uint8_t header[TPESAssembler::kHeaderCopy];
        std::memcpy(header, p, sizeof header);
        header[4] = header[5] = 0;
        PESData(*video_, header, sizeof header, true);
        // The rest of the unit streams into the video PES through psTarget_ and psRemaining_.
        pos += sizeof header;
        psTarget_ = video_.get();
        psRemaining_ = total - sizeof header;
      } else {
        // No PTS: the payload continues the current PES.
        if (work_.size() - pos < headerEnd) break;
        pos += headerEnd;
        // Without an active PES the payload is skipped.
        psTarget_ = video_->pes.Active() ? video_.get() : nullptr;
        psRemaining_ = total - headerEnd;
      }
      continue;
    }
    if (audio_->valid && id == audioId) {
      if (id == kPSPrivateStream1) {
        if (work_.size() - pos < headerEnd + 1) break;
        const uint8_t sub = p[headerEnd];
        const bool ac3 = sub >= 0x80 && sub <= 0x87;
        if (psSubStreamSelection_) {
          // With selection 0 the first AC-3 sub-stream id is kept; a non-AC-3 one seen first ends
          // the selection, and every sub-stream passes.
          if (psAudioSubStream_ == 0 && ac3) psAudioSubStream_ = sub;
          if (psAudioSubStream_ == 0 && !ac3) psSubStreamSelection_ = false;
        }
        if (psSubStreamSelection_ && sub != psAudioSubStream_) {
          psTarget_ = nullptr;
          psRemaining_ = total;
          continue;
        }
        // Only while selecting is the 4-byte sub-stream header dropped behind each PES header.
        audio_->extraSkip = psSubStreamSelection_ ? 4 : 0;
      }
      target = audio_.get();
    }
    if (target) {
      const size_t n = std::min(total, work_.size() - pos);
      PESData(*target, work_.data() + pos, n, true);
      pos += n;
      psTarget_ = target;
      psRemaining_ = total - n;
    } else {
      psTarget_ = nullptr;
      psRemaining_ = total;
    }
  }
  work_.erase(work_.begin(), work_.begin() + static_cast<std::ptrdiff_t>(std::min(pos, work_.size())));
}

// --- Audio elementary stream ---

void TTSDemuxer::PushAudioES(const uint8_t* data, size_t length) {
  esFramer_.Push(data, length, [this](const TAudioESFramer::TFrame& frame) {
    // One frame, one PES, stamped by the framer's clock.
    TStream& s = *audio_;
    if (s.current) {
      TSampleBuffer* b = s.current;
      s.current = nullptr;
      Deliver(s, b);
    }
    lastPCR_ = frame.start;
    // Frame times are in 27 MHz; divided by 300 they become 90 kHz stamps.
    s.lastPTS = frame.start / 300;
    if (TSampleBuffer* b = pool_->Get(FileMode() ? kPoolWait : std::chrono::milliseconds(0))) {
      b->flags = kSamplePESStart | kSampleDataAlignment;
      b->pts = frame.start / 300;
      b->refTime = frame.start / 300;
      if (s.discontinuity) {
        b->flags |= kSampleDiscontinuity;
        s.discontinuity = false;
      }
      // A frame larger than the buffer is cut to its capacity.
      b->Append(frame.data, std::min(frame.size, b->Capacity()));
      // The frame was found with its successor in hand; the buffer alone
      // holds one frame only.
      ApplyFormat(s, frame.format, *b);
      Deliver(s, b);
    } else {
      PostEvent(kEventNoBuffer);
      s.discontinuity = true;
    }
    // The frame's end moves the clock on, so PCR and the reference time follow the audio.
    PCRStep(frame.end);
  });
}

// --- Probing, queries, notifications ---

uint32_t TTSDemuxer::DetectFormats(uint32_t wanted, std::chrono::milliseconds timeout) {
  TFormatInfo before[2];
  {
    std::lock_guard lock(lock_);
    pool_->Restart();
    for (TBufferQueue* q : {&video_->queue, &audio_->queue, rawQueue_.get()}) q->Restart();
    before[0] = video_->format;
    before[1] = audio_->format;
    // Cleared so the result below shows only formats seen during this probe.
    video_->formatChanged = audio_->formatChanged = false;
    state_ = kDemuxProbing;
  }
  const auto step = std::chrono::milliseconds(10);
  auto start = sleeper_.clock().now();
  bool videoSeen = false, audioSeen = false;
  for (;;) {
    {
      std::lock_guard lock(lock_);
      // A stream is done when not asked for, not valid, or with its format known.
      const bool videoDone = !(wanted & 1) || !video_->valid || video_->formatKnown;
      const bool audioDone = !(wanted & 2) || !audio_->valid || audio_->formatKnown;
      if (videoDone && audioDone) break;
      // The time runs from the first packet of a stream.
      if ((video_->receiving && !videoSeen) || (audio_->receiving && !audioSeen)) {
        videoSeen = video_->receiving;
        audioSeen = audio_->receiving;
        start = sleeper_.clock().now();
      }
    }
    if (sleeper_.clock().now() - start >= timeout) break;
    // A sleeper that reports false ends the probe early.
    if (!sleeper_.SleepFor(step)) break;
  }
  std::lock_guard lock(lock_);
  uint32_t result = wanted;
  // A bit stays only when the format is known and either marked changed during the probe or
  // different from before.
  if ((wanted & 1) && !(video_->formatKnown && (video_->formatChanged || CompareVideoFormat(before[0], video_->format))))
    result &= ~1u;
  if ((wanted & 2) && !(audio_->formatKnown && (audio_->formatChanged || CompareAudioFormat(before[1], audio_->format))))
    result &= ~2u;
  state_ = kDemuxStopped;
  // The probe always ends stopped and reset, with every buffer back in the pool.
  ResetLocked();
  return result;
}

int32_t TTSDemuxer::GetTime(int which, int64_t& time100ns) const {
  std::lock_guard lock(lock_);
  int64_t t = kSampleTimeUnset;
  // 0 asks for audio, 1 for video, 2 for the PCR.
  if (which == 0) t = audio_->lastPTS;
  if (which == 1) t = video_->lastPTS;
  if (which == 2) {
    if (lastPCR_ == kSampleTimeUnset) return kDemuxNoTime;
    // 27 MHz ticks to 100 ns units: e.g. 27000000 × 10 / 27 gives 10000000.
    time100ns = lastPCR_ * 10 / 27;
    return kDemuxOk;
  }
  if (t == kSampleTimeUnset) return kDemuxNoTime;
  // 90 kHz ticks to 100 ns units: e.g. 90000 × 1000 / 9 gives 10000000.
  time100ns = t * 1000 / 9;
  return kDemuxOk;
}

void TTSDemuxer::GetBitRates(uint32_t& video, uint32_t& audio) const {
  std::lock_guard lock(lock_);
  BitRatesLocked(video, audio);
}

void TTSDemuxer::BitRatesLocked(uint32_t& video, uint32_t& audio) const {
  video = video_->bitRate.BytesPerSecond();
  audio = audio_->formatKnown ? audio_->format.ByteRate : 0;
}

TDemuxStats TTSDemuxer::Statistics() const {
  std::lock_guard lock(lock_);
  TDemuxStats s;
  s.discontinuities = discontinuities_;
  s.videoQueued = static_cast<uint32_t>(video_->queue.Count());
  s.audioQueued = static_cast<uint32_t>(audio_->queue.Count());
  s.buffersAllocated = static_cast<uint32_t>(pool_->Allocated());
  s.videoPTS = video_->lastPTS;
  s.audioPTS = audio_->lastPTS;
  s.rawPCR = rawPCR_;
  s.lastEvent = lastEvent_;
  s.lastEventCount = lastEvent_ < eventCounts_.size() ? eventCounts_[lastEvent_] : 0;
  if (video_->receiving) s.status |= kStatusVideoReceiving;
  if (audio_->receiving) s.status |= kStatusAudioReceiving;
  if (video_->delivering) s.status |= kStatusVideoDelivering;
  if (audio_->delivering) s.status |= kStatusAudioDelivering;
  if (video_->formatKnown) s.status |= kStatusVideoFormatKnown;
  if (audio_->formatKnown) s.status |= kStatusAudioFormatKnown;
  if (video_->enabled) s.status |= kStatusVideoEnabled;
  if (audio_->enabled) s.status |= kStatusAudioEnabled;
  BitRatesLocked(s.videoBitRate, s.audioBitRate);
  s.videoPID = video_->pid;
  s.audioPID = audio_->pid;
  return s;
}

void TTSDemuxer::PostEvent(uint32_t event) {
  // Events outside the count table are ignored without being counted.
  if (event >= eventCounts_.size()) return;
  ++eventCounts_[event];
  lastEvent_ = event;
  // Each event once between resets, only while running and when asked for.
  if (eventCounts_[event] != 1 || state_ != kDemuxRunning || !port_ || !(eventMask_ & (1u << event))) return;
  port_->post(message_, event, static_cast<intptr_t>(eventCounts_[event]));
}

void TTSDemuxer::PostFormat(uint32_t event, uint32_t changes) {
  // Format notices are neither counted nor limited to one; a stopped or probing state with a port
  // set still posts if it is at or above kDemuxPaused.
  if (!port_ || state_ < kDemuxPaused) return;
  port_->post(message_, event, static_cast<intptr_t>(changes));
}

TSampleBuffer* TTSDemuxer::TakeBuffer(int stream, std::chrono::milliseconds wait) {
  // Nothing is taken below kDemuxPaused; lock_ is not held, since the queue locks itself.
  if (state_ < kDemuxPaused) return nullptr;
  TBufferQueue& q = stream == kRawStream ? *rawQueue_ : StreamOf(stream).queue;
  return q.Take(wait);
}

// The buffer goes back to its own pool, which may be one retired by Configure.
void TTSDemuxer::ReturnBuffer(TSampleBuffer* buffer) { TSamplePool::Return(buffer); }

}  // namespace vantoro::ts
