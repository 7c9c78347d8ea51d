// The transport-stream file reader. The expected figures of the capture
// test-064-head.ts (tests/data/broadcast, see its README) were read from the
// raw bytes with an independent script, not with this code: one service
// (program 1, PMT PID 0x1000, PCR PID 0x100, "Big Buck Bunny, Sunflower
// version"), H.264 on 0x100 (PTS 129902 … 189902), MPEG audio on 0x101
// (PTS 126000 … 186480).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "PsiTestSupport.h"
#include "support/TempDir.h"
#include "ts/TSReader.h"

namespace {

using namespace vantoro::ts;
using namespace vantoro::ts::test;

// The expected duration is the audio span, 60480 ticks of the 90 kHz clock or 0.672 s, not the
// video span of (189902 − 129902) / 90000 = 0.667 s. This matches the audio rule in DurationRules.
constexpr double kCaptureDuration = (186480.0 - 126000.0) / 90000.0;  // audio span

std::string CapturePath() { return std::string(VANTORO_TEST_DATA_DIR) + "/broadcast/test-064-head.ts"; }

Bytes ReadCapture() {
  // The helper's bytes are copied unchanged into a byte vector, so that tests can patch and cut
  // the capture in place.
  const std::string s = vantoro::test::ReadText(CapturePath());
  return Bytes(s.begin(), s.end());
}

TTSReader ReaderOver(const Bytes& data, size_t packetSize) {
  // The buffer's size serves as the file size, and the caller fixes the packet size.
  return TTSReader(MemoryReadFn(data), data.size(), packetSize);
}

// Writes a 33-bit stamp into the five-byte PES layout. Bits 32–30 go into bits 3–1 of p[0], whose
// other bits the 0xF1 mask keeps, then come 8, 7, 8 and 7 bits, with marker bits set in p[2] and
// p[4]. For v = 1000: p[1] = 0, p[2] = 0x01, p[3] = 7, p[4] = 0xD1.
void PutTimestamp(uint8_t* p, int64_t v) {
  p[0] = static_cast<uint8_t>((p[0] & 0xF1) | ((v >> 29) & 0x0E));
  p[1] = static_cast<uint8_t>(v >> 22);
  p[2] = static_cast<uint8_t>(((v >> 14) & 0xFE) | 1);
  p[3] = static_cast<uint8_t>(v >> 7);
  p[4] = static_cast<uint8_t>(((v << 1) & 0xFE) | 1);
}

// Reverses PutTimestamp: the masks and the final shift drop the prefix and marker bits, so only
// the 33 stamp bits come back.
int64_t GetTimestamp(const uint8_t* p) {
  return (int64_t{p[0] & 0x0E} << 29) | (int64_t{p[1]} << 22) | (int64_t{p[2] & 0xFE} << 14) |
         (int64_t{p[3]} << 7) | (p[4] >> 1);
}

// Moves PTS, DTS and PCR of the packets of one PID (any PID when pid < 0)
// by delta, modulo 2^33.
void ShiftTimes(Bytes& data, int64_t delta, int pid = -1) {
  // Only whole 188-byte packets are visited, and a trailing partial packet is left as it is.
  for (size_t i = 0; i + 188 <= data.size(); i += 188) {
    uint8_t* p = &data[i];
    if ((pid >= 0 && ((p[1] & 0x1F) << 8 | p[2]) != pid)) continue;
    size_t off = 4;
    if (p[3] & 0x20) {
      if (p[4] > 0 && (p[5] & 0x10)) {
        // The 33-bit PCR base spans bytes 6–9 and the top bit of byte 10.
        const int64_t base = (int64_t{p[6]} << 25) | (p[7] << 17) | (p[8] << 9) | (p[9] << 1) | (p[10] >> 7);
        // The mask yields the modulo only because kPTSWrap is a power of two.
        const int64_t v = (base + delta) & (kPTSWrap - 1);
        p[6] = static_cast<uint8_t>(v >> 25);
        p[7] = static_cast<uint8_t>(v >> 17);
        p[8] = static_cast<uint8_t>(v >> 9);
        p[9] = static_cast<uint8_t>(v >> 1);
        // Only the top bit of byte 10 belongs to the base, so its low seven bits are kept and the
        // PCR extension is not moved.
        p[10] = static_cast<uint8_t>((p[10] & 0x7F) | ((v & 1) << 7));
      }
      // The payload starts behind the 4-byte header, the length byte and the field itself, so a
      // length of 7 puts it at 12.
      off = 5 + p[4];
    }
    // Only packets that start a PES unit with 00 00 01 are examined, and only when 19 bytes (9
    // header bytes plus room for PTS and DTS) fit in the packet. A header near the packet end is
    // therefore left unshifted even when it carries a PTS alone.
    if (!(p[1] & 0x40) || off + 19 > 188 || p[off] || p[off + 1] || p[off + 2] != 1) continue;
    uint8_t* h = p + off;
    // PTS_DTS_flags sit in byte 7: 0x80 means a PTS at offset 9, and 0xC0 adds a DTS at offset 14.
    if (h[7] & 0x80) PutTimestamp(h + 9, (GetTimestamp(h + 9) + delta) & (kPTSWrap - 1));
    if ((h[7] & 0xC0) == 0xC0) PutTimestamp(h + 14, (GetTimestamp(h + 14) + delta) & (kPTSWrap - 1));
  }
}

Bytes WithPrefixes(const Bytes& data) {
  Bytes out;
  for (size_t i = 0; i + 188 <= data.size(); i += 188) {
    // The last prefix byte is the low byte of the packet's offset, so the prefixes differ from
    // packet to packet.
    const uint8_t prefix[4] = {0x12, 0x34, 0x56, static_cast<uint8_t>(i)};
    out.insert(out.end(), prefix, prefix + 4);
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i),
               data.begin() + static_cast<std::ptrdiff_t>(i + 188));
  }
  return out;
}

