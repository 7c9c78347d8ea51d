/*
 * Opens a file or network address through libavformat, lists its video and audio streams, and runs
 * one decoding thread that hands decoded frames to a sink with 90 kHz time stamps. Open fills the
 * stream lists, start time and duration once. Start launches Loop, which on each turn first takes
 * the seek and audio-switch requests left under mutex_, then offers frames held back from a
 * refusing sink, then reads and decodes one packet. Decoded frames pass through StampOf
 * (unwrapping, gap filling, no running back), through the deinterlacer once interlacing is seen,
 * and then through Offer. Close sets abort_ so the interrupt callback cuts short a pending Open or
 * read, then waits on openMutex_ and clears all state.
 */
#include "media/FormatSource.h"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/Log.h"
#include "core/IniDocument.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
#include <libavutil/version.h>
}

namespace vantoro::media {

namespace {

// Every time stamp handed to the sink uses this base; kUnset means "not known yet" and matches the
// INT64_MIN defaults in TDecoding.
constexpr AVRational kTimeBase90k{1, 90000};
constexpr int64_t kUnset = INT64_MIN;

// How much of a file the stream analysis may read before it must decide.
constexpr int64_t kProbeBytes = 5 * 1024 * 1024;
// In microseconds, the unit of max_analyze_duration.
constexpr int64_t kAnalyzeMicroseconds = 5 * 1000 * 1000;
// A network read that waits longer than this fails.
constexpr int64_t kNetworkTimeoutMicroseconds = 15 * 1000 * 1000;
// A shortcut is a few lines; more than this is not read.
constexpr std::streamsize kMaxShortcutBytes = 64 * 1024;
// Stream titles longer than this are cut.
constexpr size_t kMaxNameLength = 200;
// Frames kept for a sink that refused them; one packet gives a handful.
constexpr size_t kMaxHeldFrames = 64;
// Time stamps this far out are taken as damage, not as time.
constexpr int64_t kStampLimit = int64_t{1} << 60;

// tolower gets an unsigned char value, because a negative char is undefined for it.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Includes the dot, lowercased, so "Movie.AVI" gives ".avi"; empty when there is none.
std::string ExtensionOf(const std::string& path) {
  return Lower(std::filesystem::path(path).extension().string());
}

// Newer libavutil moved the interlaced flag into frame->flags; the macro test picks whichever the
// headers offer.
bool IsInterlaced(const AVFrame* frame) {
#ifdef AV_FRAME_FLAG_INTERLACED
  return (frame->flags & AV_FRAME_FLAG_INTERLACED) != 0;
#else
  return frame->interlaced_frame != 0;
#endif
}

// In the stream time base; the field was renamed in libavutil 58.
int64_t DurationOf(const AVFrame* frame) {
#if LIBAVUTIL_VERSION_MAJOR >= 58
  return frame->duration;
#else
  return frame->pkt_duration;
#endif
}

// Empty when the key is missing; longer values are cut to kMaxNameLength.
std::string Tag(const AVStream* stream, const char* key) {
  const AVDictionaryEntry* entry = av_dict_get(stream->metadata, key, nullptr, 0);
  if (!entry || !entry->value) return {};
  std::string value(entry->value);
  if (value.size() > kMaxNameLength) value.resize(kMaxNameLength);
  return value;
}

// Title first, then language, then kind and a 1-based number: an untagged third audio stream is
// named "Audio 3".
std::string StreamName(const AVStream* stream, const char* kind, size_t number) {
  std::string name = Tag(stream, "title");
  if (name.empty()) name = Tag(stream, "language");
  if (name.empty()) name = std::string(kind) + " " + std::to_string(number);
  return name;
}

// Codecs without their own code get the generic video code.
uint8_t VideoFormatCode(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_MPEG2VIDEO: return ts::kFormatMPEG2Video;
    case AV_CODEC_ID_H264: return ts::kFormatH264Video;
    case AV_CODEC_ID_HEVC: return ts::kFormatHEVCVideo;
    case AV_CODEC_ID_VC1: return ts::kFormatVC1Video;
    default: return ts::kFormatVideo;
  }
}

// MP1 and MP2 share one code, as do AAC and LATM AAC; anything else gets the generic audio code.
uint8_t AudioFormatCode(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2: return ts::kFormatMPEGAudio;
    case AV_CODEC_ID_MP3: return ts::kFormatMP3Audio;
    case AV_CODEC_ID_AC3: return ts::kFormatAC3Audio;
    case AV_CODEC_ID_EAC3: return ts::kFormatEAC3Audio;
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_AAC_LATM: return ts::kFormatAACAudio;
    case AV_CODEC_ID_DTS: return ts::kFormatDTSAudio;
    case AV_CODEC_ID_TRUEHD: return ts::kFormatTrueHDAudio;
    default: return ts::kFormatAudio;
  }
}

