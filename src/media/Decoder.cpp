#include "media/Decoder.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <string>

#include "core/Log.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace vantoro::media {

constexpr int64_t k90kHz = 90000;
// The parser counts its byte offsets from the position of its first input;
// from -1 ("unknown") it would not give the first frame its time stamp.
constexpr int64_t kParserPosition = 0;

// Shared by the packets that point into one sample buffer, plus one hold of
// the decoder while it parses the buffer; the last one to let go returns the
// buffer to the pool. libavcodec may let go on any of its threads.
struct TBufferLease {
  TBufferLease(ts::TSampleBuffer* b, ts::TSamplePool* p) : buffer(b), pool(p) {}
  ts::TSampleBuffer* buffer;
  ts::TSamplePool* pool;
  std::atomic<int> holds{1};
};

namespace {

void DropLease(TBufferLease* lease) {
  if (lease->holds.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  std::unique_ptr<TBufferLease> last(lease);
  last->pool->Release(last->buffer);
}

void FreeLeasedPacket(void* opaque, uint8_t*) { DropLease(static_cast<TBufferLease*>(opaque)); }

// Marks a frame whose time stamp was estimated on its way through the
// deinterlacer, which copies the frame's opaque field to its output.
char estimatedMark;

}  // namespace

AVCodecID CodecID(TCodec codec) {
  switch (codec) {
    case TCodec::MPEG2Video: return AV_CODEC_ID_MPEG2VIDEO;
    case TCodec::H264: return AV_CODEC_ID_H264;
    case TCodec::HEVC: return AV_CODEC_ID_HEVC;
    case TCodec::MPEGAudio: return AV_CODEC_ID_MP2;
    case TCodec::AC3: return AV_CODEC_ID_AC3;
    case TCodec::EAC3: return AV_CODEC_ID_EAC3;
    case TCodec::AACADTS: return AV_CODEC_ID_AAC;
    case TCodec::AACLATM: return AV_CODEC_ID_AAC_LATM;
    case TCodec::DTS: return AV_CODEC_ID_DTS;
    case TCodec::SMPTE302M: return AV_CODEC_ID_S302M;
    case TCodec::None:
    case TCodec::Teletext:
    case TCodec::DVBSubtitles: break;
  }
  return AV_CODEC_ID_NONE;
}

bool IsVideo(TCodec codec) { return ts::IsVideoCodec(codec); }

std::string_view CodecName(TCodec codec) { return ts::CodecInfo(codec).title; }

TDecoder::TDecoder(TCodec codec, TDecoderOptions options)
    : codec_(codec), options_(options), packet_(av_packet_alloc()), frame_(av_frame_alloc()) {
  Open();
}

// Freeing the codec context lets go of the packets it still holds, which
// returns their sample buffers.
TDecoder::~TDecoder() = default;

void TDecoder::LogFailure(std::string_view what, int code) {
  // A damaged stream fails on every frame; once is enough to know.
  if (failureLogged_) return;
  failureLogged_ = true;
  core::AppLog().LogText(0, "TDecoder", what, std::string(CodecName(codec_)) + ": " + AVErrorText(code));
}

void TDecoder::Open() {
  starter_.reset();
  context_.reset();
  parserContext_.reset();
  parser_.reset();
  failureLogged_ = false;
  ResetTiming();
  if (deinterlacer_) deinterlacer_->Reset();
  deinterlacing_ = false;

  CodecContextPtr parserContext(avcodec_alloc_context3(nullptr));
  if (!parserContext) return;
  context_ = OpenContext(CodecID(codec_));
  if (!context_) return;
  parserContext->codec_type = context_->codec_type;
  parserContext->codec_id = context_->codec_id;
  parserContext_ = std::move(parserContext);
  ResetParser();
  StartQuickly();
}

void TDecoder::StartQuickly() {
  fresh_ = true;
  startedPictures_ = threadedPictures_ = 0;
  starter_.reset();
  if (!options_.quickStart || !context_ || !IsVideo(codec_)) return;
  if (!(context_->active_thread_type & FF_THREAD_FRAME) || context_->thread_count <= 1) return;
  starter_ = OpenContext(context_->codec_id, /*sliceThreads=*/true);
}

CodecContextPtr TDecoder::OpenContext(AVCodecID id, bool sliceThreads) {
  const AVCodec* decoder = avcodec_find_decoder(id);
  if (!decoder) {
    LogFailure("no decoder", AVERROR_DECODER_NOT_FOUND);
    return nullptr;
  }
  CodecContextPtr context(avcodec_alloc_context3(decoder));
  if (!context) return nullptr;
  context->pkt_timebase = AVRational{1, k90kHz};
  context->thread_count = options_.threads;
  if (sliceThreads) context->thread_type = FF_THREAD_SLICE;
  const int r = avcodec_open2(context.get(), decoder, nullptr);
  if (r < 0) {
    LogFailure("open", r);
    return nullptr;
  }
  return context;
}

void TDecoder::FollowMPEGAudioLayer(const uint8_t* frame, int size, const FrameSink& sink) {
  // Each layer has its own libavcodec decoder; the parser tells the layer
  // only after several frames, so it is read from the frame header here.
  if (codec_ != TCodec::MPEGAudio || size < 4 || frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0) return;
  static constexpr AVCodecID kLayers[4] = {AV_CODEC_ID_NONE, AV_CODEC_ID_MP3, AV_CODEC_ID_MP2, AV_CODEC_ID_MP1};
  const AVCodecID layer = kLayers[(frame[1] >> 1) & 3];
  if (layer == AV_CODEC_ID_NONE || layer == context_->codec_id) return;
  avcodec_send_packet(context_.get(), nullptr);
  ReceiveFrames(sink);
  if (CodecContextPtr next = OpenContext(layer)) context_ = std::move(next);
}

void TDecoder::ResetParser() {
  // libavcodec has no reset for a parser; a new one is cheap.
  parser_.reset(av_parser_init(CodecID(codec_)));
}

void TDecoder::ResetTiming() {
  basePts_ = kNoPts;
  sinceBase_ = 0;
  stampTaken_ = false;
}

void TDecoder::Decode(ts::TSampleBuffer* buffer, ts::TSamplePool& pool, const FrameSink& sink) {
  if (!buffer) return;
  const uint8_t flags = buffer->flags;
  if (flags & ts::kSampleDiscontinuity) Flush();
  if (flags & ts::kSampleFormatChanged) Reopen(codec_, sink);

  TBufferLease* lease = nullptr;
  const size_t fill = std::min(buffer->fill, buffer->Capacity());
  if (context_ && parser_ && fill > 0) {
    // libavcodec may read a little past the end of a packet; what lies there
    // should be zero.
    static_assert(ts::kSamplePadding >= AV_INPUT_BUFFER_PADDING_SIZE);
    std::memset(buffer->Bytes() + fill, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    // The parser gives the time stamp to the first frame that begins at or
    // after the start of the PES packet.
    int64_t pts = (flags & ts::kSamplePESStart) ? buffer->pts : kNoPts;
    if (options_.firstStampOnly && pts != kNoPts) {
      if (stampTaken_) pts = kNoPts;
      stampTaken_ = true;
    }
    uint8_t* data = buffer->Bytes();
    size_t offset = 0;
    int idle = 0;
    while (offset < fill) {
      uint8_t* out = nullptr;
      int outSize = 0;
      const int remaining = static_cast<int>(std::min<size_t>(fill - offset, INT_MAX));
      const int used = av_parser_parse2(parser_.get(), parserContext_.get(), &out, &outSize, data + offset, remaining,
                                        pts, AV_NOPTS_VALUE, kParserPosition);
      pts = kNoPts;
      if (outSize > 0) SendPacket(out, outSize, parser_->pts, buffer, &pool, lease, sink);
      if (used <= 0) {
        // A parser may hand out a frame it held without taking new bytes,
        // but one that keeps taking nothing would loop forever.
        if (outSize > 0 && ++idle < 4) continue;
        break;
      }
      idle = 0;
      offset += static_cast<size_t>(used);
    }
  }
  if (flags & ts::kSampleEndOfStream) Drain(sink);
  if (lease)
    DropLease(lease);
  else
    pool.Release(buffer);
}

void TDecoder::SendPacket(uint8_t* data, int size, int64_t pts, ts::TSampleBuffer* buffer, ts::TSamplePool* pool,
                          TBufferLease*& lease, const FrameSink& sink) {
  FollowMPEGAudioLayer(data, size, sink);
  AVPacket* packet = packet_.get();
  bool shared = false;
  if (buffer) {
    const auto begin = reinterpret_cast<uintptr_t>(buffer->Bytes());
    const auto end = begin + buffer->Capacity();
    const auto first = reinterpret_cast<uintptr_t>(data);
    shared = first >= begin && first + static_cast<uintptr_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE <= end;
  }
  if (shared) {
    if (!lease) lease = std::make_unique<TBufferLease>(buffer, pool).release();
    lease->holds.fetch_add(1, std::memory_order_relaxed);
    packet->buf = av_buffer_create(data, static_cast<size_t>(size), FreeLeasedPacket, lease, AV_BUFFER_FLAG_READONLY);
    if (!packet->buf) {
      lease->holds.fetch_sub(1, std::memory_order_relaxed);
      shared = false;
    }
  }
  // Without a buffer reference libavcodec copies the bytes (they may be the
  // parser's, which it reuses on the next call).
  packet->data = data;
  packet->size = size;
  packet->pts = pts;
  packet->dts = AV_NOPTS_VALUE;
  ++(shared ? packetsShared_ : packetsCopied_);
  fresh_ = false;

  // The starting decoder first: its pictures are handed out before the
  // frame threads' copies of them are counted.
  if (starter_) {
    const int r = SendTo(starter_.get(), packet, sink);
    if (r < 0) LogFailure("decode", r);
    ReceiveStarterFrames(sink);
  }
  const int r = SendTo(context_.get(), packet, sink);
  av_packet_unref(packet);
  if (r < 0) LogFailure("decode", r);
  ReceiveFrames(sink);
}

int TDecoder::SendTo(AVCodecContext* context, const AVPacket* packet, const FrameSink& sink) {
  int r = avcodec_send_packet(context, packet);
  if (r == AVERROR(EAGAIN)) {
    if (context == starter_.get())
      ReceiveStarterFrames(sink);
    else
      ReceiveFrames(sink);
    r = avcodec_send_packet(context, packet);
  }
  return r;
}

void TDecoder::ReceiveStarterFrames(const FrameSink& sink) {
  while (starter_) {
    const int r = avcodec_receive_frame(starter_.get(), frame_.get());
    if (r < 0) {
      if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) LogFailure("decode", r);
      return;
    }
    ++startedPictures_;
    Deliver(frame_.get(), starter_->framerate, sink);
    av_frame_unref(frame_.get());
  }
}

void TDecoder::ReceiveFrames(const FrameSink& sink) {
  while (true) {
    const int r = avcodec_receive_frame(context_.get(), frame_.get());
    if (r < 0) {
      if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) LogFailure("decode", r);
      return;
    }
    // The frame threads are under way: the starting decoder's work is done.
    starter_.reset();
    if (++threadedPictures_ > startedPictures_) Deliver(frame_.get(), context_->framerate, sink);
    av_frame_unref(frame_.get());
  }
}

