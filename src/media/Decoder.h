#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "media/Deinterlacer.h"
#include "media/FFmpegHolders.h"
#include "ts/SampleBuffer.h"
#include "ts/StreamTypes.h"

// One elementary stream's decoder: libavcodec's parser cuts the
// demultiplexer's sample buffers into frames, libavcodec decodes them.
//
// Ownership of sample buffers: Decode takes over the buffer it is given and
// returns it to the pool exactly once. A frame the parser finds wholly inside
// the buffer (with room for libavcodec's padding behind it) is handed to the
// decoder without a copy; the buffer then goes back to the pool when the last
// such packet is let go by libavcodec, which may be after Decode returned,
// on another thread, or when the decoder is destroyed. Frames that straddle
// buffers are assembled by the parser and copied. So the pool must outlive
// the decoder (and any frame the sink kept a reference to).
//
// Time stamps: a PES packet's PTS (on its first buffer) goes to the first
// frame that begins in that packet; frames without one follow on from the
// frame before by its duration.
//
// Starting: libavcodec's frame threads hand out a picture only once each of
// them has a frame to work on, a delay of a frame per thread. So once opened
// (at a start, or for a new format) a video decoder with frame threads runs a second decoder
// of the same codec beside them, without frame threads, that is given the
// same packets and hands out the first pictures; when the frame threads
// hand out their first picture the second decoder goes, and the frame
// threads' copies of the pictures already handed out are passed over. Both
// decode the same packets from the same start, so the pictures are the same.
//
// Threads: a decoder is used by one thread (its output's decoder thread).

namespace vantoro::media {

using ts::TCodec;

AVCodecID CodecID(TCodec codec);
bool IsVideo(TCodec codec);
std::string_view CodecName(TCodec codec);

inline constexpr int64_t kNoPts = ts::kSampleTimeUnset;
static_assert(kNoPts == AV_NOPTS_VALUE);

struct TBufferLease;

struct TDecodedFrame {
  // Valid during the sink call only; av_frame_ref it to keep it.
  AVFrame* frame = nullptr;
  // 90 kHz, or kNoPts before the stream gave any time stamp.
  int64_t pts = kNoPts;
  // The stream carried no time stamp for this frame; pts follows on from the
  // previous frame by its duration.
  bool ptsEstimated = false;
  bool video = false;
};

using FrameSink = std::function<void(const TDecodedFrame&)>;

struct TDecoderOptions {
  // Interlaced video goes through bwdif.
  bool deinterlace = true;
  TDeinterlacer::TRate deinterlaceRate = TDeinterlacer::TRate::Field;
  // libavcodec's decoding threads; 0 lets it choose.
  int threads = 0;
  // With frame threads, the first pictures after a start come from a decoder
  // without them (see above).
  bool quickStart = true;
  // Only the first time stamp after a start or a flush counts; later frames
  // are timed by the frame rate (for streams whose time stamps are wrong).
  bool firstStampOnly = false;
};

class TDecoder {
 public:
  explicit TDecoder(TCodec codec, TDecoderOptions options = {});
  ~TDecoder();
  TDecoder(const TDecoder&) = delete;
  TDecoder& operator=(const TDecoder&) = delete;

  // False when libavcodec could not open the decoder; Decode then only
  // returns buffers to the pool.
  bool IsOpen() const { return context_ != nullptr; }
  TCodec Codec() const { return codec_; }

  // Decodes one sample buffer (ownership passes, see above) and hands the
  // frames that are complete to the sink before returning. Flags: a
  // discontinuity flushes the decoder first, a format change finishes the
  // old stream and reopens the decoder, end of stream hands out every frame
  // still held back.
  void Decode(ts::TSampleBuffer* buffer, ts::TSamplePool& pool, const FrameSink& sink);

  // Hands out the frames still in the parser, decoder and deinterlacer; the
  // decoder then starts afresh.
  void Drain(const FrameSink& sink);
  // Drops whatever is held back, for a gap in the stream.
  void Flush();
  // Drains, then opens the decoder for another codec (or the same one anew).
  void Reopen(TCodec codec, const FrameSink& sink);

  void SetDeinterlace(bool on);
  bool Deinterlace() const { return options_.deinterlace; }

  // How many parsed frames went to libavcodec without a copy, and with one.
  uint64_t PacketsShared() const { return packetsShared_; }
  uint64_t PacketsCopied() const { return packetsCopied_; }

 private:
  void Open();
  // With `sliceThreads` libavcodec's frame threads are not used.
  CodecContextPtr OpenContext(AVCodecID id, bool sliceThreads = false);
  // The starting decoder, when the decoder has frame threads to wait for.
  void StartQuickly();
  // Drops what the contexts hold; they then take packets afresh.
  void FlushContexts();
  void FollowMPEGAudioLayer(const uint8_t* frame, int size, const FrameSink& sink);
  void ResetParser();
  void SendPacket(uint8_t* data, int size, int64_t pts, ts::TSampleBuffer* buffer, ts::TSamplePool* pool,
                  TBufferLease*& lease, const FrameSink& sink);
  // Hands the packet to one context, taking out its pictures when it is full.
  int SendTo(AVCodecContext* context, const AVPacket* packet, const FrameSink& sink);
  void ReceiveFrames(const FrameSink& sink);
  // The pictures the starting decoder has ready.
  void ReceiveStarterFrames(const FrameSink& sink);
  void Deliver(AVFrame* frame, AVRational rate, const FrameSink& sink);
  void Emit(AVFrame* frame, bool estimated, const FrameSink& sink);
  void ResetTiming();
  void LogFailure(std::string_view what, int code);

  TCodec codec_;
  TDecoderOptions options_;
  CodecContextPtr context_;
  // The parser writes what it learns into a context of its own, so it never
  // changes the open decoder's settings.
  CodecContextPtr parserContext_;
  // The starting decoder, while the frame threads have handed out nothing.
  CodecContextPtr starter_;
  // Pictures handed out since the start by the starting decoder, and those
  // the frame threads have made since; theirs up to the first count are
  // the same pictures and are passed over.
  uint64_t startedPictures_ = 0;
  uint64_t threadedPictures_ = 0;
  // Nothing was sent to libavcodec since the decoder was opened: a flush or
  // a reopen for the same codec has nothing to do.
  bool fresh_ = true;
  ParserPtr parser_;
  PacketPtr packet_;
  FramePtr frame_;
  std::unique_ptr<TDeinterlacer> deinterlacer_;
  // Once a stream shows interlaced frames, all its frames go through the
  // deinterlacer, so none overtakes the one it holds back.
  bool deinterlacing_ = false;
  bool failureLogged_ = false;

  // Time stamps for frames the stream gave none: the last stamped frame and
  // how far the frames since have come (audio in samples, video in fields).
  int64_t basePts_ = kNoPts;
  int64_t sinceBase_ = 0;
  bool stampTaken_ = false;  // with firstStampOnly

  uint64_t packetsShared_ = 0;
  uint64_t packetsCopied_ = 0;
};

}  // namespace vantoro::media
