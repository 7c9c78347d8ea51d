// The program-stream packetizer, fed with real elementary streams: MPEG-2
// video made by ffmpeg at test time, the MP2 and AC-3 tones of tests/data/media.
// The written streams are read back with our own pack walker and with ffprobe.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "record/Packetizer.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace {

using vantoro::record::IPackSink;
using vantoro::record::TPacketizer;
using vantoro::record::TPSChunk;
using vantoro::record::TPSStreamKind;
using vantoro::test::RunProgram;
using vantoro::test::TempDir;
using Bytes = std::vector<uint8_t>;

// Time stamps in these tests run on a 27 MHz clock; PTS values read back from a file are at 90
// kHz, one three-hundredth of it.
constexpr int64_t kTicksPerSecond = 27'000'000;
// 1,080,000 ticks, one picture at 25 fps; VideoChunks spaces picture time stamps by this.
constexpr int64_t kVideoFrameTicks = kTicksPerSecond / 25;
// 600 << 32 equals 300 << 33, the 33-bit 90 kHz clock counted in 27 MHz ticks, so values taken
// modulo this wrap where a broadcast clock does.
constexpr int64_t kClockWrap = int64_t{600} << 32;
// Arbitrary broadcast clock values the recording starts at.
constexpr int64_t kSourcePts = int64_t{123'456'789} * 300;
// Half a second (13,500,000 ticks): each chunk's PCR is set this far before its picture's or
// frame's time stamp.
constexpr int64_t kPcrLead = kTicksPerSecond / 2;

// Collects the files of a recording in memory; NewFile is what a split does.
class MemorySink : public IPackSink {
 public:
  // Appends to the newest buffer only; earlier buffers are finished files of a split and stay
  // untouched. It never reports failure.
  bool Write(const uint8_t* data, size_t n) override {
    files.back().insert(files.back().end(), data, data + n);
    return true;
  }
  // Relative to the current buffer, so after NewFile the packetizer sees position zero again.
  uint64_t Position() const override { return files.back().size(); }
  // Only bytes already written can be rewritten: a range ending past the current size is refused
  // and nothing changes.
  bool WriteAt(uint64_t offset, const uint8_t* data, size_t n) override {
    if (offset + n > files.back().size()) return false;
    std::copy(data, data + n, files.back().begin() + static_cast<ptrdiff_t>(offset));
    return true;
  }
  // Called by the test before Restart to begin the next file of a split.
  void NewFile() { files.emplace_back(); }

  // Starts with one empty buffer so back() is valid before the first write.
  std::vector<Bytes> files{Bytes{}};
};

// One chunk as the tests describe it; -1 in pts, pcr or firstFrame means the value is absent, and
// frameSize matters only when firstFrame is set.
struct Chunk {
  int stream = 0;
  Bytes data;
  int64_t pts = -1;
  int64_t pcr = -1;
  int32_t firstFrame = -1;
  uint32_t frameSize = 0;
};