void TDecoder::Deliver(AVFrame* frame, AVRational rate, const FrameSink& sink) {
  const bool video = IsVideo(codec_);
  int64_t pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
  bool estimated = false;
  // Audio counts samples, video fields (a repeated field lengthens a frame).
  const int64_t units = video ? 2 + frame->repeat_pict : frame->nb_samples;
  if (pts != AV_NOPTS_VALUE) {
    basePts_ = pts;
    sinceBase_ = units;
  } else if (basePts_ != kNoPts) {
    if (video && rate.num > 0 && rate.den > 0) {
      pts = basePts_ + av_rescale(sinceBase_, k90kHz * rate.den, 2LL * rate.num);
      estimated = true;
    } else if (!video && frame->sample_rate > 0) {
      pts = basePts_ + av_rescale(sinceBase_, k90kHz, frame->sample_rate);
      estimated = true;
    }
    sinceBase_ += units;
  }
  frame->pts = pts;

  if (video && options_.deinterlace && (deinterlacing_ || frame->interlaced_frame)) {
    if (!deinterlacer_) deinterlacer_ = std::make_unique<TDeinterlacer>(options_.deinterlaceRate);
    deinterlacing_ = true;
    frame->opaque = estimated ? &estimatedMark : nullptr;
    deinterlacer_->Push(frame, [&](AVFrame* out) { Emit(out, out->opaque == &estimatedMark, sink); });
    return;
  }
  Emit(frame, estimated, sink);
}

