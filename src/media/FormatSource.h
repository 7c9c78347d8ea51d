#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "media/Deinterlacer.h"
#include "media/FFmpegHolders.h"
#include "media/FrameSink.h"
#include "ts/MpgInfo.h"

struct AVFormatContext;
struct AVStream;

// Playback of general media files (MP4, MKV, WebM, AVI, Ogg, FLAC, WAV, ...)
// and of network addresses libavformat opens itself: what is not a
// transport stream, program stream or bare audio, which go through the
// demultiplexer instead. libavformat reads the packets, libavcodec decodes
// the first video stream and the chosen audio stream, and the frames go to
// a frame sink with 90 kHz time stamps.
//
// Threads: one decoding thread per source, started by Start. Open, Start,
// Stop, Seek, SelectAudio and Close come from one controlling thread; Close
// may also come from another thread to cut short an Open that waits on a
// slow server. The getters may be called from any thread.
//
// The sink's calls come on the decoding thread and may block; Stop waits for
// the decoding thread, so whoever stops the output that blocks the sink does
// so before or while calling Stop.

namespace vantoro::media {

struct TFormatStream {
  int index = -1;  // the stream's index in the file
  std::string name;
  bool video = false;
};

// Thousandths of a frame per second for an AVI file: AVI headers give
// 29.97 fps and the like as rounded fractions, so the usual rates are put
// back from the whole part of the rate, and anything else is taken as 25.
uint32_t AviFrameRate(double framesPerSecond);

// The aspect class of a picture from its width and height (ratio × 100,
// truncated).
ts::TAspectCode AspectCodeOfSize(uint32_t width, uint32_t height);

// A ".murl" internet shortcut gives the address in its section
// "InternetShortcut", key "URL"; a shortcut without one gives "". Other
// paths come back as they are.
std::string ResolveShortcut(const std::string& path);

class TFormatSource {
 public:
  TFormatSource();
  ~TFormatSource();
  TFormatSource(const TFormatSource&) = delete;
  TFormatSource& operator=(const TFormatSource&) = delete;

  // Opens a file or address (a ".murl" shortcut is followed) and reads
  // enough of it to know its streams. False with the reason in error when it
  // cannot be played; a source open before is closed first.
  bool Open(const std::string& urlOrPath, std::string& error);
  // Stops and lets go of the file; cuts short a slow Open or read.
  void Close();
  bool IsOpen() const { return context_ != nullptr; }

  const std::vector<TFormatStream>& AudioStreams() const { return audioStreams_; }
  const std::vector<TFormatStream>& VideoStreams() const { return videoStreams_; }
  // Position in AudioStreams of the audio stream decoded; -1 when none.
  int CurrentAudio() const;
  // Chooses the audio stream to decode by its position in AudioStreams.
  // While playing the switch happens before the next packet is read.
  bool SelectAudio(int i);

  // Starts the decoding thread, which continues where the last one stopped.
  // Frames the sink refused when it stopped are offered again first.
  void Start(IFrameSink& sink);
  // Ends the decoding thread. A local read is let finish, so the file
  // continues exactly; a read from the network is cut short.
  void Stop();
  // True while the decoding thread runs (it ends by itself at the end of the
  // file after EndOfStream, or when the sink refuses a frame).
  bool Running() const;

  // Goes to the key frame at or before `seconds` from the start; frames
  // before the target are decoded but not handed out. While playing it takes
  // effect before the next packet is read (a failure there is logged and
  // playback goes on).
  bool Seek(double seconds);
  // Seconds; 0 when unknown.
  double Duration() const;
  // Seconds from the start of the last frame handed out (or of the last
  // seek target).
  double Position() const;
  // The 90 kHz time of position 0: the file's first time stamp.
  int64_t StartPts() const { return start90k_; }

  ts::TMpgInfo Info() const;
  // What went wrong while reading or decoding, for the status line; empty
  // when nothing did.
  std::string LastError() const;

 private:
  // A decoder and the time-stamp state of one decoded stream; used by the
  // decoding thread, or by the controlling thread while none runs.
  struct TDecoding {
    int index = -1;
    AVStream* stream = nullptr;  // owned by the format context
    CodecContextPtr context;
    std::unique_ptr<TDeinterlacer> deinterlacer;
    bool deinterlacing = false;
    int64_t wrapOffset = 0;           // stream time base
    int64_t lastStamp = INT64_MIN;    // stream time base, unwrapped
    int64_t lastPts = INT64_MIN;      // 90 kHz, of the last decoded frame
    int64_t nextPts = INT64_MIN;      // where a frame without time stamp goes
    // After an audio switch: where the stream before stopped, so audio time
    // does not step back.
    int64_t skipBefore = INT64_MIN;
  };
  struct THeldFrame {
    FramePtr frame;
    int64_t pts = 0;
    bool video = false;
  };
  struct TStreamInfo {
    uint8_t formatCode = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frameRate = 0;
    uint32_t bitRate = 0;
    bool interlaced = false;
    uint32_t sampleRate = 0;
    uint8_t channels = 0;
  };

  static int Interrupted(void* opaque);
  void Loop();
  bool FinishOrContinue();
  void TakeRequests();
  void OpenDecoder(TDecoding& decoding, int index, bool video);
  void DecodePacket(TDecoding& decoding, const AVPacket* packet, bool video);
  void ReceiveFrames(TDecoding& decoding, bool video);
  void HandDecoded(TDecoding& decoding, AVFrame* frame, bool video);
  int64_t StampOf(TDecoding& decoding, const AVFrame* frame, bool video);
  void Offer(AVFrame* frame, int64_t pts, bool video);
  void OfferHeld();
  void EndStreams();
  bool ApplySeek(int64_t target90k);
  void ResetDecoding(TDecoding& decoding);
  void NoteError(const std::string& what);

  // Set once when the source opens; read-only afterwards.
  struct FormatContextClose {
    void operator()(AVFormatContext* c) const;
  };
  std::unique_ptr<AVFormatContext, FormatContextClose> context_;
  std::vector<TFormatStream> audioStreams_;
  std::vector<TFormatStream> videoStreams_;
  std::vector<TStreamInfo> audioInfo_;
  TStreamInfo videoInfo_;
  int64_t start90k_ = 0;
  int64_t duration90k_ = 0;  // 0 unknown
  bool seekable_ = false;
  bool network_ = false;

  // Decoding thread's state (see TDecoding).
  TDecoding video_;
  TDecoding audio_;
  int audioChoice_ = -1;  // position in audioStreams_ of audio_
  PacketPtr packet_;
  FramePtr frame_;
  std::deque<THeldFrame> held_;
  IFrameSink* sink_ = nullptr;
  bool refused_ = false;          // the sink refused a frame: the thread ends after this packet
  int64_t skipBefore_ = INT64_MIN;  // 90 kHz; frames before a seek target are not handed out
  bool readInterrupted_ = false;
  bool decodeErrorNoted_ = false;

  // Between the controlling thread and the decoding thread.
  mutable std::mutex mutex_;
  bool running_ = false;
  std::optional<int64_t> pendingSeek_;  // 90 kHz, absolute
  int requestedAudio_ = -1;
  std::string lastError_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> abort_{false};
  std::atomic<int64_t> position90k_{0};
  std::thread thread_;
  // Held by Open while it runs, so a Close from another thread waits for it.
  std::mutex openMutex_;
};

}  // namespace vantoro::media