// A chunk starts a PES exactly when it carries a time stamp, which matches how VideoChunks and
// AudioChunks set them; data points into the caller's vector.
void Feed(TPacketizer& p, const std::vector<Chunk>& chunks) {
  for (const Chunk& c : chunks) {
    TPSChunk t;
    t.stream = c.stream;
    t.data = c.data.data();
    t.size = c.data.size();
    t.pts = c.pts;
    t.pcr = c.pcr;
    t.pesStart = c.pts >= 0;
    t.firstFrame = c.firstFrame;
    t.frameSize = c.frameSize;
    p.AddChunk(t);
  }
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector.
Bytes ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Replaces any existing file; used to hand packetizer output to ffprobe.
void WriteFile(const std::filesystem::path& file, const Bytes& b) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// ---- Media ---------------------------------------------------------------

// 2 s of 160x120 MPEG-2 video at 25 fps without B-pictures (so coding order
// is display order), a sequence header every 12 pictures.
const Bytes& Mpeg2Video() {
  // A function-local static, so ffmpeg runs once per process however many tests ask; the temporary
  // directory goes away after the bytes are read.
  static const Bytes video = [] {
    TempDir dir;
    const auto file = dir / "video.m2v";
    auto [status, output] =
        RunProgram({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=160x120:rate=25:duration=2", "-c:v", "mpeg2video", "-bf", "0", "-f",
                    "mpeg2video", file.string()});
    // A failed run is reported with ffmpeg's output but still returns whatever was read, possibly
    // nothing.
    EXPECT_EQ(status, 0) << output;
    return ReadFile(file);
  }();
  return video;
}

// Access units: a sequence header or GOP header starts a unit together with
// the picture that follows it.
std::vector<Bytes> VideoUnits(const Bytes& es) {
  // Offsets where units begin; bytes before the first recognised start code belong to no unit.
  std::vector<size_t> starts;
  bool pictureSeen = false;
  for (size_t i = 0; i + 3 < es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    const uint8_t code = es[i + 3];
    // MPEG-2 start codes: 0xB3 sequence header, 0xB8 GOP header, 0x00 picture. A sequence header
    // always opens a unit; a GOP header or picture does only once a picture has been seen since
    // the last opening, so B3 B8 00 stays one unit and the next 00 opens another.
    if (code == 0xB3 || ((code == 0xB8 || code == 0x00) && pictureSeen)) {
      starts.push_back(i);
      pictureSeen = false;
    }
    // Set after the check, so a picture following a header joins that header's unit instead of
    // opening its own.
    if (code == 0x00) pictureSeen = true;
  }
  // Closing sentinel: the last unit runs to the end of the stream.
  starts.push_back(es.size());
  std::vector<Bytes> units;
  for (size_t k = 0; k + 1 < starts.size(); ++k) {
    units.emplace_back(es.begin() + static_cast<ptrdiff_t>(starts[k]),
                       es.begin() + static_cast<ptrdiff_t>(starts[k + 1]));
  }
  return units;
}

// One PES per picture, in chunks of at most 8192 bytes as the recorder makes them.
std::vector<Chunk> VideoChunks(int stream, const std::vector<Bytes>& units, size_t first, size_t count,
                               int64_t pts0) {
  std::vector<Chunk> chunks;
  // u counts from the start of units, not from first, so a picture's time stamp follows its
  // absolute position; a count running past the end is cut short.
  for (size_t u = first; u < first + count && u < units.size(); ++u) {
    const int64_t pts = pts0 + static_cast<int64_t>(u) * kVideoFrameTicks;
    // A 20,000-byte picture gives chunks of 8192, 8192 and 3616 bytes.
    for (size_t at = 0; at < units[u].size(); at += 8192) {
      Chunk c;
      c.stream = stream;
      c.data.assign(units[u].begin() + static_cast<ptrdiff_t>(at),
                    units[u].begin() + static_cast<ptrdiff_t>(std::min(at + 8192, units[u].size())));
      // Only the first piece of a picture carries the PTS; later pieces continue the same PES.
      if (at == 0) c.pts = pts % kClockWrap;
      // Every piece carries a PCR half a second before the picture's PTS, wrapped the same way.
      c.pcr = (pts - kPcrLead) % kClockWrap;
      chunks.push_back(std::move(c));
    }
  }
  return chunks;
}

struct AudioTone {
  const char* file;
  size_t frameSize;
  int64_t frameTicks;
  uint8_t sync0, sync1;
};
// tone.mp2: 192 kbit/s at 48 kHz, 1152 samples a frame; tone.ac3: 192 kbit/s, 1536 samples.
constexpr AudioTone kMp2{"tone.mp2", 576, kTicksPerSecond * 1152 / 48000, 0xFF, 0xFD};
// 1536 samples at 48 kHz give 864,000 ticks (32 ms) and 768 bytes per frame at 192 kbit/s; for MP2
// above, 1152 samples give 648,000 ticks and 576 bytes.
constexpr AudioTone kAc3{"tone.ac3", 768, kTicksPerSecond * 1536 / 48000, 0x0B, 0x77};

// The one-second tone twice over, so audio lasts as long as the video.
Bytes ToneTwice(const AudioTone& tone) {
  // The file must be whole frames with a sync word at each frame start before it is doubled.
  Bytes once = ReadFile(std::filesystem::path(VANTORO_TEST_DATA_DIR) / "media" / tone.file);
  EXPECT_FALSE(once.empty());
  EXPECT_EQ(once.size() % tone.frameSize, 0u);
  for (size_t at = 0; at < once.size(); at += tone.frameSize) {
    EXPECT_EQ(once[at], tone.sync0) << at;
    // The low bit of the second sync byte is masked out, so it may vary between frames.
    EXPECT_EQ(once[at + 1] & 0xFE, tone.sync1 & 0xFE) << at;
  }
  Bytes twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  return twice;
}

// Audio PES of pesSize bytes that need not hold whole frames: each carries
// the PTS of the first frame starting in it and that frame's offset.
std::vector<Chunk> AudioChunks(int stream, const Bytes& es, const AudioTone& tone, size_t pesSize,
                               int64_t pts0) {
  std::vector<Chunk> chunks;
  for (size_t at = 0; at < es.size(); at += pesSize) {
    Chunk c;
    c.stream = stream;
    c.data.assign(es.begin() + static_cast<ptrdiff_t>(at),
                  es.begin() + static_cast<ptrdiff_t>(std::min(at + pesSize, es.size())));
    // Rounds at up to the next frame boundary: for MP2 with pesSize 1000, the chunk at 1000 gets
    // frame 1152, offset 152 within the chunk and the PTS of frame 2.
    const size_t firstFrame = (at + tone.frameSize - 1) / tone.frameSize * tone.frameSize;
    const int64_t framePts = pts0 + static_cast<int64_t>(firstFrame / tone.frameSize) * tone.frameTicks;
    // A chunk in which no frame begins, possible when pesSize is below the frame size, gets no PTS
    // and keeps firstFrame at -1.
    if (firstFrame < at + c.data.size()) {
      c.firstFrame = static_cast<int32_t>(firstFrame - at);
      c.frameSize = static_cast<uint32_t>(tone.frameSize);
      c.pts = framePts;
    }
    // The PCR is set even without a frame start, from the next frame's time, so Interleave can
    // still place the chunk.
    c.pcr = framePts - kPcrLead;
    chunks.push_back(std::move(c));
  }
  return chunks;
}

// Interleaves the streams in time order, as they come from a transport stream.
std::vector<Chunk> Interleave(std::vector<Chunk> a, const std::vector<Chunk>& b) {
  a.insert(a.end(), b.begin(), b.end());
  // stable_sort keeps equal-PCR chunks in input order, so the pieces of one picture stay together
  // and video, passed as a, stays ahead of audio with the same PCR.
  std::stable_sort(a.begin(), a.end(), [](const Chunk& x, const Chunk& y) { return x.pcr < y.pcr; });
  return a;
}

// The elementary stream of one input stream, the reference that read-back payloads are compared
// with.
Bytes Concat(const std::vector<Chunk>& chunks, int stream) {
  Bytes out;
  for (const Chunk& c : chunks) {
    if (c.stream == stream) out.insert(out.end(), c.data.begin(), c.data.end());
  }
  return out;
}

// ---- Reading a program stream back ----------------------------------------

struct Packet {
  uint8_t streamId = 0;
  // Empty when the PES header has no PTS flag.
  std::optional<int64_t> pts;  // 90 kHz
  size_t stuffing = 0;
  size_t payloadOffset = 0;  // in the file
  Bytes payload;             // after the PES header (for 0xBD including the sub-stream header)
};

struct SystemHeader {
  uint32_t rateBound = 0;
  int audioBound = 0, videoBound = 0;
  bool csps = false, audioLock = false, videoLock = false;
  // Each entry holds the stream id and the two bytes that follow it in the system header.
  std::vector<std::array<uint8_t, 3>> entries;
};

struct Pack {
  size_t offset = 0, size = 0;
  // Base times 300 plus the 9-bit extension.
  int64_t scr = 0;  // 27 MHz
  uint32_t muxRate = 0;
  std::optional<SystemHeader> system;
  std::vector<Packet> packets;
};

struct Stream {
  std::vector<Pack> packs;
  // Set only by an end code, which must be the last four bytes.
  bool endCode = false;
};

// Walks packs and packets by their lengths; any inconsistency fails the test.
Stream Parse(const Bytes& b) {
  Stream s;
  size_t i = 0;
  // A start code needs four bytes, so a prefix in the last three bytes does not count.
  auto startCode = [&](size_t at) { return at + 4 <= b.size() && b[at] == 0 && b[at + 1] == 0 && b[at + 2] == 1; };
  while (i < b.size()) {
    if (!startCode(i)) {
      ADD_FAILURE() << "no start code at " << i;
      return s;
    }
    // 0xB9 is the program end code.
    if (b[i + 3] == 0xB9) {
      s.endCode = true;
      EXPECT_EQ(i + 4, b.size()) << "data after the end code";
      return s;
    }
    // Anything else at this level must be a 0xBA pack header, at least 14 bytes long.
    if (b[i + 3] != 0xBA || i + 14 > b.size()) {
      ADD_FAILURE() << "no pack header at " << i;
      return s;
    }
    Pack p;
    p.offset = i;
    const uint8_t* h = &b[i + 4];
    // The mask checks the 01 prefix of an MPEG-2 pack header and one marker bit.
    EXPECT_EQ(h[0] & 0xC4, 0x44);
    // The 33-bit SCR base is split by marker bits into pieces of 3, 15 and 15 bits; the shifts
    // join them again.
    const int64_t base = (int64_t{h[0] & 0x38} << 27) | (int64_t{h[0] & 0x03} << 28) | (int64_t{h[1]} << 20) |
                         (int64_t{h[2] & 0xF8} << 12) | (int64_t{h[2] & 0x03} << 13) | (int64_t{h[3]} << 5) |
                         (h[4] >> 3);
    const int64_t ext = ((h[4] & 0x03) << 7) | (h[5] >> 1);
    // Extension runs 0 to 299, so this is the SCR in 27 MHz ticks.
    p.scr = base * 300 + ext;
    p.muxRate = (uint32_t{h[6]} << 14) | (uint32_t{h[7]} << 6) | (h[8] >> 2);
    // Skips the 14-byte header and up to 7 stuffing bytes counted in the low three bits of its
    // last byte.
    i += 14 + (h[9] & 0x07);
    // Packets run until the next pack header, the end code, or bytes that are no start code, which
    // the outer loop then reports.
    while (startCode(i) && b[i + 3] != 0xBA && b[i + 3] != 0xB9) {
      // The length counts the bytes after the 6-byte prefix.
      const size_t length = (size_t{b[i + 4]} << 8) | b[i + 5];
      if (i + 6 + length > b.size()) {
        ADD_FAILURE() << "packet runs past the end at " << i;
        return s;
      }
      const uint8_t id = b[i + 3];
      const uint8_t* d = &b[i + 6];
      // 0xBB system header: after six fixed bytes, entries of three bytes each fill the rest of
      // its length.
      if (id == 0xBB) {
        SystemHeader sh;
        sh.rateBound = ((uint32_t{d[0]} & 0x7F) << 15) | (uint32_t{d[1]} << 7) | (d[2] >> 1);
        sh.audioBound = d[3] >> 2;
        sh.csps = d[3] & 0x01;
        sh.audioLock = d[4] & 0x80;
        sh.videoLock = d[4] & 0x40;
        sh.videoBound = d[4] & 0x1F;
        for (size_t e = 6; e + 3 <= length; e += 3) sh.entries.push_back({d[e], d[e + 1], d[e + 2]});
        p.system = sh;
      } else if (id == 0xBE) {
        Packet pk;
        pk.streamId = id;
        pk.payloadOffset = i + 6;
        pk.payload.assign(d, d + length);
        p.packets.push_back(pk);
      } else {
        Packet pk;
        pk.streamId = id;
        // Every other id is read as a PES with an MPEG-2 header whose first flags byte must be the
        // fixed value the packetizer writes.
        EXPECT_EQ(d[0], 0x81);
        const size_t headerData = d[2];
        size_t optional = 0;
        // With the PTS flag the header holds a PTS-only field (prefix 0010 plus markers), rebuilt
        // from 3, 15 and 15 bit pieces like the SCR.
        if (d[1] & 0x80) {
          EXPECT_EQ(d[3] & 0xF1, 0x21);
          pk.pts = (int64_t{d[3] & 0x0E} << 29) | (int64_t{d[4]} << 22) | (int64_t{d[5] & 0xFE} << 14) |
                   (int64_t{d[6]} << 7) | (d[7] >> 1);
          optional = 5;
        }
        // Header bytes after the PTS are stuffing; each must be 0xFF, and their count is recorded.
        for (size_t k = 3 + optional; k < 3 + headerData; ++k) EXPECT_EQ(d[k], 0xFF) << "stuffing";
        pk.stuffing = headerData - optional;
        // The payload begins after the three fixed header bytes and header_data_length more.
        pk.payloadOffset = i + 6 + 3 + headerData;
        pk.payload.assign(d + 3 + headerData, d + length);
        p.packets.push_back(pk);
      }
      i += 6 + length;
    }
    // The size spans pack header, system header and all packets up to the next start code.
    p.size = i - p.offset;
    s.packs.push_back(std::move(p));
  }
  return s;
}

// Elementary-stream bytes of one stream, sub-stream headers removed.
Bytes Payload(const Stream& s, uint8_t streamId) {
  Bytes out;
  for (const Pack& p : s.packs) {
    for (const Packet& pk : p.packets) {
      if (pk.streamId != streamId) continue;
      // Private stream 1 packets begin with a 4-byte sub-stream header, dropped so the AC-3 bytes
      // can be compared with the input.
      const size_t skip = streamId == 0xBD ? 4 : 0;
      out.insert(out.end(), pk.payload.begin() + static_cast<ptrdiff_t>(skip), pk.payload.end());
    }
  }
  return out;
}

// ---- ffprobe --------------------------------------------------------------

struct Probe {
  std::vector<std::map<std::string, std::string>> streams;
  std::map<std::string, std::string> format;
};

Probe RunProbe(const std::filesystem::path& file) {
  // Compact output gives one line per section, such as
  // stream|codec_name=mp2|id=0x1c0|duration=..., split below by '|' and '='.
  auto [status, output] = RunProgram({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                      "stream=codec_name,id,duration:format=format_name,duration", "-of",
                                      "compact", file.string()});
  EXPECT_EQ(status, 0) << output;
  Probe probe;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::map<std::string, std::string> fields;
    std::istringstream parts(line);
    std::string kind;
    std::getline(parts, kind, '|');
    // The first field names the section; fields without '=' are skipped.
    for (std::string field; std::getline(parts, field, '|');) {
      const size_t eq = field.find('=');
      if (eq != std::string::npos) fields[field.substr(0, eq)] = field.substr(eq + 1);
    }
    if (kind == "stream") probe.streams.push_back(fields);
    if (kind == "format") probe.format = fields;
  }
  return probe;
}