// Negative values become 0, and values past the 32-bit range saturate at UINT32_MAX.
uint32_t Clamp32(int64_t value) {
  return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, UINT32_MAX));
}

// Gives for example "cannot open <target>: " followed by libav's text for the code.
std::string Describe(const std::string& what, const std::string& target, int code) {
  return what + " " + target + ": " + AVErrorText(code);
}

}  // namespace

uint32_t AviFrameRate(double framesPerSecond) {
  // A NaN fails !(x > 0), so it also gets 25.
  if (!(framesPerSecond > 0) || framesPerSecond > 1000) return 25000;
  // Only the whole part counts: 29.97 → 29 → 29970, 23.976 → 23 → 23976, 25 or 48 → 25000.
  switch (static_cast<int>(framesPerSecond)) {
    case 23: return 23976;
    case 24: return 24000;
    case 29: return 29970;
    case 30: return 30000;
    case 50: return 50000;
    case 59: return 59940;
    case 60: return 60000;
    default: return 25000;
  }
}

ts::TAspectCode AspectCodeOfSize(uint32_t width, uint32_t height) {
  using ts::TAspectCode;
  if (height == 0) return TAspectCode::Other;
  // Truncated: 1920×1080 gives 177 (16:9), 720×576 gives 125 (4:3), and 1080×1920 gives 56
  // (Other).
  const uint64_t ratio = uint64_t{width} * 100 / height;
  if (ratio < 100) return TAspectCode::Other;
  if (ratio == 100) return TAspectCode::Square;
  if (ratio <= 154) return TAspectCode::R4x3;
  if (ratio <= 176) return TAspectCode::R14x9;
  if (ratio <= 220) return TAspectCode::R16x9;
  if (ratio <= 234) return TAspectCode::R221x100;
  return TAspectCode::R235x100;
}

std::string ResolveShortcut(const std::string& path) {
  // Only ".murl" files are read; an unreadable shortcut gives "", the same as one without a URL.
  if (ExtensionOf(path) != ".murl") return path;
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string bytes(static_cast<size_t>(kMaxShortcutBytes), '\0');
  in.read(bytes.data(), kMaxShortcutBytes);
  // Trims the buffer to the bytes actually read, so a short file leaves no zero padding.
  bytes.resize(static_cast<size_t>(in.gcount()));
  return core::IniDocument::Parse(bytes).Get("InternetShortcut", "URL").value_or(std::string());
}

// avformat_close_input takes the pointer's address, so the unique_ptr deleter passes a local copy.
void TFormatSource::FormatContextClose::operator()(AVFormatContext* c) const { avformat_close_input(&c); }

// One packet and one frame are reused for every read and every decode.
TFormatSource::TFormatSource() : packet_(av_packet_alloc()), frame_(av_frame_alloc()) {}

TFormatSource::~TFormatSource() { Close(); }

