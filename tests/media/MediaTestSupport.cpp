/*
 * Builds test streams by running ffmpeg and ffprobe as subprocesses, and makes reference decodes
 * of those streams the same way. MakeStreamFromTS and MakeStream return a TStream: its bytes plus
 * units, each an offset, size and pts into those bytes. Feed cuts units into pool buffers and
 * passes them to TDecoder::Decode along with a sink. Collect builds a sink that packs each decoded
 * frame into contiguous bytes, so results can be compared byte for byte with ReferenceVideo and
 * ReferenceAudio.
 */
#include "MediaTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/Subprocess.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/samplefmt.h>
}

namespace vantoro::media::test {

namespace fs = std::filesystem;

// A failing ASSERT inside a void helper returns only from this helper, so the calling test keeps
// running after the failure is recorded.
void Run(const std::vector<std::string>& argv) {
  auto [status, output] = vantoro::test::RunProgram(argv);
  ASSERT_EQ(status, 0) << argv[0] << ": " << output;
}

// A file that cannot be opened yields an empty vector, because both iterators then compare equal.
std::vector<uint8_t> ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Shared ffmpeg prefix: it never reads stdin, prints only errors and overwrites existing outputs.
const std::vector<std::string> kFFmpeg = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y"};

}  // namespace

// Encodes to a transport stream first, then copies stream 0 out raw in the given format, and takes
// the unit boundaries from ffprobe's per-packet pts and size. Units are laid end to end: sizes 100
// and 80 give offsets 0 and 100. Lines that do not parse as two numbers are skipped.
TStream MakeStreamFromTS(const fs::path& folder, const std::vector<std::string>& input,
                         const std::vector<std::string>& codecArgs, const std::string& format, const fs::path& es) {
  const fs::path ts = folder / (es.stem().string() + ".ts");
  Run(Concat(Concat(Concat(kFFmpeg, input), codecArgs), {ts.string()}));
  Run(Concat(kFFmpeg, {"-i", ts.string(), "-map", "0:0", "-c", "copy", "-f", format, es.string()}));
  TStream stream;
  stream.bytes = ReadBytes(es);
  auto [status, listing] = vantoro::test::RunProgram({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "0",
                                                      "-show_entries", "packet=pts,size", "-of", "csv=p=0",
                                                      ts.string()});
  EXPECT_EQ(status, 0) << listing;
  std::istringstream lines(listing);
  std::string line;
  size_t offset = 0;
  while (std::getline(lines, line)) {
    TUnit unit;
    long long pts = 0;
    unsigned long long size = 0;
    if (std::sscanf(line.c_str(), "%lld,%llu", &pts, &size) != 2) continue;
    unit.offset = offset;
    unit.size = size;
    unit.pts = pts;
    offset += size;
    stream.units.push_back(unit);
  }
  // The raw file is the packets one after the other, or the units are wrong.
  EXPECT_EQ(offset, stream.bytes.size());
  return stream;
}

// With no packet listing, the whole file becomes one unit with no pts.
TStream MakeStream(const std::vector<std::string>& input, const std::vector<std::string>& codecArgs,
                   const std::string& format, const fs::path& es) {
  Run(Concat(Concat(Concat(kFFmpeg, input), codecArgs), {"-f", format, es.string()}));
  TStream stream;
  stream.bytes = ReadBytes(es);
  stream.units.push_back(TUnit{0, stream.bytes.size(), kNoPts});
  return stream;
}

// With passthrough, frames are neither duplicated nor dropped. The raw output is split into
// frameBytes slices, and any trailing partial slice is left out.
std::vector<std::string> ReferenceVideo(const fs::path& folder, const fs::path& es, const std::string& pixelFormat,
                                        size_t frameBytes, const std::string& filter) {
  const fs::path raw = folder / (es.stem().string() + ".ref.yuv");
  std::vector<std::string> args = Concat(kFFmpeg, {"-i", es.string()});
  if (!filter.empty()) args = Concat(args, {"-vf", filter});
  Run(Concat(args, {"-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", pixelFormat, raw.string()}));
  const std::vector<uint8_t> bytes = ReadBytes(raw);
  EXPECT_EQ(bytes.size() % frameBytes, 0u);
  std::vector<std::string> frames;
  for (size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes)
    frames.emplace_back(reinterpret_cast<const char*>(bytes.data() + at), frameBytes);
  return frames;
}

std::string ReferenceAudio(const fs::path& folder, const fs::path& es, const std::string& sampleFormat) {
  const fs::path raw = folder / (es.stem().string() + ".ref.pcm");
  Run(Concat(kFFmpeg, {"-i", es.string(), "-f", sampleFormat, raw.string()}));
  const std::vector<uint8_t> bytes = ReadBytes(raw);
  return {bytes.begin(), bytes.end()};
}

// An alignment of 1 removes linesize padding, so rows follow each other with no gaps. A negative
// size is clamped to an empty string.
std::string PackVideo(const AVFrame* frame) {
  const auto format = static_cast<AVPixelFormat>(frame->format);
  const int size = av_image_get_buffer_size(format, frame->width, frame->height, 1);
  std::string bytes(static_cast<size_t>(std::max(size, 0)), '\0');
  av_image_copy_to_buffer(reinterpret_cast<uint8_t*>(bytes.data()), size, frame->data, frame->linesize, format,
                          frame->width, frame->height, 1);
  return bytes;
}

