// Cutting raw bytes into packets: the same packets come out however the
// input is split, garbage is skipped, damaged packets are dropped whole.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ts/PacketRealigner.h"

namespace {

using vantoro::ts::TPacketRealigner;
using Bytes = std::vector<uint8_t>;

// n packets on PID 0x100 + i % 5 with a counter in the payload.
Bytes MakeStream(size_t n, size_t stride = 188) {
  Bytes out;
  for (size_t i = 0; i < n; ++i) {
    Bytes p(stride, 0);
    uint8_t* q = p.data() + (stride - 188);
    q[0] = 0x47;
    q[1] = 0x01;
    q[2] = static_cast<uint8_t>(i % 5);
    q[3] = static_cast<uint8_t>(0x10 | (i & 0x0F));
    q[4] = static_cast<uint8_t>(i >> 8);
    q[5] = static_cast<uint8_t>(i);
    for (size_t k = 6; k < 188; ++k) q[k] = static_cast<uint8_t>((k * 7 + i) & 0x3F);
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// Feeds the input in blocks of the given sizes (cycled) and answers the
// packets seen, as (PID, counter) pairs.
std::vector<std::pair<int, int>> Feed(const Bytes& input, const std::vector<size_t>& sizes, size_t stride = 188,
                                      bool flush = false) {
  TPacketRealigner r(stride);
  std::vector<std::pair<int, int>> seen;
  auto onPacket = [&](const uint8_t* p) { seen.emplace_back((p[1] & 0x1F) << 8 | p[2], p[4] << 8 | p[5]); };
  size_t pos = 0;
  for (size_t k = 0; pos < input.size(); ++k) {
    size_t n = std::min(sizes[k % sizes.size()], input.size() - pos);
    const uint8_t* data = input.data() + pos;
    pos += n;
    while (n > 0) {
      const size_t taken = r.Append(data, n);
      data += taken;
      n -= taken;
      r.Scan(onPacket);
    }
  }
  if (flush) r.Flush(onPacket);
  return seen;
}

TEST(PacketRealignerTest, SamePacketsForEverySplit) {
  Bytes input(1000, 0x00);  // garbage first, starting with a lone sync byte
  for (size_t i = 0; i < 500; i += 7) input[i] = 0x47;
  const Bytes stream = MakeStream(600);
  input.insert(input.end(), stream.begin(), stream.end());
  const auto whole = Feed(input, {input.size()});
  ASSERT_EQ(whole.size(), 600u);
  for (size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(whole[i].second, static_cast<int>(i));

  std::mt19937 rng(7);
  std::vector<size_t> randomSizes;
  for (int i = 0; i < 200; ++i) randomSizes.push_back(1 + rng() % 3000);
  const std::vector<std::vector<size_t>> splits = {{1}, {187}, {188}, {189}, {48128}, {100000}, randomSizes};
  for (const auto& sizes : splits) EXPECT_EQ(Feed(input, sizes), whole) << "first block size " << sizes[0];
}

TEST(PacketRealignerTest, RecoversAfterGarbageAndDropsDamagedPackets) {
  Bytes input = MakeStream(10);
  Bytes junk(1 << 20);
  std::mt19937 rng(1);
  for (auto& b : junk) b = static_cast<uint8_t>(rng() % 0x47);  // never a sync byte
  input.insert(input.end(), junk.begin(), junk.end());
  Bytes tail = MakeStream(10);
  tail[188 * 3 + 1] |= 0x80;  // transport_error_indicator on the fourth
  input.insert(input.end(), tail.begin(), tail.end());

  TPacketRealigner r;
  size_t packets = 0;
  for (size_t pos = 0; pos < input.size();) {
    pos += r.Append(input.data() + pos, input.size() - pos);
    r.Scan([&](const uint8_t*) { ++packets; });
  }
  EXPECT_EQ(packets, 19u);
  EXPECT_EQ(r.ErrorPackets(), 1u);
  EXPECT_EQ(r.SkippedBytes(), junk.size());
}

TEST(PacketRealignerTest, PrefixedPacketsAndTheLastOne) {
  const Bytes m2ts = MakeStream(50, 192);
  Bytes mid(m2ts.begin() + 77, m2ts.end());  // starts inside a packet
  const auto seen = Feed(mid, {1000}, 192, true);
  ASSERT_EQ(seen.size(), 49u);
  EXPECT_EQ(seen.front().second, 1);
  EXPECT_EQ(seen.back().second, 49);
  EXPECT_EQ(Feed(mid, {1}, 192, true), seen);
}

// A realigner that is not told the packet size finds it, for 188- and
// 192-byte packets alike and again after a stream of the other size.
TEST(PacketRealignerTest, AutomaticStrideFindsEitherPacketSize) {
  const Bytes plain = MakeStream(40);
  const Bytes m2ts = MakeStream(40, 192);
  for (const Bytes* input : {&plain, &m2ts}) {
    const auto seen = Feed(*input, {333}, TPacketRealigner::kAutoStride, true);
    ASSERT_EQ(seen.size(), 40u);
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].second, static_cast<int>(i));
  }
  Bytes both = plain;
  both.insert(both.end(), 5, 0x00);  // the splice is not on a packet boundary
  both.insert(both.end(), m2ts.begin(), m2ts.end());
  EXPECT_EQ(Feed(both, {1000}, TPacketRealigner::kAutoStride, true).size(), 80u);
}

}  // namespace