// Callers feed in variants of one capture, so every variant must produce these same figures.
void ExpectCaptureService(const TTSReader& reader) {
  ASSERT_EQ(reader.ServiceCount(), 1u);
  EXPECT_EQ(reader.ErrorCode(), kReaderNoError);
  TService s;
  ASSERT_TRUE(reader.GetService(0, s));
  EXPECT_EQ(s.ServiceID, 1);
  EXPECT_EQ(s.PMTPID, 0x1000);
  EXPECT_EQ(s.PCRPID, 0x100);
  EXPECT_EQ(s.Name, "Big Buck Bunny, Sunflower version");
  ASSERT_EQ(s.Elements.size(), 2u);
  EXPECT_EQ(s.Elements[0].PID, 0x100);
  EXPECT_EQ(s.Elements[0].Kind, kKindH264Video);
  EXPECT_GT(s.Elements[0].Props[kPropWidth], 0u);
  EXPECT_EQ(s.Elements[1].PID, 0x101);
  EXPECT_EQ(s.Elements[1].Kind, kKindMPEGAudio);
  EXPECT_GT(s.Elements[1].Props[kPropSampleRate], 0u);
  EXPECT_NEAR(s.Duration, kCaptureDuration, kCaptureDuration / 100);
  // The expected byte rate is the reader's own file size over the audio span, so it follows the
  // size of each prefixed or cut variant.
  EXPECT_NEAR(s.ByteRate, static_cast<double>(reader.FileSize()) / kCaptureDuration,
              reader.FileSize() / kCaptureDuration / 100);
}

TEST(TSReaderTest, ReadsCaptureFromFile) {
  TTSReader reader(CapturePath());
  EXPECT_EQ(reader.PacketSize(), 188u);
  ExpectCaptureService(reader);
  TService s;
  reader.GetService(0, s);
  // Exact stamps are checked only here; the video's FirstPTS is never compared.
  EXPECT_EQ(s.Elements[1].FirstPTS, 126000);
  EXPECT_EQ(s.Elements[1].LastPTS, 186480);
  EXPECT_EQ(s.Elements[0].LastPTS, 189902);
}

