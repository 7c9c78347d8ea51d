#include "media/FilePlayback.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "core/Thread.h"
#include "media/Decoder.h"
#include "media/Presentation.h"
#include "ts/MediaFile.h"
#include "ts/MpgInfo.h"
#include "ts/TSDemuxer.h"

namespace vantoro::media {

namespace {

using namespace vantoro::ts;

constexpr size_t kReadBlock = 65536;
constexpr auto kTakeWait = std::chrono::milliseconds(200);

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

// Decodes one output of the demultiplexer on its own thread.
class StreamWorker {
 public:
  StreamWorker(TTSDemuxer& demux, int stream, TCodec codec, TStreamReport& report)
      : demux_(demux), stream_(stream), decoder_(codec), report_(report) {
    report_.present = true;
  }

  // Runs until the end of the stream or until stop is set; onFrame may set stop.
  void Run(std::atomic<bool>& stop, const std::function<void(const TDecodedFrame&)>& onFrame) {
    auto sink = [&](const TDecodedFrame& f) {
      ++report_.decoded;
      if (f.pts != kNoPts) {
        if (report_.firstPTS == INT64_MIN) report_.firstPTS = f.pts;
        report_.lastPTS = f.pts;
      }
      onFrame(f);
    };
    while (!stop) {
      TSampleBuffer* b = demux_.TakeBuffer(stream_, kTakeWait);
      if (!b) continue;
      const bool end = (b->flags & kSampleEndOfStream) != 0;
      decoder_.Decode(b, *b->pool, sink);
      if (end) break;
    }
  }

 private:
  TTSDemuxer& demux_;
  int stream_;
  TDecoder decoder_;
  TStreamReport& report_;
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

  TTSDemuxer demux;
  if (demux.Configure(config) != kDemuxOk) {
    report.error = "out of memory for the sample buffers";
    return report;
  }
  demux.Pause();
  demux.Run();

  std::atomic<bool> stop{false};
  std::mutex dumpMutex;
  std::unique_ptr<StreamWorker> videoWorker, audioWorker;
  if (video) videoWorker = std::make_unique<StreamWorker>(demux, kVideoStream, CodecOf(*video), report.video);
  if (audio) audioWorker = std::make_unique<StreamWorker>(demux, kAudioStream, CodecOf(*audio), report.audio);

  auto limits = [&](const TStreamReport& r) {
    if (options.seconds > 0 && r.firstPTS != INT64_MIN &&
        static_cast<double>(r.lastPTS - r.firstPTS) / 90000.0 >= options.seconds)
      stop = true;
    if (options.interrupt && options.interrupt->load()) stop = true;
  };
  std::unique_ptr<TPresentation> presentation;
  if (options.realtime) presentation = std::make_unique<TPresentation>(stop);
  auto onVideo = [&](const TDecodedFrame& f) {
    if (options.onVideoFrame) options.onVideoFrame(f.frame, f.pts);
    if (presentation) presentation->VideoFrame(f.frame, f.pts);
    if (!options.dumpFolder.empty() && (options.frames == 0 || report.picturesWritten < static_cast<uint64_t>(options.frames))) {
      char name[32];
      std::snprintf(name, sizeof name, "frame%05llu.png", static_cast<unsigned long long>(report.picturesWritten + 1));
      std::lock_guard lock(dumpMutex);
      if (WritePNG(f.frame, options.dumpFolder / name)) ++report.picturesWritten;
    }
    if (options.frames > 0 && report.video.decoded >= static_cast<uint64_t>(options.frames)) stop = true;
    limits(report.video);
  };
  auto onAudio = [&](const TDecodedFrame& f) {
    if (presentation) presentation->AudioFrame(f.frame, f.pts);
    if (!video) limits(report.audio);
  };

  std::thread readerThread([&] {
    core::NameThisThread("play reader");
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), std::fclose);
    std::vector<uint8_t> block(kReadBlock);
    while (in && !stop) {
      const size_t got = std::fread(block.data(), 1, block.size(), in.get());
      if (got == 0) break;
      demux.Push(block.data(), got);
    }
    if (!stop) demux.Push(nullptr, 0);
  });
  std::thread videoThread, audioThread, presentationThread;
  if (presentation)
    presentationThread = std::thread([&] {
      core::NameThisThread("presentation");
      presentation->Run();
    });
  if (videoWorker)
    videoThread = std::thread([&] {
      core::NameThisThread("play video");
      videoWorker->Run(stop, onVideo);
    });
  if (audioWorker)
    audioThread = std::thread([&] {
      core::NameThisThread("play audio");
      audioWorker->Run(stop, onAudio);
    });
  if (videoThread.joinable()) videoThread.join();
  if (audioThread.joinable()) audioThread.join();
  if (presentation) {
    presentation->EndOfStreams();
    presentationThread.join();
  }
  // The decoders are done: release the reader if it waits for room.
  stop = true;
  demux.Stop();
  readerThread.join();

  report.discontinuities = demux.Statistics().discontinuities;
  if (report.video.present) {
    // A rate the stream does not state is the one the analysis measured.
    TFormatInfo format = demux.VideoFormat();
    if (!format.FrameRateStated && video->Props[kPropFrameRate] != 0) format.FrameRate = video->Props[kPropFrameRate];
    report.video.format = VideoDisplayText(format);
  }
  if (report.audio.present) report.audio.format = AudioDisplayText(demux.AudioFormat());
  if (report.video.lastPTS != INT64_MIN && report.audio.lastPTS != INT64_MIN)
    report.avOffsetMs = static_cast<double>(report.audio.lastPTS - report.video.lastPTS) / 90.0;
  if (presentation) {
    const TPresentationReport p = presentation->Report();
    report.shown = p.shown;
    report.dropped = p.dropped;
    report.underruns = p.underruns;
    report.soundError = p.soundError;
    if (p.shown > 0) report.avOffsetMs = p.avOffsetMs;
    presentation.reset();
  }
  // The workers hold the decoders, whose buffers go back to the demultiplexer's pool.
  videoWorker.reset();
  audioWorker.reset();
  report.ok = true;
  return report;
}

}  // namespace vantoro::media