// A missing duration gives -1, which fails every 2-second tolerance check.
double Seconds(const std::string& text) { return text.empty() ? -1 : std::stod(text); }

// ---- Whole recordings ---------------------------------------------------

struct Recording {
  std::vector<Chunk> chunks;
  std::vector<TPSStreamKind> kinds;
};

Recording VideoWithAudio(const AudioTone& tone) {
  // Video is stream 0 and audio stream 1; both start at kSourcePts so they begin together.
  const auto units = VideoUnits(Mpeg2Video());
  const auto video = VideoChunks(0, units, 0, units.size(), kSourcePts);
  // Odd-sized audio PES, so frames straddle PES boundaries.
  const auto audio = AudioChunks(1, ToneTwice(tone), tone, 1000, kSourcePts);
  // The audio kind is chosen by comparing addresses, so only kAc3 itself gives AC3.
  return {Interleave(video, audio),
          {TPSStreamKind::Video, &tone == &kAc3 ? TPSStreamKind::AC3 : TPSStreamKind::Audio}};
}

// Returns only the last file; these callers never split.
Bytes Record(const Recording& r, uint8_t options) {
  MemorySink sink;
  TPacketizer p(sink, r.kinds, options);
  Feed(p, r.chunks);
  p.Finish();
  return sink.files.back();
}