TEST(TSReaderTest, VariantsOfTheCaptureGiveTheSameService) {
  const Bytes capture = ReadCapture();
  Bytes wrapped = capture;
  // After the shift, audio runs from 2^33 − 24000 to 36480 and video from 2^33 − 20098 to 39902.
  // The differences, and with them the duration, stay the same.
  ShiftTimes(wrapped, kPTSWrap - 150000);  // audio 126000 → 2^33 − 24000, wraps before its end
  // Dropping 100 bytes leaves a partial first packet, so no packet boundary lies at offset 0.
  Bytes mid(capture.begin() + 100, capture.end());
  Bytes mid192 = WithPrefixes(capture);
  // Seven bytes are the first 4-byte prefix plus 3 bytes of the first packet, so the 192-byte
  // stream also starts mid-packet.
  mid192.erase(mid192.begin(), mid192.begin() + 7);
  const struct {
    const char* name;
    Bytes data;
    size_t packetSize;
  } cases[] = {
      {"188", capture, 188},
      {"192 with prefixes", WithPrefixes(capture), 192},
      {"starts in mid-packet", mid, 188},
      {"192 starts in mid-packet", mid192, 192},
      {"PTS wrap", wrapped, 188},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectCaptureService(ReaderOver(c.data, c.packetSize));
  }
}

TEST(TSReaderTest, M2tsExtensionSelects192BytePackets) {
  vantoro::test::TempDir dir;
  // The extension is written in capitals, yet it still selects 192-byte packets.
  const auto file = dir.path() / "capture.M2TS";
  const Bytes data = WithPrefixes(ReadCapture());
  vantoro::test::WriteText(file, std::string(data.begin(), data.end()));
  TTSReader reader(file);
  EXPECT_EQ(reader.PacketSize(), 192u);
  ExpectCaptureService(reader);
}

TEST(TSReaderTest, Failures) {
  TTSReader missing(std::string(VANTORO_TEST_DATA_DIR) + "/broadcast/no-such-file.ts");
  EXPECT_EQ(missing.ServiceCount(), 0u);
  EXPECT_EQ(missing.ErrorCode(), kReaderCannotOpen);
  EXPECT_STREQ(ReaderErrorText(kReaderCannotOpen), "The file does not exist or cannot be opened");

  // PAT, PMTs and SDT but not one PES packet.
  TTSReader psiOnly(std::string(VANTORO_TEST_DATA_DIR) + "/broadcast/test-108-psi.ts");
  // Tables that describe a service are not enough: with no PES packet at all, no service is kept.
  EXPECT_EQ(psiOnly.ServiceCount(), 0u);
  EXPECT_EQ(psiOnly.ErrorCode(), kReaderNoStreams);

  Bytes garbage(50000);
  // The data comes from a fixed formula, so every run sees the same bytes.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  TTSReader noise = ReaderOver(garbage, 188);
  EXPECT_EQ(noise.ServiceCount(), 0u);
  // Only that some error is set is checked, not which one.
  EXPECT_NE(noise.ErrorCode(), kReaderNoError);
}

// Keeps the packets whose PID passes, in their order.
Bytes FilterPackets(const Bytes& ts, bool (*keep)(int pid)) {
  // This helper handles 188-byte packets only, and keep is a plain function pointer, so the
  // callers' lambdas must capture nothing.
  Bytes out;
  for (size_t i = 0; i + 188 <= ts.size(); i += 188)
    if (keep((ts[i + 1] & 0x1F) << 8 | ts[i + 2])) out.insert(out.end(), ts.begin() + i, ts.begin() + i + 188);
  return out;
}

TEST(TSReaderTest, ErrorCodeTellsWhatWasMissing) {
  const Bytes capture = ReadCapture();
  // Only PID 0 survives, leaving a PAT that names a PMT which never comes.
  const Bytes patOnly = FilterPackets(capture, [](int pid) { return pid == 0; });
  // Only PID 0x11 survives, which carries the SDT in DVB, leaving no PAT and no PES.
  const Bytes noPAT = FilterPackets(capture, [](int pid) { return pid == 0x11; });
  const Bytes empty;
  // Holding no whole packet, these 187 bytes give the same code as an empty file.
  const Bytes shortOfAPacket(capture.begin(), capture.begin() + 187);
  const std::string damaged = vantoro::test::ReadText(std::string(VANTORO_TEST_DATA_DIR) + "/broadcast/test-142.ts");
  // A live capture with a corrupted packet, no PAT and no PES whose payload
  // shows its format.
  const Bytes test142(damaged.begin(), damaged.end());
  const struct {
    const char* name;
    // The cases refer to the locals above, which outlive the loop.
    const Bytes& data;
    uint8_t error;
  } cases[] = {
      {"PAT without its PMT", patOnly, kReaderNoPMT},
      {"neither PAT nor streams", noPAT, kReaderNoPAT},
      {"empty file", empty, kReaderNoPAT},
      {"one byte short of a packet", shortOfAPacket, kReaderNoPAT},
      {"test-142.ts", test142, kReaderNoStreams},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case ends with no service, and only the error code tells them apart. With neither PAT
    // nor streams the code is kReaderNoPAT, while test-142.ts, also without a PAT, gives
    // kReaderNoStreams.
    const TTSReader reader = ReaderOver(c.data, 188);
    EXPECT_EQ(reader.ServiceCount(), 0u);
    EXPECT_EQ(reader.ErrorCode(), c.error);
  }
}

