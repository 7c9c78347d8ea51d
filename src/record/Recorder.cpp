#include "record/Recorder.h"

#include <algorithm>
#include <utility>

#include "core/Log.h"
#include "ts/AudioHeaders.h"
#include "ts/FormatInfo.h"
#include "ts/MPEG2Reader.h"
#include "ts/PESAssembler.h"
#include "ts/PacketFields.h"
#include "ts/VideoHeaders.h"

namespace vantoro::record {

namespace {

constexpr uint64_t kMiB = 1048576;
constexpr size_t kVideoBlock = 524288;
constexpr size_t kOtherBlock = 24576;
constexpr uint8_t kNotListed = 255;

bool IsVideoType(uint8_t type) { return type >= kPidMPEG2Video && type <= kPidVideo; }
bool IsAudioType(uint8_t type) { return type >= kPidMPEGAudio && type <= kPidAACAudio; }

constexpr size_t kChunkSize = 8192;

bool HasMPEG2SequenceHeader(const std::vector<uint8_t>& c) {
  const size_t n = std::min<size_t>(c.size(), 16);
  for (size_t i = 0; i + 4 <= n; ++i)
    if (c[i] == 0 && c[i + 1] == 0 && c[i + 2] == 1 && c[i + 3] == 0xB3) return true;
  return false;
}

}  // namespace

// One elementary stream of a program-stream or audio recording: its PES
// packets reassembled into chunks of up to 8192 bytes.
struct TRecorder::TESStream {
  uint16_t pid = 0;
  uint8_t type = 0;
  int index = 0;  // in the packetizer
  ts::TContinuity continuity;
  ts::TPESAssembler pes;
  std::vector<uint8_t> chunk;
  int64_t chunkPTS = -1;  // 27 MHz
  bool chunkStart = false;
  bool started = false;
  // Audio: where the next frame begins, counted from the start of the next chunk.
  uint32_t nextFrame = 0;
  uint32_t frameSize = 0;

  bool Video() const { return IsVideoType(type); }
};

// The packetizer's view of the writer: whole packs, and rewrites in place.
class TRecorder::TFileSink final : public IPackSink {
 public:
  explicit TFileSink(TRecorder& r) : r_(r) {}
  bool Write(const uint8_t* data, size_t n) override { return r_.WriteUnit(data, n); }
  uint64_t Position() const override { return r_.partBytes_; }
  bool WriteAt(uint64_t offset, const uint8_t* data, size_t n) override {
    return r_.stream_->WriteAt(offset, data, n);
  }

