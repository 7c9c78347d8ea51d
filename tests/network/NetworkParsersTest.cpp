// The parsers and builders of the network tuners: SAT>IP queries, RTP
// headers, RTCP reports, RTSP answers, and RTP reordering.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/RTCPReport.h"
#include "network/RTPPacket.h"
#include "network/RTPReorder.h"
#include "network/RTSPResponse.h"
#include "network/SatIPQuery.h"
#include "network/TCPPushFramer.h"

namespace {

using namespace vantoro::network;
using vantoro::channels::TTuningRecord;
using Bytes = std::vector<uint8_t>;

// Sets only the tuner type and frequency; every other field keeps the TTuningRecord default.
TTuningRecord Tuning(uint8_t type, uint32_t frequency) {
  TTuningRecord t;
  t.TunerType = type;
  t.Frequency = frequency;
  return t;
}

TEST(SatIPQueryTest, EveryDeliverySystem) {
  struct Case {
    const char* what;
    TTuningRecord tuning;
    const char* query;
  };
  TTuningRecord t2 = Tuning(2, 474000);
  // Type 2 gives terrestrial queries: the pilot/T2 bit selects dvbt2, Polarity 2 comes out as bw=8
  // and SubStreamID 2 as plp=1.
  t2.SatModulation = vantoro::channels::kModSecondGeneration | vantoro::channels::kModPilotOrT2;
  t2.Polarity = 2;
  t2.SubStreamID = 2;
  TTuningRecord t1 = Tuning(2, 474500);
  // Polarity 1 gives bw=7, and 474500 kHz is written as 474.5 MHz.
  t1.Polarity = 1;
  TTuningRecord s2 = Tuning(1, 11494);
  s2.Symbolrate = 22000;
  s2.Polarity = 0;
  s2.FEC = 3;
  // kModSecondGeneration with 2 in the low bits yields msys=dvbs2 and mtype=8psk, FEC 3 yields
  // fec=34, and DiseqC 4 yields src=2.
  s2.SatModulation = vantoro::channels::kModSecondGeneration | 2;
  s2.DiseqC = 4;
  TTuningRecord s1 = Tuning(1, 12188);
  s1.Symbolrate = 27500;
  // Polarity 1 is pol=v and FEC 2 is fec=23. With no second-generation bit, the modulation is
  // qpsk.
  s1.Polarity = 1;
  s1.FEC = 2;
  s1.SatModulation = 3 << 3;  // a roll-off on a first-generation tuning counts as 0.35
  TTuningRecord s2Pilots = s2;
  // The pilot bit turns plts on, and 2 in bits 3-4 gives ro=0.20. DiseqC 7 takes the source from
  // DiSEqCValue, so src=3.
  s2Pilots.SatModulation |= vantoro::channels::kModPilotOrT2 | (2 << 3);
  s2Pilots.DiseqC = 7;
  s2Pilots.DiSEqCValue = 3;
  TTuningRecord c = Tuning(0, 346000);
  c.Symbolrate = 6900;
  // On cable, Polarity 5 comes out as specinv=1 and 3 in bits 5 and up as 256qam. The frequency of
  // 346000 kHz is written as freq=346.
  c.Polarity = 5;
  c.SatModulation = 3 << 5;
  // With no modulation bits the query has no mtype at all, and the default polarity gives
  // specinv=0.
  TTuningRecord cNoQAM = Tuning(0, 113250);
  cNoQAM.Symbolrate = 6875;
  const Case cases[] = {
      {"DVB-T2 with PLP", t2, "freq=474&msys=dvbt2&bw=8&plp=1"},
      {"DVB-T at half a MHz", t1, "freq=474.5&msys=dvbt&bw=7"},
      {"DVB-S2", s2, "src=2&freq=11494&msys=dvbs2&plts=off&fec=34&pol=h&ro=0.35&sr=22000&mtype=8psk"},
      {"DVB-S", s1, "src=1&freq=12188&msys=dvbs&plts=off&fec=23&pol=v&ro=0.35&sr=27500&mtype=qpsk"},
      {"DVB-S2 pilots, source from the DiSEqC value", s2Pilots,
       "src=3&freq=11494&msys=dvbs2&plts=on&fec=34&pol=h&ro=0.20&sr=22000&mtype=8psk"},
      {"DVB-C 256-QAM inverted", c, "freq=346&msys=dvbc&sr=6900&specinv=1&mtype=256qam"},
      {"DVB-C without QAM", cNoQAM, "freq=113.25&msys=dvbc&sr=6875&specinv=0"},
  };
  for (const Case& k : cases) EXPECT_EQ(TuningQuery(k.tuning), k.query) << k.what;
}

TEST(SatIPQueryTest, ServerKindExtensions) {
  TTuningRecord t = Tuning(2, 474000);
  t.PMTPID = 100;
  t.Flags = vantoro::channels::kFlagEncrypted;
  TQueryContext cam;
  cam.serverKind = kServerWithCAM;
  cam.camAssignment = 2;
  cam.isdbTuner = true;
  // A CAM server with an ISDB tuner rewrites msys to isdbt. For an encrypted tuning it also adds
  // CI and PMT fields, taken from camAssignment and PMTPID.
  EXPECT_EQ(WithServerExtensions("freq=474&msys=dvbt", t, cam), "freq=474&msys=isdbt&x_ci=1&x_pmt=100");
  cam.hasSession = true;
  cam.scannerOwner = true;
  // Once a session exists and this client owns the scanner, the CI fields are left out, but the
  // isdbt rewrite stays.
  EXPECT_EQ(WithServerExtensions("freq=474&msys=dvbt", t, cam), "freq=474&msys=isdbt");
  TQueryContext rs;
  rs.serverKind = kServerRecordingService;
  const std::string q = WithServerExtensions("x", t, rs);
  // The recording service gets a tnr field that starts with the tuner type and the frequency in
  // kHz. The 19 commas counted next make 20 values, since "x" has none.
  EXPECT_EQ(q.rfind("x&tnr=2,474000,", 0), 0u) << q;
  EXPECT_EQ(std::count(q.begin(), q.end(), ','), 19);
}

TEST(SatIPQueryTest, PIDUpdatesSendOnlyTheDifference) {
  std::vector<uint16_t> sent = {0};
  // PIDUpdateQuery rewrites sent to the new set, so each call is measured against the one before.
  // Here 100 and 101 are new beside 0, an unchanged set later gives an empty query, and dropping
  // all but 0 lists only deletions.
  EXPECT_EQ(PIDUpdateQuery(sent, {0, 100, 101}), "addpids=100,101");
  EXPECT_EQ(PIDUpdateQuery(sent, {0, 100, 102}), "addpids=102&delpids=101");
  EXPECT_EQ(PIDUpdateQuery(sent, {0, 100, 102}), "");
  EXPECT_EQ(PIDUpdateQuery(sent, {0}), "delpids=100,102");
}

// Builds a 12-byte RTP header: the given first byte (0x80 is version 2 with no flags), payload
// type 33, the sequence in network order, a zero timestamp and SSRC 1,2,3,4. Any extra header
// bytes follow, then packets that each start with 0x47 and are filled with their index.
Bytes RTP(uint16_t sequence, size_t packets, uint8_t first = 0x80, Bytes extra = {}) {
  Bytes d = {first, 33, static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence), 0, 0, 0, 0, 1, 2, 3, 4};
  d.insert(d.end(), extra.begin(), extra.end());
  for (size_t i = 0; i < packets; ++i) {
    Bytes p(188, static_cast<uint8_t>(i));
    p[0] = 0x47;
    d.insert(d.end(), p.begin(), p.end());
  }
  return d;
}