// A PMT or SDT met before the PAT names its service all the same.
TEST(TSReaderTest, TablesBeforeThePATStillCount) {
  const Bytes capture = ReadCapture();
  Bytes reordered = FilterPackets(capture, [](int pid) { return pid != 0; });
  const Bytes pat = FilterPackets(capture, [](int pid) { return pid == 0; });
  // Every PAT packet moves behind the last packet of any other PID, so the PMT and SDT are met
  // first.
  reordered.insert(reordered.end(), pat.begin(), pat.end());
  ExpectCaptureService(ReaderOver(reordered, 188));
}

// Streams that no PMT lists are grouped into "Unknown" services by how close
// their first PTS lie.
TEST(TSReaderTest, UnlistedStreamsBecomeUnknownServices) {
  const struct {
    int64_t audioShift;
    size_t services;
  } cases[] = {{0, 1}, {170000, 1}, {190000, 2}, {900000, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.audioShift);
    Bytes data;
    const Bytes capture = ReadCapture();
    // Only PID 0 is dropped; the PMT and SDT stay, but with no PAT pointing to them the services
    // are expected unnamed.
    for (size_t i = 0; i + 188 <= capture.size(); i += 188)
      if (((capture[i + 1] & 0x1F) << 8 | capture[i + 2]) != 0)  // drop the PAT
        data.insert(data.end(), capture.begin() + static_cast<std::ptrdiff_t>(i),
                    capture.begin() + static_cast<std::ptrdiff_t>(i + 188));
    // Audio first PTS 126000 + shift against video 129902.
    ShiftTimes(data, c.audioShift, 0x101);
    const TTSReader reader = ReaderOver(data, 188);
    ASSERT_EQ(reader.ServiceCount(), c.services);
    size_t elements = 0;
    for (const TService& s : reader.Services()) {
      EXPECT_EQ(s.Name, "Unknown");
      EXPECT_EQ(s.ServiceID, 0);
      EXPECT_EQ(s.PMTPID, kUnknownServicePID);
      EXPECT_EQ(s.PCRPID, kUnknownServicePID);
      elements += s.Elements.size();
    }
    EXPECT_EQ(elements, 2u);
    // In every case the first service's first element is the H.264 video, even when the audio went
    // into a second service.
    EXPECT_EQ(reader.Services()[0].Elements[0].Kind, kKindH264Video);
  }
}

// A small stream of PAT, PMT and two subtitle PES packets on PID 0x31.
Bytes SubtitleStream(const Bytes& esInfo) {
  Bytes out;
  auto add = [&out](const Packet& p) { out.insert(out.end(), p.begin(), p.end()); };
  // The PAT maps program 1 to PMT PID 0x20.
  add(MakeUnitStart({0x0000}, 0, MakePAT(1, 0, {{1, 0x20}})));
  // PMT body: PCR PID 0x31 and no program info, then one stream of type 0x06 on PID 0x31 whose
  // ES_info_length is the size of esInfo.
  Bytes body = {0xE0, 0x31, 0xF0, 0x00, 0x06, 0xE0, 0x31, static_cast<uint8_t>(0xF0 | esInfo.size() >> 8),
                static_cast<uint8_t>(esInfo.size())};
  body.insert(body.end(), esInfo.begin(), esInfo.end());
  add(MakeUnitStart({0x20}, 0, MakeSection({0x02, 1}, body)));
  for (uint8_t n = 0; n < 2; ++n) {
    // A private_stream_1 PES with PES_packet_length 28 and a 5-byte header holding only a PTS.
    Bytes pes = {0x00, 0x00, 0x01, 0xBD, 0x00, 28, 0x80, 0x80, 0x05, 0x21, 0, 0, 0, 0};
    // The stamps are 1000 and 46000, the FirstPTS and LastPTS expected below.
    PutTimestamp(&pes[9], 1000 + n * 45000);
    // These payload bytes decide the kind when no descriptor does, which gives subtitles in the
    // last case below.
    const Bytes data = {0x20, 0x00, 0x0F, 0x10, 0x00, 0x01, 0x00, 0x02, 0x0A, 0x00};
    pes.insert(pes.end(), data.begin(), data.end());
    // Padding with 0xFF to 6 + 28 bytes makes the data match PES_packet_length.
    pes.resize(6 + 28, 0xFF);
    PacketHeader h{0x31};
    h.unit_start = true;
    h.cc = n;
    add(MakePacket(h, pes));
  }
  return out;
}