int TFormatSource::Interrupted(void* opaque) {
  const auto* self = static_cast<const TFormatSource*>(opaque);
  // libavformat polls this during blocking I/O, and a nonzero result cancels it. abort_ (from
  // Close) always cancels, while stop_ cancels only network reads, so a local read completes.
  return self->abort_.load() || (self->network_ && self->stop_.load()) ? 1 : 0;
}

bool TFormatSource::Open(const std::string& urlOrPath, std::string& error) {
  // Close takes openMutex_ itself, so it must run before the lock; abort_ and stop_ are reset only
  // once the lock is held.
  Close();
  std::lock_guard opening(openMutex_);
  abort_ = false;
  stop_ = false;
  error.clear();

  const std::string target = ResolveShortcut(urlOrPath);
  if (target.empty()) {
    error = "the shortcut " + urlOrPath + " holds no address";
    return false;
  }
  network_ = target.find("://") != std::string::npos && Lower(target.substr(0, 5)) != "file:";

  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) {
    error = "out of memory opening " + target;
    return false;
  }
  raw->interrupt_callback.callback = &TFormatSource::Interrupted;
  raw->interrupt_callback.opaque = this;
  raw->probesize = kProbeBytes;
  raw->max_analyze_duration = kAnalyzeMicroseconds;
  AVDictionary* options = nullptr;
  // Microseconds; options that the open does not consume stay in the dictionary and are freed just
  // after.
  av_dict_set_int(&options, "rw_timeout", kNetworkTimeoutMicroseconds, 0);
  int r = avformat_open_input(&raw, target.c_str(), nullptr, &options);  // frees raw on failure
  av_dict_free(&options);
  if (r < 0) {
    // abort_ tells a cancel by Close apart from a real failure.
    error = abort_ ? "opening " + target + " was cancelled" : Describe("cannot open", target, r);
    return false;
  }
  // From here every early return closes the context through FormatContextClose.
  std::unique_ptr<AVFormatContext, FormatContextClose> context(raw);
  r = avformat_find_stream_info(context.get(), nullptr);
  // Checked before r, since a Close during the analysis reports a cancel whatever r holds.
  if (abort_) {
    error = "opening " + target + " was cancelled";
    return false;
  }
  if (r < 0) {
    error = Describe("cannot read the streams of", target, r);
    return false;
  }

  // AVI is recognised by the extension alone.
  const bool avi = ExtensionOf(target) == ".avi";
  std::vector<TFormatStream> videoStreams;
  std::vector<TFormatStream> audioStreams;
  std::vector<TStreamInfo> audioInfo;
  TStreamInfo videoInfo;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    AVStream* stream = context->streams[i];
    const AVCodecParameters* par = stream->codecpar;
    // Every stream is skipped by the demuxer unless it is marked below; only the first video and
    // first audio stream are read.
    stream->discard = AVDISCARD_ALL;
    // Attached pictures such as cover art are not listed as video.
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      videoStreams.push_back({static_cast<int>(i), StreamName(stream, "Video", videoStreams.size() + 1), true});
      // Further video streams are listed but neither described nor read.
      if (videoStreams.size() > 1) continue;
      stream->discard = AVDISCARD_DEFAULT;
      videoInfo.formatCode = VideoFormatCode(par->codec_id);
      videoInfo.width = Clamp32(par->width);
      videoInfo.height = Clamp32(par->height);
      AVRational rate = stream->avg_frame_rate;
      if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
      if (rate.num > 0 && rate.den > 0) {
        const double fps = av_q2d(rate);
        // Thousandths of a frame per second, capped at 1e6 fps before scaling: 29.97 gives 29970.
        videoInfo.frameRate = avi ? AviFrameRate(fps) : Clamp32(std::llround(std::min(fps, 1e6) * 1000));
      }
      videoInfo.bitRate = Clamp32(par->bit_rate);
      videoInfo.interlaced = par->field_order != AV_FIELD_UNKNOWN && par->field_order != AV_FIELD_PROGRESSIVE;
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
      audioStreams.push_back({static_cast<int>(i), StreamName(stream, "Audio", audioStreams.size() + 1), false});
      TStreamInfo info;
      info.formatCode = AudioFormatCode(par->codec_id);
      info.sampleRate = Clamp32(par->sample_rate);
      info.channels = static_cast<uint8_t>(std::clamp(par->ch_layout.nb_channels, 0, 255));
      // Audio bit rate is kept in kbit/s, the video bit rate above in bit/s.
      info.bitRate = Clamp32(par->bit_rate / 1000);
      audioInfo.push_back(info);
      if (audioStreams.size() == 1) stream->discard = AVDISCARD_DEFAULT;
    }
  }
  if (videoStreams.empty() && audioStreams.empty()) {
    error = target + " holds neither video nor audio";
    return false;
  }

  // start_time and duration are in microseconds; a 1.5 s start gives 135000.
  start90k_ = context->start_time != AV_NOPTS_VALUE ? av_rescale_q(context->start_time, AV_TIME_BASE_Q, kTimeBase90k)
                                                    : 0;
  duration90k_ = context->duration != AV_NOPTS_VALUE && context->duration > 0
                     ? av_rescale_q(context->duration, AV_TIME_BASE_Q, kTimeBase90k)
                     : 0;
  // Inputs without a byte stream of their own (RTSP and the like) seek, if
  // at all, through their format.
  seekable_ = !context->pb || (context->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0;
  // Position() starts at 0.
  position90k_ = start90k_;
  videoStreams_ = std::move(videoStreams);
  audioStreams_ = std::move(audioStreams);
  audioInfo_ = std::move(audioInfo);
  videoInfo_ = videoInfo;
  {
    std::lock_guard lock(mutex_);
    // audioChoice_ stays -1, so the first TakeRequests sees the difference and opens this stream's
    // decoder.
    requestedAudio_ = audioStreams_.empty() ? -1 : 0;
  }
  // Set last, so IsOpen stays false until every other field is filled.
  context_ = std::move(context);
  return true;
}