 private:
  TRecorder& r_;
};

TRecorder::TRecorder(TFileCreator creator) : creator_(std::move(creator)) {}

TRecorder::~TRecorder() { Stop(); }

void TRecorder::SetSplitSize(uint64_t mebibytes) {
  if (mebibytes == 0) {
    splitBytes_ = 0;
    return;
  }
  // Program streams keep room for a pack and the closing bytes. A part is
  // never smaller than 1 MiB less a pack (so a 1 MiB program stream still
  // splits instead of ending up with a size of 0).
  const uint64_t reserve = format_ == kRecordPS ? kMiB : 2048;
  const uint64_t bytes = mebibytes * kMiB;
  splitBytes_ = std::max(bytes > reserve ? bytes - reserve : 0, kMiB - 2048);
}

bool TRecorder::Start(std::vector<TPidInfo> pids, const std::filesystem::path& file, bool recordAll) {
  Stop();
  std::lock_guard lock(lock_);
  stats_ = TRecorderStats();
  error_.clear();
  pids_ = std::move(pids);
  es_.clear();
  packetizer_.reset();
  lastPCR_ = -1;
  if (format_ != kRecordTS) {
    std::vector<TPSStreamKind> kinds;
    for (const TPidInfo& p : pids_) {
      const bool video = IsVideoType(p.Type);
      const bool audio = IsAudioType(p.Type);
      // An audio recording holds one stream: the first audio.
      if ((format_ == kRecordAudioES && (!audio || !es_.empty())) || (!video && !audio)) continue;
      auto s = std::make_unique<TESStream>();
      s->pid = p.PID;
      s->type = p.Type;
      s->index = static_cast<int>(kinds.size());
      s->chunk.reserve(kChunkSize);
      kinds.push_back(video ? TPSStreamKind::Video : p.Type == kPidAC3Audio ? TPSStreamKind::AC3 : TPSStreamKind::Audio);
      es_.push_back(std::move(s));
    }
    if (es_.empty()) {
      error_ = "the recording has no stream of this format";
      return false;
    }
    videoStarted_ = std::none_of(es_.begin(), es_.end(), [](const auto& s) { return s->Video(); });
    if (format_ == kRecordPS) {
      sink_ = std::make_unique<TFileSink>(*this);
      packetizer_ = std::make_unique<TPacketizer>(*sink_, kinds, options_);
    }
  }
  recordAll_ = recordAll;
  continuity_.fill(ts::TContinuity());
  types_.fill(kNotListed);
  for (const TPidInfo& p : pids_)
    if (p.PID < types_.size()) types_[p.PID] = p.Type;
  const bool video =
      recordAll || std::any_of(pids_.begin(), pids_.end(), [](const TPidInfo& p) { return IsVideoType(p.Type); });
  stream_ = std::make_unique<TAsyncFileStream>(video ? kVideoBlock : kOtherBlock, budget_, creator_);
  stream_->SetWaitForRoom(waitForRoom_);
  firstFile_ = file;
  partBytes_ = 0;
  stream_->Open(file);
  // The open runs on the writer thread: wait for it, so a name that cannot
  // be created fails the start instead of a recording that stores nothing.
  if (!stream_->Flush().ok() || stream_->Failed()) {
    error_ = stream_->Error();
    stream_.reset();
    return false;
  }
  stats_.files.push_back(file);
  running_ = true;
  core::AppLog().LogText(0, "TRecorder", "Start", file.string());
  return true;
}

void TRecorder::AddPID(uint16_t pid, uint8_t type) {
  std::lock_guard lock(lock_);
  if (!running_ || pid >= types_.size() || types_[pid] != kNotListed) return;
  pids_.push_back({pid, type});
  types_[pid] = type;
}

bool TRecorder::Listed(uint16_t pid) const { return recordAll_ ? pid < 8191 : types_[pid] != kNotListed; }

bool TRecorder::PushPacket(const uint8_t* p) {
  std::lock_guard lock(lock_);
  if (!running_) return false;
  const uint16_t pid = ts::PacketPID(p);
  if (!Listed(pid)) return true;
  if (format_ != kRecordTS) {
    PushES(p);
    if (stream_->Failed()) NoteFailure();
    return running_;
  }
  // Counted, not repaired.
  if (!continuity_[pid].Follows(ts::TTSPacket(p))) ++stats_.continuityErrors;
  SplitCheck(ts::kTSPacketSize);
  // A refused packet is counted by the writer.
  if (stream_->Write(p, ts::kTSPacketSize)) partBytes_ += ts::kTSPacketSize;
  if (stream_->Failed()) NoteFailure();
  return running_;
}

void TRecorder::SplitCheck(size_t bytes) {
  if (splitBytes_ == 0 || partBytes_ + bytes <= splitBytes_) return;
  ++stats_.splitCount;
  // A part never goes over an existing file: a taken name gets "_NN".
  const std::filesystem::path part = SplitPartName(firstFile_, static_cast<int>(stats_.splitCount));
  const std::filesystem::path next =
      FreeRecordingName(part.parent_path(), part.stem().string(), part.extension().string());
  if (packetizer_) packetizer_->Finish();
  stream_->Open(next);
  stats_.files.push_back(next);
  partBytes_ = 0;
  if (packetizer_) packetizer_->Restart();
  for (auto& s : es_) s->nextFrame = 0;
}

bool TRecorder::WriteUnit(const uint8_t* data, size_t n) {
  if (!stream_->Write(data, n)) return false;  // counted by the writer
  partBytes_ += n;
  return true;
}

// --- Program stream and audio elementary stream ---

void TRecorder::PushES(const uint8_t* p) {
  const ts::TTSPacket packet(p);
  const uint16_t pid = packet.PID();
  int64_t pcr = 0;
  const uint8_t type = types_[pid];
  if (type >= kPidMPEG2Video && type <= kPidPCR && packet.PCR(pcr)) lastPCR_ = pcr;
  TESStream* s = nullptr;
  for (auto& e : es_)
    if (e->pid == pid) s = e.get();
  const auto payload = packet.Payload();
  if (!s || packet.Scrambled() || payload.empty()) return;
  bool duplicate = false;
  if (!s->continuity.Follows(packet, &duplicate)) {
    ++stats_.continuityErrors;
    EmitChunk(*s);
    s->pes.Stop();
  }
  if (duplicate) return;
  ESPayload(*s, payload, packet.BeginsPES() && payload.size() >= 4);
}

void TRecorder::ESPayload(TESStream& s, std::span<const uint8_t> bytes, bool start) {
  if (start) {
    EmitChunk(s);
    // Only PES packets of the stream's kind. AC-3 comes in private stream 1,
    // or (Blu-ray, camcorders) with an extended stream id.
    const uint8_t id = bytes[3];
    const bool fits = s.Video()                ? (id >= 0xE0 && id <= 0xEF)
                      : s.type == kPidAC3Audio ? (id == 0xBD || id == 0xFD)
                                               : (id >= 0xC0 && id <= 0xDF);
    if (fits)
      s.pes.Start();
    else
      s.pes.Stop();
    s.chunkStart = true;
    s.chunkPTS = -1;
  }
  if (!s.pes.Active()) return;
  const bool inPayload = s.pes.InPayload();
  std::span<const uint8_t> payload = s.pes.Push(bytes);
  if (!s.pes.InPayload()) return;
  if (!inPayload && s.pes.HeaderBytes() >= ts::TPESAssembler::kHeaderCopy) {
    const int64_t pts = ts::PTSFromPESHeader(s.pes.Header().data());
    if (pts != ts::kPTSUnset) s.chunkPTS = pts * 300;
  }
  while (!payload.empty()) {
    const size_t take = std::min(payload.size(), kChunkSize - s.chunk.size());
    s.chunk.insert(s.chunk.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(take));
    payload = payload.subspan(take);
    if (s.chunk.size() == kChunkSize) EmitChunk(s);
  }
  if (s.pes.Ended()) {
    EmitChunk(s);
    s.pes.Stop();
  }
}

void TRecorder::EmitChunk(TESStream& s) {
  if (!s.chunk.empty()) {
    if (s.Video())
      EmitVideo(s);
    else
      EmitAudio(s);
  }
  s.chunk.clear();
  s.chunkStart = false;
  s.chunkPTS = -1;
}

void TRecorder::EmitVideo(TESStream& s) {
  const bool sequence = s.type == kPidMPEG2Video ? HasMPEG2SequenceHeader(s.chunk) : false;
  if (!s.started) {
    ts::TFormatInfo f;
    const bool header = s.type == kPidMPEG2Video ? sequence : ts::FindH264SPS(s.chunk.data(), s.chunk.size(), f) >= 0;
    if (!s.chunkStart || !header || s.chunkPTS < 0 || lastPCR_ < 0) return;
    s.started = true;
    videoStarted_ = true;
  } else if (s.chunkStart && sequence) {
    // Program-stream parts begin at a sequence header.
    SplitCheck(s.chunk.size());
  }
  TPSChunk c;
  c.stream = s.index;
  c.data = s.chunk.data();
  c.size = s.chunk.size();
  c.pts = s.chunkPTS;
  c.pcr = lastPCR_;
  c.pesStart = s.chunkStart;
  if (packetizer_) packetizer_->AddChunk(c);
}

void TRecorder::EmitAudio(TESStream& s) {
  size_t from = 0;
  if (!s.started) {
    if (!videoStarted_ || s.chunkPTS < 0) return;
    ts::TFormatInfo f;
    // A PES of one frame (AC-3 from 384 kbit/s on) has no successor to
    // confirm its header; a frame that begins the PES payload is taken.
    if (s.chunkStart) f.Options = ts::kOptionAcceptAtEnd;
    std::ptrdiff_t at = 0;
    if (s.type == kPidMPEGAudio) at = ts::FindMPEGAudioHeader(s.chunk.data(), s.chunk.size(), f);
    if (s.type == kPidAC3Audio) at = ts::FindAC3Header(s.chunk.data(), s.chunk.size(), f);
    if (at < 0) return;
    // The recording begins exactly at a frame.
    from = static_cast<size_t>(at);
    s.started = true;
    s.frameSize = f.FrameSize;
    s.nextFrame = 0;
  }
  const uint8_t* data = s.chunk.data() + from;
  const size_t size = s.chunk.size() - from;
  // Where a frame starts in this chunk, carried on by the frame size.
  int32_t firstFrame = -1;
  if (s.frameSize > 0) {
    if (s.nextFrame < size) firstFrame = static_cast<int32_t>(s.nextFrame);
    uint64_t next = s.nextFrame;
    while (next < size) next += s.frameSize;
    s.nextFrame = static_cast<uint32_t>(next - size);
  }
  if (format_ == kRecordAudioES) {
    if (s.chunkPTS >= 0) SplitCheck(size);
    WriteUnit(data, size);
    return;
  }
  TPSChunk c;
  c.stream = s.index;
  c.data = data;
  c.size = size;
  c.pts = s.chunkPTS;
  c.pcr = lastPCR_;
  c.pesStart = s.chunkStart;
  c.firstFrame = firstFrame;
  c.frameSize = s.frameSize;
  if (packetizer_) packetizer_->AddChunk(c);
}

void TRecorder::NoteFailure() {
  if (error_.empty()) error_ = stream_->Error();
  if (running_) core::AppLog().LogText(0, "TRecorder", "Failed", error_);
  // Nothing more is stored once a part of the recording is lost.
  running_ = false;
}

bool TRecorder::Stop() {
  std::unique_lock lock(lock_);
  if (!stream_) return error_.empty();
  running_ = false;
  if (packetizer_) packetizer_->Finish();
  packetizer_.reset();
  sink_.reset();
  const core::Status closed = stream_->Close();
  if (!closed.ok() && error_.empty()) error_ = stream_->Error().empty() ? closed.message() : stream_->Error();
  const auto s = stream_->Stats();
  stats_.bytesWritten = s.bytesWritten;
  stats_.packetsDropped = s.writesDropped;
  stream_.reset();
  if (error_.empty()) error_ = MissingStreams();
  if (!error_.empty()) core::AppLog().LogText(0, "TRecorder", "Failed", error_);
  core::AppLog().LogText(0, "TRecorder", "Stop", firstFile_.string());
  return error_.empty();
}

std::string TRecorder::MissingStreams() const {
  // Every video stream and the first audio must have begun; a further sound
  // track the PMT lists may stay silent without spoiling the recording.
  bool firstAudio = true;
  for (const auto& s : es_) {
    const bool required = s->Video() || std::exchange(firstAudio, false);
    if (required && !s->started)
      return "no " + std::string(s->Video() ? "video" : "audio") + " of PID " + std::to_string(s->pid) +
             " was recorded";
  }
  if (stats_.bytesWritten == 0) return "nothing was recorded";
  return {};
}

void TRecorder::HoldWriterForTest(bool hold) {
  std::lock_guard lock(lock_);
  if (stream_) stream_->HoldWriterForTest(hold);
}

bool TRecorder::Failed() const {
  std::lock_guard lock(lock_);
  return !error_.empty() || (stream_ && stream_->Failed());
}

std::string TRecorder::Error() const {
  std::lock_guard lock(lock_);
  if (!error_.empty()) return error_;
  return stream_ ? stream_->Error() : std::string();
}

TRecorderStats TRecorder::Stats() const {
  std::lock_guard lock(lock_);
  TRecorderStats s = stats_;
  if (stream_) {
    const auto w = stream_->Stats();
    s.bytesWritten = w.bytesWritten;
    s.packetsDropped = w.writesDropped;
  }
  return s;
}

}  // namespace vantoro::record