TEST(RTPPacketTest, Headers) {
  struct Case {
    const char* what;
    Bytes datagram;
    TDatagramKind kind;
    size_t offset;
    size_t size;
  };
  Bytes raw(1316, 0);
  // A datagram that starts with the sync byte is taken as bare transport stream, with the payload
  // at offset 0.
  raw[0] = 0x47;
  Bytes padded = RTP(5, 7, 0xA0);
  // 0xA0 sets the padding bit, and the last byte, 4, says how many bytes to drop. The payload
  // therefore stays 7 × 188 = 1316.
  padded.insert(padded.end(), {0, 0, 0, 4});
  Bytes paddingTooLong = RTP(5, 1, 0xA0);
  // A padding count of 250 is more than the 188-byte payload holds.
  paddingTooLong.back() = 250;
  // 0x90 sets the extension bit. A 4-byte extension header with length 2 words, plus 8 data bytes,
  // puts the payload at 12 + 4 + 8 = 24.
  Bytes extension = RTP(5, 7, 0x90, {0xBE, 0xDE, 0, 2, 1, 2, 3, 4, 5, 6, 7, 8});
  // An extension length of 0xFFFF words runs past the end of the datagram.
  Bytes extensionTooLong = RTP(5, 1, 0x90, {0xBE, 0xDE, 0xFF, 0xFF});
  // 0x82 announces two CSRC entries of 4 bytes each, so the payload starts at 20.
  Bytes csrc = RTP(5, 7, 0x82, {9, 9, 9, 9, 8, 8, 8, 8});
  const Case cases[] = {
      {"plain RTP of 1328 bytes", RTP(5, 7), TDatagramKind::RTP, 12, 1316},
      {"bare TS", raw, TDatagramKind::RawTS, 0, 1316},
      {"padding", padded, TDatagramKind::RTP, 12, 1316},
      {"padding longer than the packet", paddingTooLong, TDatagramKind::Invalid, 0, 0},
      {"header extension", extension, TDatagramKind::RTP, 24, 1316},
      {"extension longer than the packet", extensionTooLong, TDatagramKind::Invalid, 0, 0},
      {"CSRC list", csrc, TDatagramKind::RTP, 20, 1316},
      {"version 1", RTP(5, 7, 0x40), TDatagramKind::Invalid, 0, 0},
      {"header only", RTP(5, 0), TDatagramKind::Invalid, 0, 0},
      {"shorter than a header", Bytes{0x80, 33, 0}, TDatagramKind::Invalid, 0, 0},
      {"empty", Bytes{}, TDatagramKind::Invalid, 0, 0},
  };
  for (const Case& c : cases) {
    const TRTPDatagram d = ParseDatagram(c.datagram);
    EXPECT_EQ(d.kind, c.kind) << c.what;
    EXPECT_EQ(d.payloadOffset, c.offset) << c.what;
    EXPECT_EQ(d.payloadSize, c.size) << c.what;
  }
  // The sequence is read from bytes 2 and 3 in network order.
  EXPECT_EQ(ParseDatagram(RTP(0xBEEF, 1)).sequence, 0xBEEF);
}