void TFormatSource::Close() {
  // Set before waiting on the lock, so an Open running on another thread is cancelled by its
  // interrupt callback and lets go of the lock.
  abort_ = true;
  std::lock_guard opening(openMutex_);
  Stop();
  ResetDecoding(video_);
  ResetDecoding(audio_);
  audioChoice_ = -1;
  held_.clear();
  // The decoders and the thread are gone by now; they use the context and the streams it owns.
  context_.reset();
  videoStreams_.clear();
  audioStreams_.clear();
  audioInfo_.clear();
  videoInfo_ = {};
  start90k_ = duration90k_ = 0;
  seekable_ = network_ = false;
  refused_ = readInterrupted_ = decodeErrorNoted_ = false;
  skipBefore_ = kUnset;
  position90k_ = 0;
  sink_ = nullptr;
  std::lock_guard lock(mutex_);
  pendingSeek_.reset();
  requestedAudio_ = -1;
  lastError_.clear();
}

int TFormatSource::CurrentAudio() const {
  std::lock_guard lock(mutex_);
  return requestedAudio_;
}

bool TFormatSource::SelectAudio(int i) {
  // An index outside the list keeps the current choice.
  if (i < 0 || i >= static_cast<int>(audioStreams_.size())) return false;
  std::lock_guard lock(mutex_);
  requestedAudio_ = i;
  return true;
}

void TFormatSource::Start(IFrameSink& sink) {
  if (!context_) return;
  {
    std::lock_guard lock(mutex_);
    // Starting twice while running does nothing.
    if (running_) return;
  }
  // Joins a thread that ended by itself (running_ false, thread still joinable).
  if (thread_.joinable()) thread_.join();
  stop_ = false;
  sink_ = &sink;
  // A cut-short network read leaves the byte stream marked as ended.
  if (readInterrupted_ && context_->pb) {
    // Without this the next av_read_frame would report the end straight away.
    context_->pb->eof_reached = 0;
    context_->pb->error = 0;
  }
  readInterrupted_ = false;
  {
    std::lock_guard lock(mutex_);
    // Set before the thread exists, so Running is true at once and a Seek made now goes to
    // pendingSeek_.
    running_ = true;
  }
  thread_ = std::thread([this] { Loop(); });
}