void TDecoder::Emit(AVFrame* frame, bool estimated, const FrameSink& sink) {
  frame->opaque = nullptr;
  TDecodedFrame decoded;
  decoded.frame = frame;
  decoded.pts = frame->pts;
  decoded.ptsEstimated = estimated;
  decoded.video = IsVideo(codec_);
  if (sink) sink(decoded);
}

void TDecoder::Drain(const FrameSink& sink) {
  if (context_ && parser_) {
    // The parser holds the last frame back until it sees the next one begin.
    uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(parser_.get(), parserContext_.get(), &out, &outSize, nullptr, 0, AV_NOPTS_VALUE,
                     AV_NOPTS_VALUE, kParserPosition);
    TBufferLease* none = nullptr;
    if (outSize > 0) SendPacket(out, outSize, parser_->pts, nullptr, nullptr, none, sink);
    if (!fresh_) {
      if (starter_) {
        // The starting decoder is ahead: it hands out the rest, and every
        // picture the frame threads hold is one of its.
        avcodec_send_packet(starter_.get(), nullptr);
        ReceiveStarterFrames(sink);
      } else {
        avcodec_send_packet(context_.get(), nullptr);
        ReceiveFrames(sink);
      }
      // Leaves the end-of-stream state so the decoder takes packets again.
      FlushContexts();
    }
    ResetParser();
  }
  if (deinterlacer_ && deinterlacing_)
    deinterlacer_->Drain([&](AVFrame* out) { Emit(out, out->opaque == &estimatedMark, sink); });
  deinterlacing_ = false;
  ResetTiming();
}

void TDecoder::FlushContexts() {
  // A starting decoder still at work goes on beside the frame threads: both
  // keep what they learnt from the same packets (the parameter sets), so
  // they still hand out the same pictures. A new one would know less.
  avcodec_flush_buffers(context_.get());
  if (starter_) avcodec_flush_buffers(starter_.get());
  startedPictures_ = threadedPictures_ = 0;
}

void TDecoder::Flush() {
  if (context_) {
    if (!fresh_) FlushContexts();
    ResetParser();
  }
  if (deinterlacer_) deinterlacer_->Reset();
  deinterlacing_ = false;
  ResetTiming();
}

void TDecoder::Reopen(TCodec codec, const FrameSink& sink) {
  Drain(sink);
  // A decoder that has had nothing since it was opened takes any format.
  if (codec == codec_ && fresh_ && context_) return;
  codec_ = codec;
  Open();
}

void TDecoder::SetDeinterlace(bool on) {
  if (on == options_.deinterlace) return;
  options_.deinterlace = on;
  // Switching off drops the one frame bwdif holds back.
  if (deinterlacer_) deinterlacer_->Reset();
  deinterlacing_ = false;
}

}  // namespace vantoro::media