struct Collected : TRTPReorderBuffer::ISink {
  // Records each delivered packet's first byte, which the test sets to the low byte of its
  // sequence, or -1 for an empty packet.
  void Deliver(std::span<const uint8_t> p) override { order.push_back(p.empty() ? -1 : p[0]); }
  std::vector<int> order;
};

TEST(RTPReorderTest, SequencesInAndOutOfOrder) {
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    std::vector<uint16_t> arrivals;
    std::vector<int> delivered;  // low byte of the sequence
    uint64_t lost, reordered, dropped, resyncs;
  };
  // Across the wrap, 0 arrives before 65535, yet the order comes out right and counts as one
  // reordering. A jump to 40000 counts as a resync, not as lost packets.
  const Case cases[] = {
      {"in order", {10, 11, 12}, {10, 11, 12}, 0, 0, 0, 0},
      {"one swapped pair", {10, 12, 11}, {10, 11, 12}, 0, 1, 0, 0},
      {"a duplicate", {10, 11, 11, 12}, {10, 11, 12}, 0, 0, 1, 0},
      {"across the wrap", {65534, 0, 65535, 1}, {254, 255, 0, 1}, 0, 1, 0, 0},
      {"a late packet after its gap was given up", {10, 12, 11}, {10, 12}, 1, 0, 1, 0},
      {"a new start far away", {10, 11, 40000, 40001}, {10, 11, 40000 & 0xFF, 40001 & 0xFF}, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    TRTPReorderBuffer buffer{milliseconds(100)};
    Collected sink;
    vantoro::core::MonotonicClock::time_point now{};
    // Only the give-up case moves the clock. After its second arrival 100 ms pass, and Expire
    // releases 12 and counts 11 lost, so the late 11 is dropped.
    const bool giveUp = std::string(c.what).find("given up") != std::string::npos;
    for (size_t i = 0; i < c.arrivals.size(); ++i) {
      const uint8_t mark = static_cast<uint8_t>(c.arrivals[i]);
      buffer.Push(c.arrivals[i], std::span<const uint8_t>(&mark, 1), now, sink);
      if (giveUp && i == 1) {
        now += milliseconds(100);
        buffer.Expire(now, sink);
      }
    }
    EXPECT_EQ(sink.order, c.delivered) << c.what;
    EXPECT_EQ(buffer.Counters().lost, c.lost) << c.what;
    EXPECT_EQ(buffer.Counters().reordered, c.reordered) << c.what;
    EXPECT_EQ(buffer.Counters().dropped, c.dropped) << c.what;
    EXPECT_EQ(buffer.Counters().resyncs, c.resyncs) << c.what;
  }
}