void TFormatSource::Stop() {
  // Loop looks at stop_ only between packets; only Start clears it.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

bool TFormatSource::Running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool TFormatSource::Seek(double seconds) {
  if (!context_ || !seekable_ || !std::isfinite(seconds)) return false;
  seconds = std::max(seconds, 0.0);
  // Clamped to [0, duration]; with start90k_ 900000, 12.5 s gives 900000 + 1125000 = 2025000.
  if (duration90k_ > 0) seconds = std::min(seconds, duration90k_ / 90000.0);
  const int64_t target = start90k_ + std::llround(seconds * 90000);
  {
    std::lock_guard lock(mutex_);
    if (running_) {
      // True here means only "queued"; a later failure is logged by ApplySeek, and position90k_
      // already shows the target.
      pendingSeek_ = target;
      position90k_ = target;
      return true;
    }
    pendingSeek_.reset();
  }
  // No decoding thread runs (it clears running_ as its last step), so the
  // decoders are ours here.
  return ApplySeek(target);
}

double TFormatSource::Duration() const { return duration90k_ / 90000.0; }

double TFormatSource::Position() const {
  // Frames stamped before the file start read as 0.
  return std::max<int64_t>(position90k_.load() - start90k_, 0) / 90000.0;
}

ts::TMpgInfo TFormatSource::Info() const {
  ts::TMpgInfo info;
  if (!videoStreams_.empty()) {
    info.FormatCode = videoInfo_.formatCode;
    info.Width = videoInfo_.width;
    info.Height = videoInfo_.height;
    info.FrameRate = videoInfo_.frameRate;
    info.BitRate = videoInfo_.bitRate;
    info.Interlaced = videoInfo_.interlaced;
    info.AspectCode = AspectCodeOfSize(videoInfo_.width, videoInfo_.height);
  }
  const int audio = CurrentAudio();
  if (audio >= 0 && audio < static_cast<int>(audioInfo_.size())) {
    const TStreamInfo& a = audioInfo_[audio];
    // An audio-only file takes its format code from the chosen audio stream; ChannelMode is set
    // only for mono.
    if (videoStreams_.empty()) info.FormatCode = a.formatCode;
    info.SampleRate = a.sampleRate;
    info.Channels = a.channels;
    info.AudioBitRate = a.bitRate;
    if (a.channels == 1) info.ChannelMode = ts::kChannelModeMono;
  }
  return info;
}

std::string TFormatSource::LastError() const {
  std::lock_guard lock(mutex_);
  return lastError_;
}

void TFormatSource::NoteError(const std::string& what) {
  {
    std::lock_guard lock(mutex_);
    // A message repeated back to back is logged once; logging happens outside the lock.
    if (lastError_ == what) return;
    lastError_ = what;
  }
  core::AppLog().LogText(0, "TFormatSource", "error", what);
}

// The decoding thread.

void TFormatSource::Loop() {
  pthread_setname_np(pthread_self(), "FormatSource");
  // Cleared on every start, so frames held back from the last run are offered again.
  refused_ = false;
  for (;;) {
    // Requests are taken before each read, so a seek or switch applies before the next packet.
    TakeRequests();
    OfferHeld();
    if (refused_ || stop_ || abort_) break;
    const int r = av_read_frame(context_.get(), packet_.get());
    // No packet is ready yet; read again.
    if (r == AVERROR(EAGAIN)) continue;
    if (r < 0) {
      if (stop_ || abort_) {
        // Makes Start clear the byte stream's end flag before continuing.
        readInterrupted_ = true;
        break;
      }
      if (r != AVERROR_EOF) NoteError(Describe("reading", context_->url ? context_->url : "", r));
      EndStreams();
      // FinishOrContinue already cleared running_ under the lock, so the thread returns without
      // taking it again.
      if (!FinishOrContinue()) return;
      continue;
    }
    const int index = packet_->stream_index;
    // Packets of other streams, such as a just-deselected audio stream, are dropped.
    if (index == video_.index && video_.context) {
      DecodePacket(video_, packet_.get(), true);
    } else if (index == audio_.index && audio_.context) {
      DecodePacket(audio_, packet_.get(), false);
    }
    av_packet_unref(packet_.get());
  }
  std::lock_guard lock(mutex_);
  running_ = false;
}

// Uses the same lock as Seek: a seek either lands here and playback goes on from it, or sees
// running_ false and applies itself.
bool TFormatSource::FinishOrContinue() {
  std::lock_guard lock(mutex_);
  // A seek asked for while the end was being handed out plays on from there.
  if (pendingSeek_ && !refused_ && !stop_ && !abort_) return true;
  running_ = false;
  return false;
}

void TFormatSource::TakeRequests() {
  std::optional<int64_t> seek;
  int audio = -1;
  {
    std::lock_guard lock(mutex_);
    seek = pendingSeek_;
    pendingSeek_.reset();
    audio = requestedAudio_;
  }
  // Video decoding starts on the first pass with the first video stream; an index that is set but
  // has no decoder is not tried again.
  if (video_.index < 0 && !videoStreams_.empty()) OpenDecoder(video_, videoStreams_.front().index, true);
  if (audio != audioChoice_) {
    if (audio_.stream) audio_.stream->discard = AVDISCARD_ALL;
    const int64_t before = audio_.nextPts;
    // An index of -1 leaves audio without a decoder.
    OpenDecoder(audio_, audio >= 0 ? audioStreams_[audio].index : -1, false);
    // New audio frames before where the old stream stopped are dropped: old nextPts 450000 drops
    // new frames stamped below 450000.
    audio_.skipBefore = before;
    audioChoice_ = audio;
  }
  // Applied after the switch, so the new decoder is flushed as well.
  if (seek) ApplySeek(*seek);
}

// Assigning a fresh value frees the codec context and the deinterlacer through their owners.
void TFormatSource::ResetDecoding(TDecoding& decoding) { decoding = TDecoding{}; }

void TFormatSource::OpenDecoder(TDecoding& decoding, int index, bool video) {
  ResetDecoding(decoding);
  // On failure below, index and stream stay set with no context: Loop drops the stream's packets,
  // and EndStreams still reports its end.
  decoding.index = index;
  if (index < 0) return;
  AVStream* stream = context_->streams[index];
  decoding.stream = stream;
  stream->discard = AVDISCARD_DEFAULT;
  const AVCodecParameters* par = stream->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) {
    NoteError(std::string("no decoder for ") + (video ? "video " : "audio ") + avcodec_get_name(par->codec_id));
    return;
  }
  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) return;
  int r = avcodec_parameters_to_context(context.get(), par);
  // Tells the decoder in which time base the packet stamps are.
  context->pkt_timebase = stream->time_base;
  if (r >= 0) r = avcodec_open2(context.get(), codec, nullptr);
  if (r < 0) {
    NoteError(std::string("cannot open the decoder for ") + avcodec_get_name(par->codec_id) + ": " + AVErrorText(r));
    return;
  }
  decoding.context = std::move(context);
}