struct ProbeCase {
  const char* name;
  uint8_t options;
  bool ac3;
};
// Lets gtest print a case by its name.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class PacketizerProbe : public testing::TestWithParam<ProbeCase> {};

TEST_P(PacketizerProbe, FfprobeFindsBothStreamsWithTheirDurations) {
  const ProbeCase& c = GetParam();
  const AudioTone& tone = c.ac3 ? kAc3 : kMp2;
  const Recording r = VideoWithAudio(tone);
  TempDir dir;
  const auto file = dir / "recording.mpg";
  const Bytes written = Record(r, c.options);
  WriteFile(file, written);

  // Nothing of either elementary stream is lost or reordered.
  const Stream s = Parse(written);
  EXPECT_TRUE(s.endCode);
  // The first sequence header's bit rate is rewritten (option 0x01); the rest is unchanged.
  Bytes video = Payload(s, 0xE0), input = Concat(r.chunks, 0);
  ASSERT_EQ(video.size(), input.size());
  // Bytes 8 to 10 of the first sequence header hold the rewritten bit rate; copying the input's
  // bytes there hides the rewrite, which relies on the first video chunk starting with that
  // header.
  std::copy_n(input.begin() + 8, 3, video.begin() + 8);
  EXPECT_TRUE(video == input);
  // AC-3 travels in private stream 1 with sub-stream headers removed by Payload; MP2 travels as
  // audio stream 0xC0.
  EXPECT_EQ(Payload(s, c.ac3 ? 0xBD : 0xC0), Concat(r.chunks, 1));

  Probe probe = RunProbe(file);
  EXPECT_EQ(probe.format["format_name"], "mpeg");
  ASSERT_EQ(probe.streams.size(), 2u);
  std::map<std::string, std::map<std::string, std::string>> byCodec;
  for (const auto& st : probe.streams) byCodec[st.at("codec_name")] = st;
  ASSERT_TRUE(byCodec.count("mpeg2video"));
  // The test expects ffprobe's ids 0x1e0 for the video packets, 0x1c0 for MP2 and 0x80 for the
  // AC-3 sub-stream.
  EXPECT_EQ(byCodec["mpeg2video"]["id"], "0x1e0");
  EXPECT_NEAR(Seconds(byCodec["mpeg2video"]["duration"]), 2.0, 0.1);
  const std::string audioCodec = c.ac3 ? "ac3" : "mp2";
  ASSERT_TRUE(byCodec.count(audioCodec));
  EXPECT_EQ(byCodec[audioCodec]["id"], c.ac3 ? "0x80" : "0x1c0");
  EXPECT_NEAR(Seconds(byCodec[audioCodec]["duration"]), 2.0, 0.1);
  EXPECT_NEAR(Seconds(probe.format["duration"]), 2.0, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Packetizer, PacketizerProbe,
                         testing::Values(ProbeCase{"DvdPacksMp2", 0x0F, false},
                                         ProbeCase{"DvdPacksAc3", 0x0F, true},
                                         ProbeCase{"DvdPacksWithoutPaddingAc3", 0x07, true},
                                         ProbeCase{"PackPerChunkMp2", 0x03, false},
                                         ProbeCase{"PackPerChunkAc3", 0x03, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PacketizerDvdPacks, AllPacksAre2048BytesAndOnlyTheFirstCarriesTheSystemHeader) {
  const Recording r = VideoWithAudio(kMp2);
  const Bytes written = Record(r, 0x0F);
  const Stream s = Parse(written);
  ASSERT_TRUE(s.endCode);
  ASSERT_GT(s.packs.size(), 50u);
  // The 4 extra bytes are the program end code after the last pack.
  EXPECT_EQ(written.size(), s.packs.size() * 2048 + 4);
  for (const Pack& p : s.packs) {
    EXPECT_EQ(p.size, 2048u) << "pack at " << p.offset;
    EXPECT_EQ(p.muxRate, 15000u);
    // Only the pack at offset 0 may carry the system header.
    EXPECT_EQ(p.system.has_value(), p.offset == 0) << "pack at " << p.offset;
  }
  const SystemHeader& sh = *s.packs[0].system;
  EXPECT_EQ(sh.rateBound, 20000u);
  EXPECT_EQ(sh.audioBound, 1);
  EXPECT_EQ(sh.videoBound, 1);
  using E = std::array<uint8_t, 3>;
  EXPECT_EQ(sh.entries, (std::vector<E>{E{0xE0, 0xE0, 0xE0}, E{0xC0, 0xC0, 0x20}}));

  // Every PES with a time stamp begins a packet that carries it.
  std::vector<int64_t> expected, seen;
  for (const Chunk& c : r.chunks) {
    // Maps to 90 kHz with the first PTS at 2 s: the second picture, kSourcePts + 1,080,000,
    // becomes (1,080,000 + 54,000,000) / 300 = 183,600.
    if (c.pts >= 0) expected.push_back((c.pts - kSourcePts + 54'000'000) / 300);
  }
  for (const Pack& p : s.packs) {
    for (const Packet& pk : p.packets) {
      if (pk.pts) seen.push_back(*pk.pts);
    }
  }
  // Sorted because audio and video packets interleave in the file.
  std::sort(expected.begin(), expected.end());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, expected);
}

TEST(PacketizerDvdPacks, SubStreamHeaderCountsAndPointsAtAc3Frames) {
  const Recording r = VideoWithAudio(kAc3);
  const Stream s = Parse(Record(r, 0x0F));
  // Position of each packet's payload within the AC-3 stream.
  size_t esPosition = 0;
  int packets = 0;
  for (const Pack& p : s.packs) {
    for (const Packet& pk : p.packets) {
      if (pk.streamId != 0xBD) continue;
      ++packets;
      ASSERT_GE(pk.payload.size(), 5u);
      EXPECT_EQ(pk.payload[0], 0x80);
      // The payload minus the 4-byte sub-stream header is this packet's share of the AC-3 stream.
      const size_t n = pk.payload.size() - 4;
      // Frames are counted whose first byte lies in this packet: at esPosition 1000 the first
      // starts at 1536.
      const size_t firstFrame = (esPosition + kAc3.frameSize - 1) / kAc3.frameSize * kAc3.frameSize;
      size_t frames = 0;
      for (size_t f = firstFrame; f < esPosition + n; f += kAc3.frameSize) ++frames;
      EXPECT_EQ(pk.payload[1], frames) << "packet at " << pk.payloadOffset;
      const size_t pointer = (size_t{pk.payload[2]} << 8) | pk.payload[3];
      if (frames == 0) {
        EXPECT_EQ(pointer, 0u);
      } else {
        ASSERT_GE(pointer, 1u);
        // The pointer is one-based: at esPosition 1000 it is 537, and the sync word 0B 77 sits at
        // payload[540] and payload[541].
        EXPECT_EQ(pointer, firstFrame - esPosition + 1);
        EXPECT_EQ(pk.payload[4 + pointer - 1], 0x0B);
        EXPECT_EQ(pk.payload[4 + pointer], 0x77);
      }
      esPosition += n;
    }
  }
  EXPECT_GT(packets, 20);
  // The shares must add up to the whole input, so no AC-3 byte was dropped or repeated.
  EXPECT_EQ(esPosition, Concat(r.chunks, 1).size());
}

struct FlagCase {
  uint8_t options;
  bool csps, locks;
};

TEST(PacketizerSystemHeader, FlagsFollowOptions) {
  // The cases cover the four combinations of 0x20 (CSPS flag) and 0x40 (both lock flags) on top of
  // 0x07.
  const FlagCase cases[] = {{0x07, false, false}, {0x27, true, false}, {0x47, false, true}, {0x67, true, true}};
  for (const FlagCase& c : cases) {
    MemorySink sink;
    // One video, two AC-3 and one MP2 stream; audioBound counts all three audio streams.
    TPacketizer p(sink, {TPSStreamKind::Video, TPSStreamKind::AC3, TPSStreamKind::AC3, TPSStreamKind::Audio},
                  c.options);
    const auto units = VideoUnits(Mpeg2Video());
    // Only one picture is fed; the system header still lists every declared stream.
    Feed(p, VideoChunks(0, units, 0, 1, kSourcePts));
    p.Finish();
    const Stream s = Parse(sink.files.back());
    ASSERT_FALSE(s.packs.empty());
    ASSERT_TRUE(s.packs[0].system);
    const SystemHeader& sh = *s.packs[0].system;
    SCOPED_TRACE(testing::Message() << "options " << int(c.options));
    EXPECT_EQ(sh.csps, c.csps);
    EXPECT_EQ(sh.audioLock, c.locks);
    EXPECT_EQ(sh.videoLock, c.locks);
    EXPECT_EQ(sh.audioBound, 3);
    EXPECT_EQ(sh.videoBound, 1);
    // The two AC-3 sub-streams share private stream 1's entry.
    using E = std::array<uint8_t, 3>;
    EXPECT_EQ(sh.entries, (std::vector<E>{E{0xE0, 0xE0, 0xE0}, E{0xBD, 0xE0, 0x3A}, E{0xC0, 0xC0, 0x20}}));
  }
}

TEST(PacketizerPackPerChunk, EachChunkIsOnePackWithItsTimeStamps) {
  const Recording r = VideoWithAudio(kMp2);
  // Without the bit-rate rewrite, so every payload is the chunk unchanged.
  const Stream s = Parse(Record(r, 0x02));
  // With 0x02 each chunk becomes exactly one pack, so packs and chunks match by index.
  ASSERT_EQ(s.packs.size(), r.chunks.size());
  for (size_t k = 0; k < r.chunks.size(); ++k) {
    const Chunk& c = r.chunks[k];
    const Pack& p = s.packs[k];
    SCOPED_TRACE(testing::Message() << "chunk " << k);
    EXPECT_EQ(p.system.has_value(), k == 0);
    ASSERT_EQ(p.packets.size(), 1u);
    EXPECT_EQ(p.packets[0].streamId, c.stream == 0 ? 0xE0 : 0xC0);
    EXPECT_EQ(p.packets[0].payload, c.data);
    EXPECT_EQ(p.packets[0].stuffing, 0u);
    EXPECT_EQ(p.packets[0].pts.has_value(), c.pts >= 0);
    if (c.pts >= 0) {
      EXPECT_EQ(*p.packets[0].pts * 300, c.pts - kSourcePts + 54'000'000);
    }
    // The SCR is the chunk's PCR moved so the first PCR, kSourcePts - kPcrLead, lands on
    // 32,400,000 ticks (1.2 s).
    EXPECT_EQ(p.scr, c.pcr - (kSourcePts - kPcrLead) + 32'400'000);
  }
}

// The first PTS lands on 2 s and the first PCR on 1.2 s; later values keep
// their distance, also across the 33-bit wrap of the broadcast clock.
TEST(PacketizerTimeBase, ValuesKeepTheirDistanceFromTheFirst) {
  struct Case {
    const char* name;
    int64_t pts0, pcr0;
  };
  // In "wrapping" the PTS reaches the wrap at the fourth picture and restarts at 0 while the PCRs
  // stay below it; in the last case the PTS wraps at the second picture and the PCRs, a full
  // second behind, never wrap.
  const Case cases[] = {
      {"plain", kSourcePts, kSourcePts - kPcrLead},
      {"wrapping", kClockWrap - 3 * kVideoFrameTicks, kClockWrap - 3 * kVideoFrameTicks - kPcrLead},
      {"PCR after PTS wrap", kClockWrap - kVideoFrameTicks, kClockWrap - kVideoFrameTicks - 2 * kPcrLead},
  };
  const auto units = VideoUnits(Mpeg2Video());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySink sink;
    // Options 0x00: as the pack count below shows, each chunk still becomes its own pack.
    TPacketizer p(sink, {TPSStreamKind::Video}, 0x00);
    std::vector<Chunk> chunks;
    for (int k = 0; k < 6; ++k) {
      Chunk ch;
      ch.data = units[static_cast<size_t>(k)];
      ch.pts = (c.pts0 + k * kVideoFrameTicks) % kClockWrap;
      ch.pcr = (c.pcr0 + k * kVideoFrameTicks) % kClockWrap;
      chunks.push_back(ch);
    }
    Feed(p, chunks);
    p.Finish();
    const Stream s = Parse(sink.files.back());
    ASSERT_EQ(s.packs.size(), chunks.size());
    for (int k = 0; k < 6; ++k) {
      const Pack& pk = s.packs[static_cast<size_t>(k)];
      ASSERT_TRUE(pk.packets[0].pts);
      // For k = 1 this is (54,000,000 + 1,080,000) / 300 = 183,600 whether or not the source clock
      // wrapped.
      EXPECT_EQ(*pk.packets[0].pts, (54'000'000 + k * kVideoFrameTicks) / 300) << k;
      EXPECT_EQ(pk.scr, 32'400'000 + k * kVideoFrameTicks) << k;
    }
  }
}

// A short pack is filled to 2048 bytes: gaps above 7 bytes with a padding
// packet, smaller ones with stuffing in the PES header.
TEST(PacketizerDvdPacks, GapIsPaddedOrStuffedAtTheBoundary) {
  // First pack of a one-video-stream file: 2048 - 14 (pack header)
  // - 15 (system header) - 14 (PES header with PTS).
  constexpr size_t kRoom = 2005;
  struct Case {
    uint8_t options;
    size_t gap;
    size_t stuffing, padding, packSize;
  };
  // With 0x0C a gap of up to 7 becomes PES stuffing and from 8 a padding packet as large as the
  // gap; with 0x04 the pack stays short, 2048 minus the gap.
  const Case cases[] = {
      {0x0C, 0, 0, 0, 2048}, {0x0C, 1, 1, 0, 2048}, {0x0C, 7, 7, 0, 2048}, {0x0C, 8, 0, 8, 2048},
      {0x0C, 900, 0, 900, 2048}, {0x04, 7, 0, 0, 2041}, {0x04, 8, 0, 0, 2040},
  };
  const Bytes& video = Mpeg2Video();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "options " << int(c.options) << " gap " << c.gap);
    MemorySink sink;
    TPacketizer p(sink, {TPSStreamKind::Video}, c.options);
    Chunk a, b;
    // Chunk a leaves exactly gap bytes free in the first pack: with gap 900 it is 1105 bytes, and
    // the 900-byte padding packet carries 894 fill bytes after its 6-byte header.
    a.data.assign(video.begin(), video.begin() + static_cast<ptrdiff_t>(kRoom - c.gap));
    a.pts = kSourcePts;
    // b is 100 video bytes with its own PTS, so it starts a second pack.
    b.data.assign(video.begin() + 5000, video.begin() + 5100);
    b.pts = kSourcePts + kVideoFrameTicks;
    Feed(p, {a, b});
    p.Finish();
    const Stream s = Parse(sink.files.back());
    ASSERT_EQ(s.packs.size(), 2u);
    const Pack& first = s.packs[0];
    EXPECT_EQ(first.size, c.packSize);
    ASSERT_EQ(first.packets.size(), c.padding ? 2u : 1u);
    EXPECT_EQ(first.packets[0].payload, a.data);
    EXPECT_EQ(first.packets[0].stuffing, c.stuffing);
    if (c.padding) {
      EXPECT_EQ(first.packets[1].streamId, 0xBE);
      EXPECT_EQ(first.packets[1].payload, Bytes(c.padding - 6, 0xFF));
    }
    // The last pack is filled at the end of the file as well.
    EXPECT_EQ(s.packs[1].size, c.options & 0x08 ? 2048u : 14u + 14u + 100u);
    EXPECT_EQ(s.packs[1].packets[0].payload, b.data);
  }
}