// Planar audio is interleaved sample by sample. With two planar 16-bit channels the output is L0
// R0 L1 R1, two bytes each. Packed audio is copied in one piece.
std::string PackAudio(const AVFrame* frame) {
  const auto format = static_cast<AVSampleFormat>(frame->format);
  const int width = av_get_bytes_per_sample(format);
  const int channels = frame->ch_layout.nb_channels;
  std::string bytes;
  bytes.reserve(static_cast<size_t>(width) * channels * frame->nb_samples);
  if (!av_sample_fmt_is_planar(format)) {
    bytes.append(reinterpret_cast<const char*>(frame->extended_data[0]),
                 static_cast<size_t>(width) * channels * frame->nb_samples);
    return bytes;
  }
  for (int s = 0; s < frame->nb_samples; ++s)
    for (int c = 0; c < channels; ++c)
      bytes.append(reinterpret_cast<const char*>(frame->extended_data[c] + s * width), static_cast<size_t>(width));
  return bytes;
}

// Gives the ffmpeg raw format name that ReferenceAudio needs to produce the same layout that
// PackAudio makes. Any other format gives "?".
std::string PackedAudioFormat(const AVFrame* frame) {
  switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(frame->format))) {
    case AV_SAMPLE_FMT_S16: return "s16le";
    case AV_SAMPLE_FMT_S32: return "s32le";
    case AV_SAMPLE_FMT_FLT: return "f32le";
    default: return "?";
  }
}

namespace {

// A null buffer from the pool counts as a test failure, and callers stop feeding.
ts::TSampleBuffer* NextBuffer(ts::TSamplePool& pool) {
  ts::TSampleBuffer* buffer = pool.Get();
  EXPECT_NE(buffer, nullptr) << "the pool ran dry: buffers are not coming back";
  return buffer;
}

}  // namespace

// Feeds units [first, last), with last clamped to the unit count. Chunk is capped at the pool
// buffer size. A buffer is sent when it is full, before each unit if pesAligned is set, and at the
// end. With chunk 100, a 250-byte unit fills buffers of 100, 100 and 50, and the last buffer stays
// open for the next unit unless pesAligned is set.
void Feed(TDecoder& decoder, ts::TSamplePool& pool, const TStream& stream, const TFeed& feed, const FrameSink& sink,
          size_t first, size_t last) {
  last = std::min(last, stream.units.size());
  const size_t chunk = std::min(feed.chunk, pool.BufferSize());
  ts::TSampleBuffer* buffer = nullptr;
  bool firstBuffer = true;
  auto send = [&] {
    if (!buffer) return;
    // firstFlags go only on the first buffer actually sent.
    if (firstBuffer) buffer->flags |= feed.firstFlags;
    firstBuffer = false;
    decoder.Decode(buffer, pool, sink);
    buffer = nullptr;
  };
  for (size_t u = first; u < last; ++u) {
    const TUnit& unit = stream.units[u];
    if (feed.pesAligned) send();
    const uint8_t* bytes = stream.bytes.data() + unit.offset;
    size_t left = unit.size;
    bool unitStart = true;
    while (left > 0) {
      if (!buffer) {
        buffer = NextBuffer(pool);
        if (!buffer) return;
      }
      if (unitStart) {
        // The buffer where a unit begins may already hold the previous unit's tail when feeding is
        // not PES-aligned. If two units begin in one buffer, the later pts overwrites the earlier
        // one.
        buffer->flags |= ts::kSamplePESStart;
        if (feed.ptsEvery > 0 && u % static_cast<size_t>(feed.ptsEvery) == 0) buffer->pts = unit.pts;
        unitStart = false;
      }
      // Take no more than the space left in the buffer, so fill never goes past chunk.
      const size_t take = std::min(left, chunk - buffer->fill);
      buffer->Append(bytes, take);
      bytes += take;
      left -= take;
      if (buffer->fill == chunk) send();
    }
  }
  send();
}

// Sends an empty buffer whose flags are replaced outright, not OR-ed.
void SendFlags(TDecoder& decoder, ts::TSamplePool& pool, uint8_t flags, const FrameSink& sink) {
  ts::TSampleBuffer* buffer = NextBuffer(pool);
  if (!buffer) return;
  buffer->flags = flags;
  decoder.Decode(buffer, pool, sink);
}

// The sink holds a reference to into, so into must outlive it. Each kind of frame clears the other
// kind's all-flag, and audioFormat keeps the format of the last audio frame.
FrameSink Collect(TCollected& into) {
  return [&into](const TDecodedFrame& decoded) {
    into.pts.push_back(decoded.pts);
    into.estimated.push_back(decoded.ptsEstimated);
    if (decoded.video) {
      into.allAudio = false;
      into.frames.push_back(PackVideo(decoded.frame));
    } else {
      into.allVideo = false;
      into.samples.push_back(decoded.frame->nb_samples);
      into.audio += PackAudio(decoded.frame);
      into.audioFormat = PackedAudioFormat(decoded.frame);
    }
  };
}

}  // namespace vantoro::media::test