void TFormatSource::DecodePacket(TDecoding& decoding, const AVPacket* packet, bool video) {
  AVCodecContext* context = decoding.context.get();
  // A null packet puts the decoder into draining.
  int r = avcodec_send_packet(context, packet);
  // The decoder takes no more input until its frames are taken out.
  for (int tries = 0; r == AVERROR(EAGAIN) && tries < 8; ++tries) {
    ReceiveFrames(decoding, video);
    r = avcodec_send_packet(context, packet);
  }
  // decodeErrorNoted_ is cleared only by Close, so one decoding error is logged per opened source.
  if (r < 0 && r != AVERROR_EOF && !decodeErrorNoted_) {
    decodeErrorNoted_ = true;
    NoteError(std::string("decoding ") + avcodec_get_name(context->codec_id) + ": " + AVErrorText(r));
  }
  ReceiveFrames(decoding, video);
  // At the end the deinterlacer hands out the frame it still holds.
  if (!packet && decoding.deinterlacer) {
    decoding.deinterlacer->Drain([this](AVFrame* out) { Offer(out, out->pts, true); });
  }
}

void TFormatSource::ReceiveFrames(TDecoding& decoding, bool video) {
  while (avcodec_receive_frame(decoding.context.get(), frame_.get()) >= 0) {
    HandDecoded(decoding, frame_.get(), video);
    // frame_ is reused, so each frame is released before the next receive.
    av_frame_unref(frame_.get());
  }
}

