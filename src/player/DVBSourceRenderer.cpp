/*
 * Plays the packets a tuned device delivers and, once timeshift is on, also records them to a file
 * that it can play back from. OnPacket, on the data thread, writes each packet to the writer while
 * writing_ is set and passes it to FanOut unless fromFile_ is set; while fromFile_ is set, the
 * reader's callback feeds FanOut from the file instead. Pause switches live playback to the file;
 * SetPosition moves within the file, or back to live with a fraction of 1.0; SetTimeshift(false)
 * discards reader, writer and file. The track list, built from each PMT, is guarded by
 * tracksMutex_, and the timeshift state by timeshiftMutex_.
 */
#include "player/DVBSourceRenderer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

#include "ts/TSPacket.h"

namespace vantoro::player {

namespace {

constexpr size_t kWriterBlock = 524288;
// The writer gets this budget only when the service has video; audio-only writers get 0.
constexpr uint64_t kWriterBudget = 2097152;
constexpr size_t kReaderBlockVideo = 24064;  // 128 packets
constexpr size_t kReaderBlockAudio = 6016;   // 32 packets

// Copies up to the first NUL, lower-cased; each byte goes through unsigned char so tolower never
// receives a negative value.
std::string LanguageCode(const ts::TLanguage& language) {
  std::string code;
  for (char c : language) {
    if (c == 0) break;
    code += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return code;
}

}  // namespace

TDVBSourceRenderer::TDVBSourceRenderer(const TPlayerEnvironment& env, const channels::TTuningRecord& record,
                                 TDeviceHooks hooks)
    : TDVBBaseRenderer(env, record), hooks_(std::move(hooks)) {
  SetUp();
}

// writing_ is cleared and the writer reset under the same lock OnPacket takes, so the data thread
// never writes to a destroyed writer.
TDVBSourceRenderer::~TDVBSourceRenderer() {
  // Stopped first, so a reader waiting in the source for room returns.
  output_.Stop();
  if (graph_) graph_->Stop();
  StopDelivery();
  reader_.reset();
  {
    std::lock_guard lock(timeshiftMutex_);
    writing_ = false;
    writer_.reset();
  }
  file_.Release();
}

// Milliseconds from the environment's clock, used to time the start and end of a timeshift
// recording.
int64_t TDVBSourceRenderer::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(env_.clock->now().time_since_epoch()).count();
}

std::vector<uint16_t> TDVBSourceRenderer::PIDs() const {
  const channels::TTuningRecord r = TuningRecord();
  std::vector<uint16_t> pids;
  // Accepts valid PIDs and PID 0, which carries the PAT in MPEG-TS, and skips duplicates, so a PCR
  // PID equal to the video PID is listed once.
  auto add = [&](uint16_t pid) {
    if (channels::IsValidPID(pid) || pid == 0)
      if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
  };
  if (hasVideo_) add(r.VPID);
  if (hasAudio_) add(r.APID);
  add(0);
  if (channels::IsValidPID(r.PMTPID)) add(r.PMTPID);
  if (channels::IsValidPID(r.PCRPID)) add(r.PCRPID);
  if (hasTeletext_) add(r.TelePID);
  if (subtitles_ && subtitles_->ChosenPID()) add(subtitles_->ChosenPID());
  return pids;
}

bool TDVBSourceRenderer::Configure() {
  // Filters are registered before the demultiplexer is configured and before the one-time tune
  // below.
  if (hooks_.registerPIDs) hooks_.registerPIDs(*this);
  ts::TDemuxConfig config = MakeConfig(ts::kDemuxAudioWaitForever);
  if (graph_->Configure(config) != ts::kDemuxOk) return false;
  graph_->SetNotify(env_.owner, kMsgSourceNotice, 0xFFFF);
  graph_->Hold();
  // Once only: what the owner's tune refers to need not outlive the making.
  if (const std::function<bool()> tune = std::exchange(hooks_.tune, nullptr)) {
    // A failed tune is the owner's to report; the detection below still
    // gives a device that locks late its time.
    tune();
    // Marked whenever a tune was handed over, whatever it returned.
    startup_.Mark(media::TStartupStage::Tuned);
  }
  const channels::TTuningRecord r = TuningRecord();
  uint32_t wanted = 0;
  // Bit 1 asks for video detection and bit 2 for audio.
  if (hasVideo_ && env_.detectVideo) wanted |= 1;
  if (hasAudio_ && (env_.detectAudio || (r.Flags & 0x20) != 0 || r.AudioType() == 2)) wanted |= 2;
  if (wanted == 0) return true;
  // True only if every wanted format was detected: wanted 3 with only video found gives 1, and so
  // false.
  return (graph_->DetectFormats(wanted, env_.detectTimeout) & wanted) == wanted;
}

void TDVBSourceRenderer::OnPacket(const uint8_t* packet, uintptr_t) {
  // The relaxed check keeps the lock off the per-packet path when not recording; the flag is
  // checked again under the lock because it can be cleared in between.
  if (writing_.load(std::memory_order_relaxed)) {
    std::lock_guard lock(timeshiftMutex_);
    if (writer_ && writing_) writer_->Write(packet, ts::kTSPacketSize);
  }
  // While playing from the file, live packets are still recorded but not played.
  if (!fromFile_.load(std::memory_order_relaxed)) FanOut(packet, ts::kTSPacketSize);
}

void TDVBSourceRenderer::OnPMT(const ts::TPMTInfo& info) {
  const uint16_t playing = TuningRecord().APID;
  bool announce = false;
  {
    std::lock_guard lock(tracksMutex_);
    tracks_.clear();
    currentAudio_ = -1;
    // Bounded by both the announced count and the PID list. currentAudio_ stays -1 when no track
    // has the PID that is playing. Names here count from 1.
    for (int i = 0; i < info.AudioCount && i < static_cast<int>(info.AudioPIDs.size()); ++i) {
      TAudioTrack t;
      t.code = LanguageCode(info.AudioLanguages[static_cast<size_t>(i)]);
      t.name = t.code.empty() ? "Audio " + std::to_string(i + 1) : t.code;
      t.pid = info.AudioPIDs[static_cast<size_t>(i)];
      t.type = info.AudioTypes[static_cast<size_t>(i)];
      if (t.pid == playing) currentAudio_ = i;
      tracks_.push_back(std::move(t));
    }
    // Only the first PMT posts the notice, and the post happens after the lock is released.
    announce = !announced_;
    announced_ = true;
  }
  if (announce) Post(kMsgPlayer, kMsgPlayerPMTPID, 0);
}

int TDVBSourceRenderer::AudioCount() const {
  std::lock_guard lock(tracksMutex_);
  return static_cast<int>(tracks_.size());
}

std::string TDVBSourceRenderer::AudioName(int index) const {
  std::lock_guard lock(tracksMutex_);
  return index >= 0 && index < static_cast<int>(tracks_.size()) ? tracks_[static_cast<size_t>(index)].name : "";
}

int TDVBSourceRenderer::CurrentAudio() const {
  std::lock_guard lock(tracksMutex_);
  return currentAudio_;
}

std::vector<TAudioTrack> TDVBSourceRenderer::AudioTracks() const {
  std::lock_guard lock(tracksMutex_);
  return tracks_;
}

void TDVBSourceRenderer::SelectAudio(int index) {
  TAudioTrack track;
  {
    std::lock_guard lock(tracksMutex_);
    if (index < 0 || index >= static_cast<int>(tracks_.size())) return;
    // The track is copied so it can be used after the lock is released.
    track = tracks_[static_cast<size_t>(index)];
  }
  if (track.pid == 0 || !HasGraph()) return;
  channels::TTuningRecord r = TuningRecord();
  const uint16_t oldPID = r.APID;
  r.APID = track.pid;
  // Keeps the high nibble and replaces the low one with the track type: 0x31 with type 2 becomes
  // 0x32.
  r.AC3 = static_cast<uint8_t>((r.AC3 & 0xF0) | (track.type & 0x0F));
  const int was = State();
  if (was != kStateStopped) {
    StopDelivery();
    ApplyState(kStateStopped);
  }
  // The old PID's filter stays when video or PCR still need it.
  if (hooks_.removePID && oldPID != r.VPID && oldPID != r.PCRPID) hooks_.removePID(oldPID);
  SetRecord(r);
  {
    std::lock_guard lock(tracksMutex_);
    currentAudio_ = index;
  }
  hasAudio_ = channels::IsValidPID(r.APID);
  output_.ExpectStreams(hasVideo_, hasAudio_);
  // The decoders follow the new stream's format by themselves: no need to
  // wait for it here, on the owner's thread.
  if (hooks_.registerPIDs) hooks_.registerPIDs(*this);
  // The file flag is added while playing from the timeshift file, so the demultiplexer is set up
  // for that source.
  ts::TDemuxConfig config = MakeConfig(ts::kDemuxAudioWaitForever | (fromFile_ ? ts::kDemuxTSFile : 0));
  graph_->Configure(config);
  if (was == kStateRunning) {
    ApplyState(kStateRunning);
    // Only file playback needs the reader restarted; live packets keep arriving through OnPacket.
    if (fromFile_) StartDelivery();
  } else if (was == kStatePaused) {
    ApplyState(kStatePaused);
  }
}

void TDVBSourceRenderer::StartDelivery() {
  if (reader_) reader_->SetCallback([this](const uint8_t* data, size_t size) { FanOut(data, size); });
}

void TDVBSourceRenderer::StopDelivery() {
  if (reader_) reader_->SetCallback(nullptr);
}

void TDVBSourceRenderer::SetTimeshift(bool on) {
  if (on == TimeshiftEnabled()) return;
  // When playing from the file, playback first returns to live and runs before the file is
  // discarded.
  if (fromFile_) {
    SetPosition(1.0);
    TRenderer::Run();
  }
  StopDelivery();
  reader_.reset();
  {
    std::lock_guard lock(timeshiftMutex_);
    writing_ = false;
    writer_.reset();
    startMs_ = stopMs_ = 0;
    timeshift_ = false;
    timeshiftError_.clear();
  }
  if (!on) {
    file_.Release();
    return;
  }
  std::string error;
  // On failure the error is kept for TimeshiftError and timeshift stays off.
  if (!file_.Acquire(env_.timeshiftFolder, error)) {
    std::lock_guard lock(timeshiftMutex_);
    timeshiftError_ = error;
    return;
  }
  auto writer = std::make_unique<record::TAsyncFileStream>(kWriterBlock, hasVideo_ ? kWriterBudget : 0, file_.Creator());
  writer->Open(file_.Path());
  reader_ = std::make_unique<ts::TAsyncFileReader>(file_.Path(), hasVideo_ ? kReaderBlockVideo : kReaderBlockAudio,
                                                   /*growing=*/true);
  // The writer and flags are published last, under the lock, so OnPacket sees only a writer that
  // is already open.
  std::lock_guard lock(timeshiftMutex_);
  writer_ = std::move(writer);
  startMs_ = NowMs();
  timeshift_ = true;
  writing_ = true;
}

// Turning writing on is the same as enabling timeshift, which returns at once when it is already
// on.
void TDVBSourceRenderer::SetTimeshiftWriting(bool on) {
  if (on) {
    SetTimeshift(true);
    return;
  }
  // The writer is closed but kept, and stopMs_ stops the recorded length from growing, so the file
  // can still be played.
  std::lock_guard lock(timeshiftMutex_);
  writing_ = false;
  if (writer_) {
    const core::Status closed = writer_->Close();
    if (!closed.ok()) timeshiftError_ = closed.message();
  }
  stopMs_ = NowMs();
}

bool TDVBSourceRenderer::TimeshiftEnabled() const {
  std::lock_guard lock(timeshiftMutex_);
  return timeshift_;
}

std::filesystem::path TDVBSourceRenderer::TimeshiftPath() const {
  std::lock_guard lock(timeshiftMutex_);
  return timeshift_ ? file_.Path() : std::filesystem::path();
}

std::string TDVBSourceRenderer::TimeshiftError() const {
  std::lock_guard lock(timeshiftMutex_);
  return timeshiftError_;
}

void TDVBSourceRenderer::Pause() {
  // Every pause starts timeshift; reader_ stays empty only when the file could not be acquired.
  SetTimeshift(true);
  if (!reader_) {
    TRenderer::Pause();  // no timeshift file: an ordinary pause
    return;
  }
  if (fromFile_) {
    StopDelivery();
    TRenderer::Pause();
    return;
  }
  // Live: the picture stops here and playback goes on from this point of
  // the file when it runs again.
  uint64_t written = 0;
  {
    std::lock_guard lock(timeshiftMutex_);
    if (writer_) written = writer_->BytesWritten();
  }
  ApplyState(kStatePaused);
  ApplyState(kStateStopped);
  reader_->Seek(written, /*keepReserve=*/false);
  fromFile_ = true;
  graph_->SetFileMode(true);
  SetState(kStatePaused, false);
}

void TDVBSourceRenderer::Run() {
  TRenderer::Run();
  if (fromFile_) StartDelivery();
}

void TDVBSourceRenderer::Stop() {
  StopDelivery();
  TRenderer::Stop();
  // Starting from the stopped state, the seek to fraction 0 moves to the start of the file and
  // leaves playback stopped.
  if (reader_) SetPosition(0.0);
}

void TDVBSourceRenderer::SetPosition(double fraction) {
  if (!reader_ || !HasGraph()) return;
  const int was = State();
  StopDelivery();
  ApplyState(kStateStopped);
  // Clamped to 0..1: 0.25 of a 40,000,000-byte file seeks to byte 10,000,000, while 1.0 returns to
  // live.
  if (std::isnan(fraction) || fraction < 0) fraction = 0;
  fraction = std::min(fraction, 1.0);
  if (fraction < 1.0) {
    reader_->Seek(static_cast<uint64_t>(std::llround(static_cast<double>(reader_->FileSize()) * fraction)));
    fromFile_ = true;
  } else {
    fromFile_ = false;
  }
  graph_->SetFileMode(fromFile_);
  output_.Flush();
  // Only a running player restarts; one that was paused is left stopped.
  if (was == kStateRunning) {
    ApplyState(kStateRunning);
    if (fromFile_) StartDelivery();
  }
}

double TDVBSourceRenderer::Position() const {
  if (!fromFile_ || !reader_) return 1.0;
  const uint64_t size = reader_->FileSize();
  // An empty file reports 1.0, the same as live.
  return size > 0 ? static_cast<double>(reader_->Position()) / static_cast<double>(size) : 1.0;
}

bool TDVBSourceRenderer::Seekable() const { return TimeshiftEnabled(); }

void TDVBSourceRenderer::Times(double& length, double& position) const {
  int64_t start = 0, stop = 0;
  bool writing = false;
  {
    std::lock_guard lock(timeshiftMutex_);
    start = startMs_;
    stop = stopMs_;
    writing = writing_;
  }
  // Length runs from the start up to now while writing, otherwise up to stopMs_: a start of
  // 1,000,000 and a now of 1,090,000 give 90 s, and at fraction 0.5 the position is 45 s. A start
  // of 0 gives length 0.
  length = start == 0 ? 0.0 : static_cast<double>((writing ? NowMs() : stop) - start) / 1000.0;
  position = Position() * length;
}

void TDVBSourceRenderer::SeekToSeconds(double seconds) {
  double length = 0, position = 0;
  Times(length, position);
  // Without a reader, SetPosition returns at once; with a zero length, playback goes to the file's
  // start.
  if (!reader_ || length <= 0) {
    SetPosition(0.0);
    return;
  }
  // 30 s of a 90 s recording becomes fraction 0.333.
  SetPosition(seconds / length);
}

}  // namespace vantoro::player
