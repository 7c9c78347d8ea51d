/*
 * Plays a transport-stream, program-stream or audio file. The constructor analyses the file, keeps
 * its first service, collects its audio choices and earliest PTS, then opens a reading thread
 * whose blocks the callback hands to FanOut. Delivery is switched on by installing the reader's
 * callback and off by clearing it. Each change of position or audio stream stops delivery and the
 * graph, reconfigures the demultiplexer and restores the run state it found. Times are bytes
 * divided by the service's byte rate, or, while the output's clock runs, that clock measured from
 * the first PTS.
 */
#include "player/DVBFileRenderer.h"

#include <algorithm>
#include <cmath>

#include "ts/MediaFile.h"

namespace vantoro::player {

namespace {

constexpr size_t kBlockPS = 8192;
constexpr size_t kBlockTS = 12032;  // 64 packets
constexpr size_t kMaxAudioChoices = 8;

}  // namespace

// Each failing step sets error_ and returns, so later steps such as opening the reader and SetUp
// happen only after analysis found a service.
TDVBFileRenderer::TDVBFileRenderer(const TPlayerEnvironment& env, const std::filesystem::path& file)
    : TDVBBaseRenderer(env, {}), file_(file), kind_(ts::FileKindOf(file)) {
  analyser_ = ts::AnalyseMediaFile(file, kind_);
  if (!analyser_) {
    error_ = "not a transport stream, program stream or audio file";
    return;
  }
  if (analyser_->ServiceCount() == 0) {
    error_ = ts::ReaderErrorText(analyser_->ErrorCode());
    return;
  }
  service_ = analyser_->Services().front();
  // audio_ holds indexes into Elements, so currentAudio_ indexes audio_: for elements video, mp2,
  // ac3 (selected), audio_ is {1, 2} and currentAudio_ is 1. Collection stops at eight choices.
  for (size_t i = 0; i < service_.Elements.size() && audio_.size() < kMaxAudioChoices; ++i) {
    if (ts::IsAudioKind(service_.Elements[i].Kind)) {
      if (service_.Elements[i].Selected) currentAudio_ = static_cast<int>(audio_.size());
      audio_.push_back(i);
    }
  }
  // When no audio element is marked selected, the first choice is played.
  if (currentAudio_ < 0 && !audio_.empty()) currentAudio_ = 0;
  // startPTS_ becomes the smallest FirstPTS among elements that have one: with 900000 and 900450
  // it is 900000.
  for (const ts::TElement& e : service_.Elements)
    if (e.FirstPTS != ts::kPTSUnset && (startPTS_ == ts::kPTSUnset || e.FirstPTS < startPTS_)) startPTS_ = e.FirstPTS;
  SetRecord(ts::ServiceToTuningRecord(service_));
  reader_ = std::make_unique<ts::TAsyncFileReader>(file, kind_ == ts::kFileKindPS ? kBlockPS : kBlockTS,
                                                   /*growing=*/false);
  if (!reader_->IsOpen()) {
    error_ = "cannot open the file";
    return;
  }
  // At the end of the file everything buffered is played out; the output
  // then reports that playback completed.
  reader_->SetEndCallback([this] { graph_->EndOfInput(); });
  if (!SetUp()) error_ = "the streams cannot be played";
}

// Order matters: the graph stops, then the callback is cleared, and only then is the reader
// destroyed.
TDVBFileRenderer::~TDVBFileRenderer() {
  // Stopped first, so a reader waiting in the source for room returns.
  output_.Stop();
  if (graph_) graph_->Stop();
  StopDelivery();
  reader_.reset();
}

bool TDVBFileRenderer::Configure() {
  uint32_t flags = ts::kDemuxTSFile;
  if (kind_ == ts::kFileKindPS) flags |= ts::kDemuxProgramStream;
  // Relies on every audio-file kind comparing at or above kFileKindMPEGAudio.
  if (kind_ >= ts::kFileKindMPEGAudio) flags |= ts::kDemuxAudioES;
  ts::TDemuxConfig config = MakeConfig(flags);
  // In a program stream the chosen audio is picked by its sub-stream ID rather than by PID.
  if (kind_ == ts::kFileKindPS && currentAudio_ >= 0)
    config.AudioSelect = service_.Elements[audio_[static_cast<size_t>(currentAudio_)]].SubStreamID;
  return graph_->Configure(config) == ts::kDemuxOk;
}

// Falls back to 1.0 so no division is by zero; Position and Duration are then byte counts. With
// 500000 bytes per second a 1,000,000,000-byte file lasts 2000 s.
double TDVBFileRenderer::Rate() const { return service_.ByteRate > 0 ? service_.ByteRate : 1.0; }

void TDVBFileRenderer::StartDelivery() {
  if (!reader_) return;
  const bool transport = kind_ == ts::kFileKindTS;
  reader_->SetCallback([this, transport](const uint8_t* data, size_t size) { FanOut(data, size, transport); });
}

void TDVBFileRenderer::StopDelivery() {
  if (reader_) reader_->SetCallback(nullptr);
}

void TDVBFileRenderer::Run() {
  TRenderer::Run();
  // Delivery starts only if the base class actually reached the running state.
  if (State() == kStateRunning) StartDelivery();
}

void TDVBFileRenderer::Pause() {
  StopDelivery();
  TRenderer::Pause();
}

void TDVBFileRenderer::Stop() {
  if (State() == kStateStopped) return;
  StopDelivery();
  TRenderer::Stop();
  // Called while already stopped, so SetPosition rewinds to the start and leaves playback stopped.
  SetPosition(0);
}

double TDVBFileRenderer::Duration() const {
  return reader_ ? static_cast<double>(reader_->FileSize()) / Rate() : 0.0;
}

double TDVBFileRenderer::Position() const {
  // The reader runs ahead of playback by what the queues hold, so the time
  // comes from the clock while something plays.
  if (service_.ByteRate > 0 && startPTS_ != ts::kPTSUnset) {
    // With the clock at 1,350,000 and startPTS_ 900,000 this gives 5.0 s; a clock before the first
    // PTS gives 0. Until the clock has a value, the last seek target stands in.
    if (const auto now = output_.Now()) return std::max(0.0, static_cast<double>(*now - startPTS_) / 90000.0);
    return seekTarget_;
  }
  return reader_ ? static_cast<double>(reader_->Position()) / Rate() : 0.0;
}

void TDVBFileRenderer::Times(double& length, double& position) const {
  length = Duration();
  position = Position();
}

void TDVBFileRenderer::SetPosition(double seconds) {
  if (!reader_ || !HasGraph()) return;
  const int was = State();
  StopDelivery();
  ApplyState(kStateStopped);
  // NaN or negative requests start from the beginning.
  if (std::isnan(seconds) || seconds < 0) seconds = 0;
  // At 500000 bytes per second, 12.5 s becomes byte 6,250,000.
  reader_->Seek(static_cast<uint64_t>(std::llround(Rate() * seconds)));
  // Taken from where the reader actually landed, which may differ from the requested byte.
  seekTarget_ = static_cast<double>(reader_->Position()) / Rate();
  // A new start: the demultiplexer rebuilds its time line from here.
  Configure();
  output_.ExpectStreams(hasVideo_, hasAudio_);
  if (was == kStateRunning) {
    ApplyState(kStateRunning);
    StartDelivery();
  } else if (was == kStatePaused) {
    ApplyState(kStatePaused);
  }
}

// Moves only the reader: unlike SetPosition, delivery, graph and demultiplexer are left as they
// are.
void TDVBFileRenderer::SeekToSeconds(double seconds) {
  if (reader_) reader_->Seek(static_cast<uint64_t>(std::llround(Rate() * std::max(0.0, seconds))));
}

std::string TDVBFileRenderer::AudioName(int index) const {
  if (index < 0 || index >= AudioCount()) return {};
  const ts::TElement& e = service_.Elements[audio_[static_cast<size_t>(index)]];
  std::string name;
  // Language bytes are copied with NULs skipped; with none left the name is "Audio" and the
  // zero-based index.
  for (char c : e.Language)
    if (c) name += c;
  if (name.empty()) name = "Audio " + std::to_string(index);
  if (e.Kind == ts::kKindAC3Audio) name += " ac3";
  if (e.Kind == ts::kKindDTSAudio) name += " dts";
  return name;
}

void TDVBFileRenderer::SelectAudio(int index) {
  if (index == currentAudio_ || index < 0 || index >= AudioCount() || !HasGraph()) return;
  const int was = State();
  StopDelivery();
  ApplyState(kStateStopped);
  // The byte position is saved before the graph is reconfigured and restored below, so playback
  // goes on from where it was.
  const uint64_t position = reader_->Position();
  for (size_t i : audio_) service_.Elements[i].Selected = false;
  service_.Elements[audio_[static_cast<size_t>(index)]].Selected = true;
  currentAudio_ = index;
  SetRecord(ts::ServiceToTuningRecord(service_));
  // For files that are not transport streams, audio counts as present whatever the tuning record's
  // audio PID is.
  hasAudio_ = channels::IsValidPID(TuningRecord().APID) || kind_ != ts::kFileKindTS;
  Configure();
  output_.ExpectStreams(hasVideo_, hasAudio_);
  reader_->Seek(position);
  if (was == kStateRunning) {
    ApplyState(kStateRunning);
    StartDelivery();
  } else if (was == kStatePaused) {
    ApplyState(kStatePaused);
  }
}

}  // namespace vantoro::player