int64_t TFormatSource::StampOf(TDecoding& decoding, const AVFrame* frame, bool video) {
  const AVRational timeBase = decoding.stream->time_base;
  int64_t stamp = frame->best_effort_timestamp;
  if (stamp == AV_NOPTS_VALUE) stamp = frame->pts;
  // Stamps beyond ±2^60 are dropped as damage.
  if (stamp != AV_NOPTS_VALUE && (stamp > kStampLimit || stamp < -kStampLimit)) stamp = AV_NOPTS_VALUE;

  int64_t pts = kUnset;
  if (stamp != AV_NOPTS_VALUE) {
    // Time stamps narrower than 64 bits wrap; continue past the wrap.
    const int bits = decoding.stream->pts_wrap_bits;
    if (bits > 0 && bits < 60) {
      const int64_t wrap = int64_t{1} << bits;
      stamp += decoding.wrapOffset;
      // With 33-bit stamps the wrap is 8589934592: after 8589900000, a stamp of 1000 is below last
      // − wrap/2, so the offset grows and the stamp becomes 8589935592.
      if (decoding.lastStamp != kUnset && stamp < decoding.lastStamp - wrap / 2) {
        decoding.wrapOffset += wrap;
        stamp += wrap;
      }
      decoding.lastStamp = stamp;
    }
    pts = av_rescale_q(stamp, timeBase, kTimeBase90k);
  } else if (decoding.nextPts != kUnset) {
    // A frame without a stamp continues where the previous one ended, or at the file start for the
    // first.
    pts = decoding.nextPts;
  } else {
    pts = start90k_;
  }
  // Reordering leftovers in damaged files must not make time run back.
  if (decoding.lastPts != kUnset && pts < decoding.lastPts) pts = decoding.lastPts;
  decoding.lastPts = pts;

  int64_t duration = 0;
  if (!video && frame->sample_rate > 0) {
    // Audio lasts its sample count: 1024 samples at 48000 Hz give 1920 ticks.
    duration = av_rescale(frame->nb_samples, 90000, frame->sample_rate);
  } else if (DurationOf(frame) > 0 && DurationOf(frame) < kStampLimit) {
    duration = av_rescale_q(DurationOf(frame), timeBase, kTimeBase90k);
  }
  decoding.nextPts = pts + duration;
  return pts;
}

