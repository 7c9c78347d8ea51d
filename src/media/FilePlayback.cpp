#include "media/FilePlayback.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/Thread.h"
#include "media/PlaybackOutput.h"
#include "media/SoftwarePresenter.h"
#include "media/SourceGraph.h"
#include "ts/MediaFile.h"
#include "ts/MpgInfo.h"
#include "ts/SourceSettings.h"

namespace vantoro::media {

namespace {

using namespace vantoro::ts;

constexpr size_t kReadBlock = 65536;
// How often a wait for the end looks at the caller's interrupt flag.
constexpr auto kInterruptPoll = std::chrono::milliseconds(100);

// An analysed stream's codec; unrecognised video is tried as MPEG-2.
TCodec CodecOf(const TElement& e) {
  const TCodec c = ts::CodecOfElement(e);
  return c == TCodec::None ? TCodec::MPEG2Video : c;
}

uint16_t TypeBits(const TElement& e) { return ts::CodecInfo(CodecOf(e)).demuxType; }

// The stream file playback uses for a class: the selected one, else the first.
const TElement* Pick(const TService& s, bool video) {
  const TElement* found = nullptr;
  for (const TElement& e : s.Elements) {
    const bool wanted = video ? IsVideoKind(e.Kind) : IsAudioKind(e.Kind);
    if (!wanted) continue;
    if (e.Selected) return &e;
    if (!found) found = &e;
  }
  return found;
}

// Writes a picture as an RGB PNG through libavcodec's encoder.
bool WritePNG(const AVFrame* frame, const std::filesystem::path& path) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (!codec || frame->width <= 0 || frame->height <= 0) return false;
  std::unique_ptr<SwsContext, decltype(&sws_freeContext)> sws(
      sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
                     frame->height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr),
      sws_freeContext);
  FramePtr rgb(av_frame_alloc());
  CodecContextPtr context(avcodec_alloc_context3(codec));
  PacketPtr packet(av_packet_alloc());
  if (!sws || !rgb || !context || !packet) return false;
  rgb->format = AV_PIX_FMT_RGB24;
  rgb->width = frame->width;
  rgb->height = frame->height;
  if (av_frame_get_buffer(rgb.get(), 0) < 0) return false;
  sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, rgb->data, rgb->linesize);
  context->width = frame->width;
  context->height = frame->height;
  context->pix_fmt = AV_PIX_FMT_RGB24;
  context->time_base = {1, 25};
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return false;
  if (avcodec_send_frame(context.get(), rgb.get()) < 0 || avcodec_receive_packet(context.get(), packet.get()) < 0)
    return false;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!out) return false;
  const bool written = std::fwrite(packet->data, 1, static_cast<size_t>(packet->size), out.get()) ==
                       static_cast<size_t>(packet->size);
  return std::fclose(out.release()) == 0 && written;
}

// What `play` learns from the frames that pass on their way to the output (if
// any): it counts and times each stream, writes pictures, applies the limits
// and says when playback is over.
class TPlayTap final : public IFrameSink {
 public:
  TPlayTap(const TPlayOptions& options, TPlayReport& report, bool video, bool audio, IFrameSink* next)
      : options_(options), report_(report), video_(video), audio_(audio), next_(next) {
    report_.video.present = video;
    report_.audio.present = audio;
  }

  bool VideoFrame(const AVFrame* frame, int64_t pts) override {
    if (!video_ || Done()) return false;
    Count(report_.video, pts);
    if (options_.onVideoFrame) options_.onVideoFrame(frame, pts);
    if (!options_.dumpFolder.empty() &&
        (options_.frames == 0 || report_.picturesWritten < static_cast<uint64_t>(options_.frames))) {
      char name[32];
      std::snprintf(name, sizeof name, "frame%05llu.png", static_cast<unsigned long long>(report_.picturesWritten + 1));
      if (WritePNG(frame, options_.dumpFolder / name)) ++report_.picturesWritten;
    }
    const bool more = !next_ || next_->VideoFrame(frame, pts);
    if (options_.frames > 0 && report_.video.decoded >= static_cast<uint64_t>(options_.frames)) Finish();
    CheckDuration(report_.video);
    return more;
  }

  bool AudioFrame(const AVFrame* frame, int64_t pts) override {
    if (!audio_ || Done()) return false;
    Count(report_.audio, pts);
    const bool more = !next_ || next_->AudioFrame(frame, pts);
    if (!video_) CheckDuration(report_.audio);
    return more;
  }

  void EndOfStream(bool video) override {
    if (next_) next_->EndOfStream(video);
    std::lock_guard lock(mutex_);
    (video ? videoEnded_ : audioEnded_) = true;
    // Without an output the end of the decoding is the end of playback;
    // an output says when it has shown and played the rest.
    if (!next_ && (!video_ || videoEnded_) && (!audio_ || audioEnded_)) done_ = true;
    changed_.notify_all();
  }

  // Playback is over: a limit, the end, or the output finished.
  void Finish() {
    std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }

  // Returns when playback is over or the interrupt flag is set.
  void WaitUntilDone() {
    std::unique_lock lock(mutex_);
    while (!done_) {
      if (options_.interrupt && options_.interrupt->load()) return;
      changed_.wait_for(lock, kInterruptPoll);
    }
  }

 private:
  bool Done() {
    std::lock_guard lock(mutex_);
    return done_;
  }