TEST(RTPReorderTest, AHeldPacketWaitsNoLongerThanTheTimeout) {
  TRTPReorderBuffer buffer{std::chrono::milliseconds(100)};
  Collected sink;
  vantoro::core::MonotonicClock::time_point now{};
  const uint8_t a = 1, b = 3;
  buffer.Push(1, {&a, 1}, now, sink);
  buffer.Push(3, {&b, 1}, now, sink);
  // At 99 ms, packet 3 is still held for the missing 2. At exactly the 100 ms timeout it is
  // delivered and 2 is counted lost.
  buffer.Expire(now + std::chrono::milliseconds(99), sink);
  EXPECT_EQ(sink.order, (std::vector<int>{1}));
  buffer.Expire(now + std::chrono::milliseconds(100), sink);
  EXPECT_EQ(sink.order, (std::vector<int>{1, 3}));
  EXPECT_EQ(buffer.Counters().lost, 1u);
}

// Builds an optional 8-byte receiver report (type 201, length 1), then an APP packet (type 204).
// The APP packet holds SSRC 1, name SES1, two zero bytes, the 16-bit text length, and the text
// padded to a multiple of 4.
Bytes RTCP(const std::string& text, bool withReceiverReport = true) {
  Bytes d;
  if (withReceiverReport) d = {0x80, 201, 0, 1, 1, 2, 3, 4};
  Bytes app = {0, 0, 0, 1, 'S', 'E', 'S', '1', 0, 0, static_cast<uint8_t>(text.size() >> 8),
               static_cast<uint8_t>(text.size())};
  app.insert(app.end(), text.begin(), text.end());
  while (app.size() % 4) app.push_back(0);
  // The RTCP length is the count of 32-bit words minus one. The header is not in app, so
  // app.size() / 4 is exactly that value: the 85-byte text below makes app 97 bytes, padded to
  // 100, so the length is 25.
  d.insert(d.end(), {0x80, 204, static_cast<uint8_t>(app.size() / 4 >> 8), static_cast<uint8_t>(app.size() / 4)});
  d.insert(d.end(), app.begin(), app.end());
  return d;
}

