#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "media/Decoder.h"
#include "ts/SampleBuffer.h"

// Streams made by the ffmpeg program at test time, fed to a decoder the way
// the demultiplexer hands them over, and the reference output of the same
// libavcodec through the ffmpeg program.

namespace vantoro::media::test {

// One PES packet of an elementary stream.
struct TUnit {
  size_t offset = 0;
  size_t size = 0;
  int64_t pts = kNoPts;  // 90 kHz
};

struct TStream {
  std::vector<uint8_t> bytes;
  std::vector<TUnit> units;
};

// Runs /usr/bin/<program> with the arguments; fails the test on an error.
void Run(const std::vector<std::string>& argv);
std::vector<uint8_t> ReadBytes(const std::filesystem::path& file);

// Encodes `input` (lavfi arguments) into a transport stream with the codec
// arguments, and extracts the first stream into `es` in the raw `format`;
// the units are the transport stream's PES packets with their time stamps.
TStream MakeStreamFromTS(const std::filesystem::path& folder, const std::vector<std::string>& input,
                         const std::vector<std::string>& codecArgs, const std::string& format,
                         const std::filesystem::path& es);
// Encodes straight into an elementary stream file; one unit covers it all.
TStream MakeStream(const std::vector<std::string>& input, const std::vector<std::string>& codecArgs,
                   const std::string& format, const std::filesystem::path& es);

// The frames the ffmpeg program decodes from `es`, packed; `filter` empty
// for none. Video: raw planes per frame; audio: all samples interleaved in
// `sampleFormat` ("s16le", "f32le").
std::vector<std::string> ReferenceVideo(const std::filesystem::path& folder, const std::filesystem::path& es,
                                        const std::string& pixelFormat, size_t frameBytes,
                                        const std::string& filter = {});
std::string ReferenceAudio(const std::filesystem::path& folder, const std::filesystem::path& es,
                           const std::string& sampleFormat);

// Raw bytes of a frame the way the rawvideo / s16le / f32le outputs hold them.
std::string PackVideo(const AVFrame* frame);
std::string PackAudio(const AVFrame* frame);
// "s16le" or "f32le" for the frame's sample format.
std::string PackedAudioFormat(const AVFrame* frame);

struct TFeed {
  // Largest fill of a sample buffer.
  size_t chunk = 1000;
  // Which units carry their time stamp in their first buffer.
  int ptsEvery = 1;
  // A unit starts a new buffer (as a PES packet does); otherwise buffers are
  // filled to `chunk` regardless of units.
  bool pesAligned = true;
  uint8_t firstFlags = 0;  // added to the first buffer's flags
};

// Feeds the units [first, last) to the decoder in sample buffers from the pool.
void Feed(TDecoder& decoder, ts::TSamplePool& pool, const TStream& stream, const TFeed& feed,
          const FrameSink& sink, size_t first = 0, size_t last = SIZE_MAX);
// An empty buffer with the given flags.
void SendFlags(TDecoder& decoder, ts::TSamplePool& pool, uint8_t flags, const FrameSink& sink);

struct TCollected {
  std::vector<std::string> frames;  // packed
  std::vector<int64_t> pts;
  std::vector<bool> estimated;
  std::vector<int> samples;
  std::string audio;  // all samples packed
  std::string audioFormat;
  bool allVideo = true;
  bool allAudio = true;
};
FrameSink Collect(TCollected& into);

}  // namespace vantoro::media::test
