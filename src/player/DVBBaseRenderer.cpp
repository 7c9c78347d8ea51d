/*
 * Implements the renderer part shared by live and file playback of one DVB service. The
 * constructor wires an optional PCR reference clock, the startup trace and the playback output.
 * SetUp builds the source graph and subtitle tap from the tuning record and then calls Configure.
 * FanOut sends each pushed block to the graph, the subtitle tap and, packet by packet, the PMT
 * parser. The tuning record has its own mutex and is read only as a copy.
 */
#include "player/DVBBaseRenderer.h"

#include "ts/StreamTypes.h"

#include <algorithm>

#include "ts/PacketFields.h"

namespace vantoro::player {

namespace {

constexpr int64_t kStallNs = 1'000'000'000;

int64_t NowNs(const core::MonotonicClock& clock) { return clock.now().time_since_epoch().count(); }

}  // namespace

uint16_t TypedVideoPID(const channels::TTuningRecord& r) {
  // The low bits under kPIDMask keep the PID and the codec type bits sit above them; SetUp reads
  // the codec back with CodecOfTypeBits.
  return static_cast<uint16_t>((r.VPID & ts::kPIDMask) | ts::VideoTypeBitsOf(r.VideoType()));
}

uint16_t TypedAudioPID(const channels::TTuningRecord& r) {
  return static_cast<uint16_t>((r.APID & ts::kPIDMask) | ts::AudioTypeBitsOf(r.AudioType()));
}

namespace {

std::unique_ptr<ts::TPCRRefClock> ReferenceClockFor(const ts::TDVBSourceSettings& settings) {
  if (!settings.UseDVBClock) return nullptr;
  ts::TPCRRefClockOptions options;
  options.useDVBClock = true;
  // A PCRDelta of 0 or below still gives a one-second window.
  options.window = std::chrono::seconds(std::max(1, settings.PCRDelta));
  return std::make_unique<ts::TPCRRefClock>(options);
}

media::TPlaybackOutputOptions OutputOptions(media::TPlaybackOutputOptions options, ts::TPCRRefClock* reference,
                                            media::TStartupTrace* trace) {
  options.reference = reference;
  options.trace = trace;
  return options;
}

}  // namespace

TDVBBaseRenderer::TDVBBaseRenderer(const TPlayerEnvironment& env, const channels::TTuningRecord& record)
    : TRenderer(env.owner),
      env_(env),
      referenceClock_(ReferenceClockFor(env.source)),
      startup_(*env.clock),
      output_(*env.presenter, OutputOptions(env.output, referenceClock_.get(), &startup_)),
      record_(record) {
  output_.SetOnComplete([this] { PostComplete(); });
}

TDVBBaseRenderer::~TDVBBaseRenderer() {
  // The output refuses frames first, so no decoder waits for room while the
  // graph stops.
  output_.Stop();
  if (graph_) graph_->Stop();
  // The graph is stopped and destroyed before members it was given, such as output_, are
  // destroyed.
  graph_.reset();
}

channels::TTuningRecord TDVBBaseRenderer::TuningRecord() const {
  // Returns a copy under recordMutex_, so a SetRecord on another thread cannot tear the record a
  // caller holds.
  std::lock_guard lock(recordMutex_);
  return record_;
}

void TDVBBaseRenderer::SetRecord(const channels::TTuningRecord& record) {
  std::lock_guard lock(recordMutex_);
  record_ = record;
}

std::optional<media::TSourceStats> TDVBBaseRenderer::SourceStats() const {
  // None until SetUp has made the graph.
  if (!graph_) return std::nullopt;
  return graph_->Statistics();
}

bool TDVBBaseRenderer::SetUp() {
  const channels::TTuningRecord r = TuningRecord();
  hasAudio_ = channels::IsValidPID(r.APID);
  hasVideo_ = channels::IsValidPID(r.VPID);
  hasTeletext_ = channels::IsValidPID(r.TelePID);
  graph_ = std::make_unique<media::TSourceGraph>(env_.source, output_, referenceClock_.get());
  graph_->SetStartupTrace(&startup_);
  output_.ExpectStreams(hasVideo_, hasAudio_);
  const ts::TCodec videoCodec = hasVideo_ ? ts::CodecOfTypeBits(TypedVideoPID(r), true) : ts::TCodec::None;
  const uint8_t videoFormat = videoCodec == ts::TCodec::None ? ts::kFormatUnknown : ts::CodecInfo(videoCodec).formatCode;
  output_.SetLatency(std::chrono::milliseconds(env_.source.LatencyFor(videoFormat)));
  // A teletext PID of 0 is passed when the record has none.
  subtitles_ = std::make_unique<subtitles::TSubtitleTap>(r.PMTPID, r.SID, hasTeletext_ ? r.TelePID : 0, *env_.clock);
  subtitles_->SetChoiceChanged([this] { SubtitleChoiceChanged(); });
  // Subtitles are due when the stream clock, less the presentation delay,
  // reaches them.
  subtitles_->SetPosition([this](int64_t& pts) {
    int64_t time100ns = 0;
    if (!graph_ || graph_->GetTime(2, time100ns) != ts::kDemuxOk) return false;
    // GetTime reports 100 ns units, and multiplying by 9/1000 gives 90 kHz ticks (10,000,000
    // becomes 90,000, one second). The latency in ms times 90 is subtracted in the same units.
    pts = time100ns * 9 / 1000 - int64_t{env_.source.LatencyFor(ts::kFormatUnknown)} * 90;
    return true;
  });
  // Before Configure: from there on packets arrive and reach the parser.
  ResetPMT();
  setUp_ = Configure();
  return setUp_;
}

ts::TDemuxConfig TDVBBaseRenderer::MakeConfig(uint32_t flags) const {
  const channels::TTuningRecord r = TuningRecord();
  ts::TDemuxConfig config;
  if (hasVideo_) config.VideoPID = TypedVideoPID(r);
  if (hasAudio_) config.AudioPID = TypedAudioPID(r);
  config.PCRPID = r.PCRPID;
  config.Flags = flags;
  return config;
}

void TDVBBaseRenderer::ResetPMT() {
  const channels::TTuningRecord r = TuningRecord();
  // Without a valid PMT PID the parser is dropped, and FanOut then skips PMT parsing.
  if (!channels::IsValidPID(r.PMTPID)) {
    pmt_.reset();
    return;
  }
  if (!pmt_) pmt_ = std::make_unique<ts::TPMTParser>();
  pmt_->Reset();
  pmt_->Start(r, {});
}

void TDVBBaseRenderer::FanOut(const uint8_t* data, size_t size, bool transport) {
  // One producer at a time: when timeshift takes over, the device's thread
  // may still be in here with its last live packet as the file reader
  // begins.
  std::lock_guard lock(fanOutMutex_);
  lastPush_ = NowNs(*env_.clock);
  // Scrambled() reflects only the latest push.
  pushFailed_ = graph_->Push(data, size) == ts::kDemuxFail;
  if (transport && subtitles_) subtitles_->PushBlock(data, size);
  if (!transport || !pmt_) return;
  const uint16_t pmtPID = TuningRecord().PMTPID;
  // Only whole kTSPacketSize slots are read; a trailing partial packet and slots without the sync
  // byte are skipped. Only PID 0 and the record's PMT PID reach the parser.
  for (size_t i = 0; i + ts::kTSPacketSize <= size; i += ts::kTSPacketSize) {
    const uint8_t* p = data + i;
    if (p[0] != 0x47) continue;
    const uint16_t pid = ts::PacketPID(p);
    if (pid != 0 && pid != pmtPID) continue;
    // PushPacket answers true when a PMT is complete; OnPMT then runs on this thread with
    // fanOutMutex_ held.
    if (pmt_->PushPacket({p, ts::kTSPacketSize})) {
      startup_.Mark(media::TStartupStage::PMT);
      OnPMT(pmt_->Info());
    }
  }
}

std::string TDVBBaseRenderer::SubtitleName(int index) const {
  if (!subtitles_) return {};
  const auto streams = subtitles_->Streams();
  return index >= 0 && index < static_cast<int>(streams.size()) ? streams[static_cast<size_t>(index)].Label() : std::string();
}

bool TDVBBaseRenderer::Stalled() const {
  // Stalled only while running and when more than one second has passed since the last FanOut.
  return State() == kStateRunning && NowNs(*env_.clock) - lastPush_.load() > kStallNs;
}

void TDVBBaseRenderer::ApplyState(int state) {
  // Stopping takes the output down before the graph, as the destructor does, while pausing and
  // running act on the graph first. Any state other than stopped or paused runs.
  switch (state) {
    case kStateStopped:
      output_.Stop();
      graph_->Stop();
      break;
    case kStatePaused:
      graph_->Pause();
      output_.Pause();
      break;
    default:
      startup_.Mark(media::TStartupStage::Running);
      graph_->Run();
      output_.Run();
      break;
  }
}

ts::TMpgInfo TDVBBaseRenderer::Info() const {
  ts::TMpgInfo info;
  if (!graph_) return info;
  const ts::TFormatInfo v = graph_->VideoFormat();
  const ts::TFormatInfo a = graph_->AudioFormat();
  info.FormatCode = v.FormatCode;
  info.Width = v.Width;
  info.Height = v.Height;
  info.BitRate = v.BitRate;
  info.AspectX = v.AspectX;
  info.AspectY = v.AspectY;
  info.AspectCode = static_cast<ts::TAspectCode>(ClassifyAspect(v.AspectX, v.AspectY, v.Width, v.Height));
  info.FrameRate = v.FrameRate;
  info.Interlaced = v.Interlaced;
  info.Profile = v.Profile;
  info.Level = v.Level;
  // Byte rate becomes kbit/s: 24000 B/s gives 192.
  info.AudioBitRate = a.ByteRate * 8 / 1000;
  info.SampleRate = a.SampleRate;
  info.FrameSize = a.FrameSize;
  info.Channels = a.Channels;
  return info;
}

}  // namespace vantoro::player