TEST(RTCPReportTest, TunerFieldsFromTheAppPacket) {
  // After the tuner number, the tuner field carries the level 204, the lock 1 and the quality 15.
  const std::string text = "ver=1.0;src=1;tuner=1,204,1,15,11494.00,h,dvbs2,8psk,off,0.35,22000,34;pids=0,17;CI=1";
  const auto found = FindSatIPAppText(RTCP(text));
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, text);
  const auto report = ParseTunerReport(*found);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->level, 204);
  EXPECT_TRUE(report->lock);
  EXPECT_EQ(report->quality, 15);
  EXPECT_TRUE(report->ci);

  EXPECT_FALSE(FindSatIPAppText(Bytes{0x80, 201, 0, 1, 1, 2, 3, 4})) << "a report without APP packet";
  Bytes cut = RTCP(text);
  // Cutting off 20 bytes leaves the APP packet claiming more than the datagram holds.
  cut.resize(cut.size() - 20);
  EXPECT_FALSE(FindSatIPAppText(cut)) << "an APP packet longer than the datagram";
  // A text without a tuner field, or with a level that is not a number, gives no report. Three
  // values are enough for one.
  EXPECT_FALSE(ParseTunerReport("ver=1.0;src=1;pids=0"));
  EXPECT_FALSE(ParseTunerReport("ver=1.0;tuner=1,x,1"));
  const auto unlocked = ParseTunerReport("tuner=1,0,0");
  ASSERT_TRUE(unlocked);
  EXPECT_FALSE(unlocked->lock);
}

TEST(RTSPResponseTest, HeadFields) {
  // A leading blank line, a lowercase header name, and a Transport value continued on a line that
  // starts with a space are all accepted. The session value stops at ;timeout=.
  const auto r = ParseRTSPResponseHead(
      "\r\nRTSP/1.0 200 OK\r\nCSeq: 3\r\nsession: 12AB34;timeout=30\r\nTransport: RTP/AVP;unicast;\r\n "
      "client_port=52000-52001\r\ncom.ses.streamID: 7\r\nServer: Vantoro Recording Service\r\nContent-Length: 12");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, 200);
  EXPECT_EQ(r->reason, "OK");
  EXPECT_EQ(r->cseq, 3);
  EXPECT_EQ(r->session, "12AB34");
  EXPECT_EQ(r->timeout, 30);
  EXPECT_EQ(TransportParameter(r->transport, "client_port"), "52000-52001");
  EXPECT_EQ(r->streamID, "7");
  EXPECT_EQ(r->server, "Vantoro Recording Service");
  EXPECT_EQ(r->contentLength, 12u);

  const auto noTimeout = ParseRTSPResponseHead("RTSP/1.0 454 Session Not Found\r\nSession: 99");
  ASSERT_TRUE(noTimeout);
  EXPECT_EQ(noTimeout->code, 454);
  EXPECT_EQ(noTimeout->session, "99");
  EXPECT_FALSE(noTimeout->timeout);

  // Rejected: an HTTP status line, text that is not RTSP, empty input, a status code that is not a
  // number, and a Content-Length that is negative or as large as 999999.
  for (const char* bad : {"HTTP/1.1 200 OK", "garbage", "", "RTSP/1.0 abc", "RTSP/1.0 200 OK\r\nContent-Length: 999999",
                          "RTSP/1.0 200 OK\r\nContent-Length: -1"})
    EXPECT_FALSE(ParseRTSPResponseHead(bad)) << bad;
}

}  // namespace