void TFormatSource::HandDecoded(TDecoding& decoding, AVFrame* frame, bool video) {
  const int64_t pts = StampOf(decoding, frame, video);
  // Per-stream cut after an audio switch; the seek cut comes later in Offer.
  if (decoding.skipBefore != kUnset && pts < decoding.skipBefore) return;
  // Written into the frame so the deinterlacer carries it along.
  frame->pts = pts;
  if (video && (decoding.deinterlacing || IsInterlaced(frame))) {
    // From the first interlaced frame on everything goes through the
    // deinterlacer, so no frame overtakes the one it holds back.
    decoding.deinterlacing = true;
    if (!decoding.deinterlacer) decoding.deinterlacer = std::make_unique<TDeinterlacer>();
    decoding.deinterlacer->Push(frame, [this, pts](AVFrame* out) {
      // Output the deinterlacer leaves unstamped takes its input's time.
      Offer(out, out->pts != AV_NOPTS_VALUE ? out->pts : pts, true);
    });
    return;
  }
  Offer(frame, pts, video);
}

void TFormatSource::Offer(AVFrame* frame, int64_t pts, bool video) {
  // Frames decoded from the key frame up to the seek target are dropped.
  if (skipBefore_ != kUnset && pts < skipBefore_) return;
  if (!refused_) {
    const bool taken = video ? sink_->VideoFrame(frame, pts) : sink_->AudioFrame(frame, pts);
    if (taken) {
      position90k_ = pts;
      return;
    }
    refused_ = true;
  }
  // The sink is stopping: keep the rest of this packet's frames for the next start.
  if (held_.size() >= kMaxHeldFrames) return;
  FramePtr copy(av_frame_alloc());
  // A new reference to the frame's data, since frame_ is released after this call.
  if (!copy || av_frame_ref(copy.get(), frame) < 0) return;
  held_.push_back({std::move(copy), pts, video});
}

void TFormatSource::OfferHeld() {
  // Offered in decoding order; a refusal leaves that frame at the front for the next start.
  while (!held_.empty() && !refused_) {
    THeldFrame& held = held_.front();
    const bool taken = held.video ? sink_->VideoFrame(held.frame.get(), held.pts)
                                  : sink_->AudioFrame(held.frame.get(), held.pts);
    if (!taken) {
      refused_ = true;
      return;
    }
    position90k_ = held.pts;
    held_.pop_front();
  }
}

void TFormatSource::EndStreams() {
  // Null packets drain each decoder's last frames.
  if (video_.context) DecodePacket(video_, nullptr, true);
  if (audio_.context) DecodePacket(audio_, nullptr, false);
  // A sink that stopped meanwhile gets the rest, and the end, when started again.
  if (refused_) return;
  // Each selected stream gets its end, even one whose decoder did not open.
  if (video_.index >= 0) sink_->EndOfStream(true);
  if (audio_.index >= 0) sink_->EndOfStream(false);
}

bool TFormatSource::ApplySeek(int64_t target90k) {
  // Microseconds; a max_ts equal to the target asks for a key frame at or before it.
  const int64_t target = av_rescale_q(target90k, kTimeBase90k, AV_TIME_BASE_Q);
  int r = avformat_seek_file(context_.get(), -1, INT64_MIN, target, target, 0);
  // Fallback for formats that do not support avformat_seek_file.
  if (r < 0) r = av_seek_frame(context_.get(), -1, target, AVSEEK_FLAG_BACKWARD);
  if (r < 0) {
    NoteError(Describe("cannot seek in", context_->url ? context_->url : "", r));
    return false;
  }
  for (TDecoding* decoding : {&video_, &audio_}) {
    if (decoding->context) avcodec_flush_buffers(decoding->context.get());
    if (decoding->deinterlacer) decoding->deinterlacer->Reset();
    decoding->wrapOffset = 0;
    // Stamps after a seek do not follow the earlier ones, so wrap, gap and order state start
    // afresh, and the audio-switch cut ends.
    decoding->lastStamp = decoding->lastPts = decoding->nextPts = decoding->skipBefore = kUnset;
  }
  // Frames held back from before the seek would come out in the wrong place.
  held_.clear();
  skipBefore_ = target90k;
  position90k_ = target90k;
  readInterrupted_ = false;
  return true;
}

}  // namespace vantoro::media