  static void Count(TStreamReport& r, int64_t pts) {
    ++r.decoded;
    if (pts == kNoPts) return;
    if (r.firstPTS == INT64_MIN) r.firstPTS = pts;
    r.lastPTS = pts;
  }

  void CheckDuration(const TStreamReport& r) {
    if (options_.seconds > 0 && r.firstPTS != INT64_MIN &&
        static_cast<double>(r.lastPTS - r.firstPTS) / 90000.0 >= options_.seconds)
      Finish();
  }

  const TPlayOptions& options_;
  TPlayReport& report_;  // video fields on the video thread, audio on the audio thread
  const bool video_;
  const bool audio_;
  IFrameSink* const next_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  bool videoEnded_ = false;
  bool audioEnded_ = false;
};

// Feeds the file to the graph on its own thread until the end or Stop().
class TFileFeeder {
 public:
  TFileFeeder(const std::filesystem::path& file, TSourceGraph& graph)
      : thread_([this, file, &graph] {
          core::NameThisThread("play reader");
          std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), std::fclose);
          std::vector<uint8_t> block(kReadBlock);
          while (in && !stop_) {
            const size_t got = std::fread(block.data(), 1, block.size(), in.get());
            if (got == 0) break;
            graph.Push(block.data(), got);
          }
          if (!stop_) graph.EndOfInput();
        }) {}
  ~TFileFeeder() { Stop(); }

  // Once the graph is stopped, a push waiting for room returns.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

void SilenceLibraryLog() { av_log_set_level(AV_LOG_QUIET); }

TPlayReport PlayFile(const std::filesystem::path& file, const TPlayOptions& options) {
  TPlayReport report;
  const uint8_t kind = FileKindOf(file);
  const auto reader = AnalyseMediaFile(file, kind);
  if (!reader) {
    report.error = "not a transport stream, program stream or audio file (by its extension)";
    return report;
  }
  if (reader->ServiceCount() == 0) {
    report.error = ReaderErrorText(reader->ErrorCode());
    return report;
  }
  const TService* service = &reader->Services().front();
  if (options.serviceId != 0) {
    service = nullptr;
    for (const TService& s : reader->Services())
      if (s.ServiceID == options.serviceId) service = &s;
    if (!service) {
      report.error = "no service " + std::to_string(options.serviceId) + " in the file";
      return report;
    }
  }
  report.serviceId = service->ServiceID;
  report.serviceName = service->Name;
  const TElement* video = Pick(*service, true);
  const TElement* audio = options.audio ? Pick(*service, false) : nullptr;
  if (!video && !audio) {
    report.error = "the service has no stream to play";
    return report;
  }

  TDemuxConfig config;
  if (video) config.VideoPID = static_cast<uint16_t>(video->PID | TypeBits(*video));
  if (audio) config.AudioPID = static_cast<uint16_t>(audio->PID | TypeBits(*audio));
  config.PCRPID = service->PCRPID;
  config.Flags = kind == kFileKindTS ? kDemuxTSFile : kind == kFileKindPS ? kDemuxProgramStream : kDemuxAudioES;
  if (kind == kFileKindPS && audio) config.AudioSelect = audio->SubStreamID;

  // In real time the frames go on to the presentation; the tap only looks.
  TSoftwarePresenter presenter;
  std::unique_ptr<TPlaybackOutput> output;
  if (options.realtime) output = std::make_unique<TPlaybackOutput>(presenter);
  TPlayTap tap(options, report, video != nullptr, audio != nullptr, output.get());
  if (output) {
    output->ExpectStreams(video != nullptr, audio != nullptr);
    output->SetOnComplete([&tap] { tap.Finish(); });
    output->Run();
  }

  TDVBSourceSettings settings;
  settings.MPEG2InDepth = true;  // a file may start anywhere in a sequence
  TSourceGraph graph(settings, tap);
  if (graph.Configure(config) != kDemuxOk) {
    report.error = "out of memory for the sample buffers";
    return report;
  }
  graph.Run();
  TFileFeeder feeder(file, graph);
  tap.WaitUntilDone();
  // The output first, so that no decoder waits for room in it; then the
  // graph, which releases a push waiting for the decoders.
  if (output) output->Stop();
  graph.Stop();
  feeder.Stop();

  report.discontinuities = graph.Statistics().discontinuities;
  if (report.video.present) {
    // A rate the stream does not state is the one the analysis measured.
    TFormatInfo format = graph.VideoFormat();
    if (!format.FrameRateStated && video->Props[kPropFrameRate] != 0) format.FrameRate = video->Props[kPropFrameRate];
    report.video.format = VideoDisplayText(format);
  }
  if (report.audio.present) report.audio.format = AudioDisplayText(graph.AudioFormat());
  if (report.video.lastPTS != INT64_MIN && report.audio.lastPTS != INT64_MIN)
    report.avOffsetMs = static_cast<double>(report.audio.lastPTS - report.video.lastPTS) / 90.0;
  if (output) {
    const TPlaybackCounters c = output->Counters();
    report.shown = c.shown;
    report.dropped = c.dropped;
    report.underruns = c.underruns;
    report.soundError = c.soundError;
    if (c.shown > 0 && c.avOffset) report.avOffsetMs = static_cast<double>(*c.avOffset) / 90.0;
  }
  report.ok = true;
  return report;
}

}  // namespace vantoro::media
