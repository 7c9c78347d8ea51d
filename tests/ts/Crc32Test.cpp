#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

#include "PsiTestSupport.h"
#include "ts/BigEndian.h"
#include "ts/Crc32.h"

namespace {

using namespace vantoro::ts;
using test::ReferenceCRC32;

std::vector<uint8_t> BytesOf(std::string_view s) { return {s.begin(), s.end()}; }

// The PAT of test-018.ts (Italian multiplex, transport_stream_id 6000), as
// broadcast: its last four bytes are its CRC_32.
const std::vector<uint8_t> kCapturedPAT = {
    0x00, 0xB0, 0x59, 0x17, 0x70, 0xC5, 0x00, 0x00, 0x00, 0x01, 0xE1, 0x00, 0x00, 0x02, 0xE1, 0x01,
    0x00, 0x03, 0xE1, 0x02, 0x00, 0x04, 0xE1, 0x03, 0x00, 0x06, 0xE1, 0x06, 0x00, 0x07, 0xE1, 0x07,
    0x00, 0x08, 0xE1, 0x08, 0x00, 0x09, 0xE1, 0x09, 0x00, 0x0A, 0xE1, 0x0A, 0x00, 0x0C, 0xE1, 0x0B,
    0x00, 0x0D, 0xE1, 0x0E, 0x00, 0x47, 0xE1, 0x0F, 0x00, 0x48, 0xE1, 0x10, 0x00, 0x65, 0xE1, 0x19,
    0x00, 0x66, 0xE1, 0x1A, 0x00, 0x67, 0xE1, 0x1B, 0x00, 0x68, 0xE1, 0x1C, 0x00, 0x69, 0xE1, 0x1D,
    0x03, 0x25, 0xE1, 0x0D, 0x03, 0x83, 0xE1, 0x0C, 0xB5, 0x94, 0xC8, 0xE0};

TEST(Crc32Test, KnownValues) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t crc;
  };
  const Case cases[] = {
      // The catalogue check value of CRC-32/MPEG-2.
      {"check string", BytesOf("123456789"), 0x0376E6E7},
      {"nothing", {}, 0xFFFFFFFF},
      {"one zero byte", {0x00}, 0x4E08BFB4},
      {"captured PAT without its CRC", std::vector<uint8_t>(kCapturedPAT.begin(), kCapturedPAT.end() - 4),
       0xB594C8E0},
      // Running the CRC over a section including its CRC_32 leaves zero.
      {"captured PAT with its CRC", kCapturedPAT, 0x00000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CRC32(c.bytes.data(), c.bytes.size()), c.crc);
    EXPECT_EQ(CRC32Bytewise(c.bytes.data(), c.bytes.size()), c.crc);
    EXPECT_EQ(ReferenceCRC32(c.bytes), c.crc);
  }
}

TEST(Crc32Test, SlicedAndBytewiseAgreeWithTheBitwiseReferenceAtEveryLengthAndAlignment) {
  std::mt19937 rng(2022);
  std::vector<uint8_t> data(4200);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  for (size_t start = 0; start < 8; ++start) {
    for (size_t length :
         {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 63, 64, 65, 183, 184, 188, 1020, 1021, 1024, 4093, 4096}) {
      SCOPED_TRACE(testing::Message() << "start " << start << " length " << length);
      const std::span<const uint8_t> s(data.data() + start, length);
      const uint32_t expected = ReferenceCRC32(s);
      EXPECT_EQ(CRC32(s), expected);
      EXPECT_EQ(CRC32Bytewise(s.data(), s.size()), expected);
    }
  }
}

TEST(Crc32Test, SectionCRCOk) {
  EXPECT_TRUE(SectionCRCOk(kCapturedPAT));

  for (size_t i = 0; i < kCapturedPAT.size() * 8; ++i) {
    auto damaged = kCapturedPAT;
    damaged[i / 8] ^= static_cast<uint8_t>(0x80 >> (i % 8));
    EXPECT_FALSE(SectionCRCOk(damaged)) << "bit " << i;
  }

  // The CRC of nothing is 0xFFFFFFFF, so four 0xFF bytes would "match": a
  // section of four bytes or fewer never passes.
  const std::vector<uint8_t> crcOfNothing = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_FALSE(SectionCRCOk(crcOfNothing));
  EXPECT_FALSE(SectionCRCOk(std::span<const uint8_t>{}));
  EXPECT_FALSE(SectionCRCOk(nullptr, 12));
  // Five bytes with a correct CRC over the first one do pass.
  std::vector<uint8_t> five = {0x00};
  test::AppendCRC(five);
  EXPECT_TRUE(SectionCRCOk(five));
}

TEST(BigEndianTest, ReadsAndBitFields) {
  const uint8_t bytes[] = {0xE1, 0x01, 0xB5, 0x80};
  EXPECT_EQ(ReadU16BE(bytes), 0xE101);
  EXPECT_EQ(ReadU32BE(bytes), 0xE101B580u);

  struct Case {
    unsigned k, n;
    uint8_t expected;
  };
  // 0xB5 = 1011 0101
  const Case byteCases[] = {
      {0, 8, 0xB5}, {0, 1, 1}, {1, 1, 0}, {2, 4, 0xD}, {7, 1, 1},
      {5, 3, 5},    {6, 4, 4}, {0, 0, 0}, {8, 1, 0}};  // {6, 4}: 01 then two bits past the end
  for (const auto& c : byteCases)
    EXPECT_EQ(ByteBits(0xB5, c.k, c.n), c.expected) << "k " << c.k << " n " << c.n;

  // A PMT's PID field: 3 reserved bits, then 13 bits.
  EXPECT_EQ(WordBits(0xE101, 3, 13), 0x0101);
  EXPECT_EQ(WordBits(0xE101, 0, 3), 0x7);
  EXPECT_EQ(WordBits(0xF00A, 4, 12), 0x00A);
  EXPECT_EQ(WordBits(0xF00A, 0, 16), 0xF00A);
  EXPECT_EQ(WordBits(0xF00A, 16, 1), 0);
}

}  // namespace