TEST(TSReaderTest, PrivateStreamKindFromPMTDescriptors) {
  const struct {
    Bytes esInfo;
    uint8_t kind;
    const char* language;
  } cases[] = {
      {{0x59, 0x08, 'd', 'e', 'u', 0x10, 0, 1, 0, 1}, kKindSubtitles, "deu"},
      {{0x56, 0x05, 'i', 't', 'a', 0x09, 0x00}, kKindTeletext, "ita"},
      {{0x46, 0x05, 'f', 'r', 'a', 0x09, 0x00}, kKindTeletext, "fra"},
      {{0x0A, 0x04, 'e', 'n', 'g', 0, 0x6A, 0x01, 0x00}, kKindAC3Audio, "eng"},
      {{0x7A, 0x01, 0x00}, kKindAC3Audio, ""},  // E-AC-3
      // No telling descriptor: the payload decides.
      {{}, kKindSubtitles, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const TTSReader reader = ReaderOver(SubtitleStream(c.esInfo), 188);
    ASSERT_EQ(reader.ServiceCount(), 1u);
    const TService& s = reader.Services()[0];
    // No SDT is sent, so the name is built from the service ID.
    EXPECT_EQ(s.Name, "Service 1");
    EXPECT_EQ(s.PMTPID, 0x20);
    EXPECT_EQ(s.PCRPID, 0x31);
    ASSERT_EQ(s.Elements.size(), 1u);
    EXPECT_EQ(s.Elements[0].PID, 0x31);
    EXPECT_EQ(s.Elements[0].Kind, c.kind);
    // The language is read with strnlen capped at 3, so an unset language gives an empty string
    // and a full one needs no terminator.
    EXPECT_EQ(std::string(s.Elements[0].Language.data(), strnlen(s.Elements[0].Language.data(), 3)), c.language);
    EXPECT_EQ(s.Elements[0].FirstPTS, 1000);
    EXPECT_EQ(s.Elements[0].LastPTS, 46000);
  }
}

// With 192-byte packets the 4 bytes behind a packet are the next packet's
// prefix: a PES header that does not fit the 188 bytes is not read from there.
TEST(TSReaderTest, TailHeaderMustFitThePacket) {
  Bytes data = SubtitleStream({0x59, 0x08, 'd', 'e', 'u', 0x10, 0, 1, 0, 1});
  // A third PES with PTS 900000, which must never be taken as the last stamp.
  Bytes pes = {0x00, 0x00, 0x01, 0xBD, 0x00, 28, 0x80, 0x80, 0x05, 0x21, 0, 0, 0, 0};
  PutTimestamp(&pes[9], 900000);
  PacketHeader h{0x31};
  h.unit_start = true;
  h.cc = 2;
  h.adaptation_field_length = 171;  // header at 176, its last two bytes cut off
  // The packet holds 188 − 176 = 12 of the header's 14 bytes.
  const Packet cut = MakePacket(h, pes);
  data.insert(data.end(), cut.begin(), cut.end());
  // A null packet follows the cut one, so that in the 192-byte stream a prefix sits right behind
  // the cut packet.
  const Packet null = MakePacket({0x1FFF}, {});
  data.insert(data.end(), null.begin(), null.end());
  Bytes prefixed = WithPrefixes(data);
  // Prefix bytes that would complete a valid PTS.
  prefixed[prefixed.size() - 192] = 0x01;
  prefixed[prefixed.size() - 191] = 0x01;
  for (const size_t packetSize : {size_t{188}, size_t{192}}) {
    SCOPED_TRACE(packetSize);
    // In both sizes LastPTS stays 46000, so the cut header is neither read past its packet nor
    // completed from the prefix.
    const TTSReader reader = ReaderOver(packetSize == 188 ? data : prefixed, packetSize);
    ASSERT_EQ(reader.ServiceCount(), 1u);
    EXPECT_EQ(reader.Services()[0].Elements[0].LastPTS, 46000);
  }
}

TEST(TSReaderTest, DurationRules) {
  auto element = [](uint8_t kind, int64_t first, int64_t last) {
    TElement e;
    e.Kind = kind;
    e.FirstPTS = first;
    e.LastPTS = last;
    return e;
  };
  const struct {
    std::vector<TElement> elements;
    double duration;
  } cases[] = {
      {{element(kKindH264Video, 0, 900000)}, 10},
      {{element(kKindH264Video, kPTSWrap - 90000, 90000)}, 2},  // wrapped
      {{element(kKindH264Video, 0, 900000), element(kKindMPEGAudio, 0, 450000),
        element(kKindAC3Audio, 0, 90000)},
       5},  // the first audio stream ends the search
      {{element(kKindH264Video, 0, 900000), element(kKindSubtitles, 100, 100)}, 10},  // single stamp
      {{element(kKindH264Video, kPTSUnset, 900000)}, 0},
  };
  for (const auto& c : cases) {
    TService s;
    s.Elements = c.elements;
    // With 1000000 bytes, 0 to 900000 is 10 s and 100000 bytes/s, and the wrapped span of 180000
    // ticks is 2 s. With audio present, the MPEG audio's 450000 ticks give 5 s; a single subtitle
    // stamp adds nothing, and an unset first stamp gives 0.
    ComputeDurationAndByteRate(s, 1000000);
    EXPECT_DOUBLE_EQ(s.Duration, c.duration);
    // A zero duration gives a zero byte rate.
    EXPECT_DOUBLE_EQ(s.ByteRate, c.duration > 0 ? 1000000 / c.duration : 0);
  }
}

}  // namespace