namespace {

// Collects what the framer cut: per piece its sequence (-1 for bare
// transport packets) and its packets' first bytes after the sync byte.
struct PushSink : TTCPPushFramer::ISink {
  // Each call must carry whole 188-byte packets, each one starting with 0x47.
  void Packets(std::optional<uint16_t> sequence, std::span<const uint8_t> packets) override {
    ASSERT_EQ(packets.size() % 188, 0u);
    pieces.push_back(sequence ? *sequence : -1);
    for (size_t at = 0; at < packets.size(); at += 188) {
      ASSERT_EQ(packets[at], 0x47);
      marks.push_back(packets[at + 1]);
    }
  }
  std::vector<int> pieces;
  std::vector<uint8_t> marks;
};

// The second byte counts up from firstMark so that PushSink can tell the packets apart; the rest
// is 0xFF.
Bytes TSPackets(uint8_t firstMark, size_t n) {
  Bytes out;
  for (size_t i = 0; i < n; ++i) {
    Bytes p(188, 0xFF);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>(firstMark + i);
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// Uses payload type 0x21 (33). With an extension, a header of profile 0xABCD and length 1 word is
// followed by its 4 bytes.
Bytes RTP(uint16_t sequence, const Bytes& payload, bool extension = false) {
  Bytes out = {static_cast<uint8_t>(extension ? 0x90 : 0x80), 0x21, static_cast<uint8_t>(sequence >> 8),
               static_cast<uint8_t>(sequence), 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78};
  if (extension) out.insert(out.end(), {0xAB, 0xCD, 0x00, 0x01, 0x80, 0x80, 0x80, 0x80});
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace

TEST(TCPPushFramerTest, PiecesOfAnySizeGiveThePacketsBack) {
  // RTP packets of seven, one with a header extension, bare packets, bytes
  // that are neither (with a lone sync byte), an RTP packet of three.
  Bytes stream = RTP(100, TSPackets(1, 7));
  for (const Bytes& part : {RTP(101, TSPackets(8, 7), true), TSPackets(15, 2), Bytes{0x00, 0x13, 0x47, 0x99},
                            RTP(102, TSPackets(17, 3)), RTP(103, TSPackets(20, 7))})
    stream.insert(stream.end(), part.begin(), part.end());
  // Pieces of 1 and 5 bytes, one packet, 1000 bytes, one 1328-byte RTP packet of seven, and the
  // whole stream must all give the same result.
  for (size_t piece : {size_t{1}, size_t{5}, size_t{188}, size_t{1000}, size_t{1328}, stream.size()}) {
    TTCPPushFramer framer;
    PushSink sink;
    for (size_t at = 0; at < stream.size(); at += piece)
      framer.Feed(std::span<const uint8_t>(stream).subspan(at, std::min(piece, stream.size() - at)), sink);
    EXPECT_EQ(sink.pieces, (std::vector<int>{100, 101, -1, 102, 103})) << "pieces of " << piece;
    // The bare packet followed by no packet is not taken for one.
    std::vector<uint8_t> expected;
    for (uint8_t mark = 1; mark <= 26; ++mark)
      if (mark != 16) expected.push_back(mark);
    EXPECT_EQ(sink.marks, expected) << "pieces of " << piece;
    // Skipped are the bare packet marked 16, which is followed by 0x00 instead of a sync byte, and
    // the 4 stray bytes. Bare packet 15 is kept because a packet begins right after it.
    EXPECT_EQ(framer.Skipped(), 188u + 4u);
    EXPECT_EQ(framer.Pending(), 0u);
  }
}

TEST(TCPPushFramerTest, WhatIsHeldBackStaysSmall) {
  TTCPPushFramer framer;
  PushSink sink;
  // A header that claims an extension of 1000 words, then garbage: skipped,
  // never waited for.
  Bytes stream = {0x90, 0x21, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0xE8};
  // The bogus extension length 0x03E8 is 1000 words, and each 0x80 filler byte could open an RTP
  // header. After every 100-byte feed the held-back bytes must stay within kMaxHeader plus seven
  // packets, and all 4000 bytes before the good packet end up skipped.
  stream.resize(4000, 0x80);
  const Bytes good = RTP(7, TSPackets(1, 7));
  stream.insert(stream.end(), good.begin(), good.end());
  for (size_t at = 0; at < stream.size(); at += 100) {
    framer.Feed(std::span<const uint8_t>(stream).subspan(at, std::min<size_t>(100, stream.size() - at)), sink);
    EXPECT_LE(framer.Pending(), TTCPPushFramer::kMaxHeader + 7 * 188);
  }
  EXPECT_EQ(sink.pieces, std::vector<int>{7});
  EXPECT_EQ(framer.Skipped(), 4000u);
}