// ---- Bit rate of the first sequence header --------------------------------

uint32_t BitRateValue(const Bytes& h) { return (uint32_t{h[8]} << 10) | (uint32_t{h[9]} << 2) | (h[10] >> 6); }

// The first sequence header as written, found through the first video packet.
Bytes FirstSequenceHeader(const Bytes& file) {
  // Takes 12 bytes from the first video packet, which must begin with the sequence header; without
  // a video packet the result is empty.
  const Stream s = Parse(file);
  for (const Pack& p : s.packs) {
    for (const Packet& pk : p.packets) {
      if (pk.streamId == 0xE0) return Bytes(pk.payload.begin(), pk.payload.begin() + 12);
    }
  }
  return {};
}

TEST(PacketizerBitRate, RewrittenFromFileSizeAndDuration) {
  const auto units = VideoUnits(Mpeg2Video());
  const Bytes original(units[0].begin(), units[0].begin() + 12);
  ASSERT_EQ(BitRateValue(original), 0x3FFFFu);  // ffmpeg's "variable"
  struct Case {
    const char* name;
    uint8_t options;
    size_t pictures;
  };
  const Case cases[] = {{"DVD packs", 0x0D, 50}, {"pack per chunk", 0x01, 50}, {"ten pictures", 0x05, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySink sink;
    TPacketizer p(sink, {TPSStreamKind::Video}, c.options);
    Feed(p, VideoChunks(0, units, 0, c.pictures, kSourcePts));
    p.Finish();
    const Bytes& file = sink.files.back();
    // The duration runs from the first to the last picture's PTS: 50 pictures span 49 frames, 1.96
    // s.
    const double seconds = static_cast<double>(c.pictures - 1) / 25.0;
    // bit_rate counts 400 bit/s, so bytes * 8 / 400 = bytes * 0.02 per second: a 100,000-byte file
    // over 1.96 s gives lround(1020.4) = 1020. The whole file, pack overhead included, is counted.
    const auto expected = static_cast<uint32_t>(std::lround(static_cast<double>(file.size()) / seconds * 0.02));
    const Bytes header = FirstSequenceHeader(file);
    ASSERT_EQ(header.size(), 12u);
    EXPECT_EQ(BitRateValue(header), expected);
    // Only the 18 bits change: the marker bit and vbv_buffer_size stay.
    Bytes masked = header, maskedOriginal = original;
    // Clears the 18 bits in both copies: all of bytes 8 and 9 and the top two bits of byte 10.
    for (Bytes* h : {&masked, &maskedOriginal}) {
      (*h)[8] = (*h)[9] = 0;
      (*h)[10] &= 0x3F;
    }
    EXPECT_EQ(masked, maskedOriginal);

    if (c.pictures == 50) {
      TempDir dir;
      WriteFile(dir / "rate.mpg", file);
      Probe probe = RunProbe(dir / "rate.mpg");
      // ffprobe does not show the header's rate, but must still read the stream.
      ASSERT_EQ(probe.streams.size(), 1u);
      EXPECT_EQ(probe.streams[0].at("codec_name"), "mpeg2video");
      EXPECT_NEAR(Seconds(probe.streams[0].at("duration")), 2.0, 0.1);
    }
  }
}

TEST(PacketizerBitRate, LeftAloneWithoutADurationOrWhenSwitchedOff) {
  const auto units = VideoUnits(Mpeg2Video());
  const Bytes original(units[0].begin(), units[0].begin() + 12);
  struct Case {
    const char* name;
    uint8_t options;
    bool onePts;
    bool audioFirst;
  };
  const Case cases[] = {
      {"single time stamp", 0x05, true, false},
      {"single time stamp, pack per chunk", 0x01, true, false},
      {"option off", 0x04, false, false},
      {"first video chunk after audio still counts", 0x05, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySink sink;
    TPacketizer p(sink, {TPSStreamKind::Video, TPSStreamKind::Audio}, c.options);
    auto chunks = VideoChunks(0, units, 0, 12, kSourcePts);
    if (c.onePts) {
      // Only the first chunk keeps a time stamp, so there is no second value to measure a duration
      // against.
      for (size_t k = 1; k < chunks.size(); ++k) chunks[k].pts = -1;
    }
    if (c.audioFirst) {
      auto audio = AudioChunks(1, ToneTwice(kMp2), kMp2, 1000, kSourcePts);
      audio.resize(1);
      audio[0].pts = kSourcePts;  // the same time stamp: still no duration
      // Put ahead of the video, so the first time stamp the packetizer sees is the audio's.
      chunks.insert(chunks.begin(), audio[0]);
    }
    Feed(p, chunks);
    p.Finish();
    EXPECT_EQ(FirstSequenceHeader(sink.files.back()), original);
  }
}

TEST(PacketizerBitRate, ClampedToTheFieldsRange) {
  const auto units = VideoUnits(Mpeg2Video());
  struct Case {
    const char* name;
    int64_t distance;  // between the two time stamps, 27 MHz
    uint32_t expected;
  };
  // One tick yields a rate far beyond 18 bits, clamped to 0x3FFFE, one below all ones; over a day
  // the rate rounds below one and is raised to 1.
  const Case cases[] = {{"one tick", 1, 0x3FFFE}, {"a day", 86400 * kTicksPerSecond, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySink sink;
    TPacketizer p(sink, {TPSStreamKind::Video}, 0x01);
    auto chunks = VideoChunks(0, units, 0, 2, kSourcePts);
    // Only the second picture's time stamp moves; its data stays as generated.
    chunks[1].pts = kSourcePts + c.distance;
    Feed(p, chunks);
    p.Finish();
    EXPECT_EQ(BitRateValue(FirstSequenceHeader(sink.files.back())), c.expected);
  }
}

// ---- Splitting ------------------------------------------------------------

TEST(PacketizerRestart, NewFileGetsSystemHeaderAndKeepsTheTimeBase) {
  const auto units = VideoUnits(Mpeg2Video());
  // 2 s at 25 fps; units[24] begins 00 00 01 B3, so the second file opens with a sequence header.
  ASSERT_EQ(units.size(), 50u);
  // Pictures 0-23 in the first file, 24-49 (from a sequence header on) in the second.
  ASSERT_EQ(units[24][3], 0xB3);
  MemorySink sink;
  TPacketizer p(sink, {TPSStreamKind::Video, TPSStreamKind::Audio}, 0x0F);
  const auto audio = AudioChunks(1, ToneTwice(kMp2), kMp2, 1000, kSourcePts);
  // 24 pictures are 25,920,000 ticks, exactly 40 MP2 frames, so the audio chunk at byte 23,000
  // (first frame 40) has the same PCR as picture 24; Interleave's stable sort keeps the video
  // ahead, as the assert below checks.
  const int64_t split = kSourcePts + 24 * kVideoFrameTicks;
  std::vector<Chunk> before, after;
  for (const Chunk& c : Interleave(VideoChunks(0, units, 0, 50, kSourcePts), audio)) {
    // The recorder splits when the chunk with the sequence header comes.
    (c.pcr < split - kPcrLead ? before : after).push_back(c);
  }
  ASSERT_EQ(after.front().stream, 0);
  Feed(p, before);
  p.Finish();
  p.Finish();  // nothing new: no second end code
  // NewFile comes before Restart so the new system header and first pack go into the new buffer.
  sink.NewFile();
  p.Restart();
  Feed(p, after);
  p.Finish();

  ASSERT_EQ(sink.files.size(), 2u);
  TempDir dir;
  for (size_t f = 0; f < 2; ++f) {
    SCOPED_TRACE(testing::Message() << "file " << f);
    const Stream s = Parse(sink.files[f]);
    ASSERT_TRUE(s.endCode);
    ASSERT_FALSE(s.packs.empty());
    for (const Pack& pk : s.packs) {
      EXPECT_EQ(pk.size, 2048u);
      EXPECT_EQ(pk.system.has_value(), pk.offset == 0);
    }
    // Each file's own sequence header carries the file's own rate.
    EXPECT_NE(BitRateValue(FirstSequenceHeader(sink.files[f])), 0x3FFFFu);

    const auto file = dir / ("part" + std::to_string(f) + ".mpg");
    WriteFile(file, sink.files[f]);
    Probe probe = RunProbe(file);
    EXPECT_EQ(probe.streams.size(), 2u);
    // 24 pictures in the first file (0.96 s), 26 in the second (1.04 s).
    EXPECT_NEAR(Seconds(probe.format["duration"]), f == 0 ? 0.96 : 1.04, 0.1);
  }
  // The second file continues the first one's clock.
  const Stream second = Parse(sink.files[1]);
  ASSERT_TRUE(second.packs[0].packets[0].pts);
  EXPECT_EQ(second.packs[0].packets[0].streamId, 0xE0);
  // Picture 24 keeps its distance from the first file's start: 54,000,000 + 25,920,000 ticks, PTS
  // 266,400, rather than starting at 2 s again.
  EXPECT_EQ(*second.packs[0].packets[0].pts * 300, 54'000'000 + 24 * kVideoFrameTicks);
}

}  // namespace