namespace {

// A video stream that does not state its rate gets it from the spacing of
// its time stamps, which come in decoding order and with gaps.
TEST(TSReaderTest, FrameRateFromTheTimeStamps) {
  // Builds n stamps from start, stepping through steps in turn, leaves out the indices in lost,
  // and wraps each stamp at 2^33.
  auto run = [](int64_t start, std::vector<double> steps, size_t n, std::vector<size_t> lost = {}) {
    std::vector<int64_t> pts;
    double t = static_cast<double>(start);
    for (size_t i = 0; i < n; ++i, t += steps[i % steps.size()])
      if (std::find(lost.begin(), lost.end(), i) == lost.end()) pts.push_back(std::llround(t) % 8589934592);  // 33 bits
    // Decoding order: each P picture before the two B pictures it follows.
    for (size_t i = 1; i + 2 < pts.size(); i += 3) std::rotate(pts.begin() + i, pts.begin() + i + 2, pts.begin() + i + 3);
    return FrameRateFromPTS(pts);
  };
  const struct {
    const char* what;
    uint32_t rate;
    uint32_t expected;
  } cases[] = {
      {"50p", run(1000, {1800}, 100), 50000},
      {"25p with lost pictures", run(5000, {3600}, 60, {7, 8, 30}), 25000},
      {"29.97", run(0, {3003}, 90), 29970},
      {"23.976 alternating ticks", run(0, {3753.75}, 96), 23976},
      {"59.94 across the wrap", run(8589930000, {1501.5}, 120), 59940},
      {"one picture", run(0, {1800}, 1), 0},
      {"nothing", FrameRateFromPTS({}), 0},
      {"no steady step", FrameRateFromPTS({0, 100000, 300000}), 0},
  };
  // Rates are in thousandths of a frame per second: 90000 / 1800 gives 50000 and 90000 / 3003
  // gives 29970. With 3753.75, llround makes the steps a mix of 3753 and 3754. The 59.94 case
  // starts 4592 ticks below 2^33, so stamps wrap from the fifth picture on.
  for (const auto& c : cases) EXPECT_EQ(c.rate, c.expected) << c.what;
}

}  // namespace
