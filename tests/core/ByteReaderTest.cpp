/*
 * Tests ByteReader and ByteWriter, cursors over a fixed span of bytes. On the reader side it
 * covers fixed-width integers in both byte orders, bit fields read most significant bit first,
 * byte reads that resume at the next whole byte after a partial one, bounded sub-readers and
 * seeking. The rule checked throughout is that a read past the end returns zero, takes nothing
 * partial, moves the position to size(), and sets an overrun flag that stays set, which ok()
 * reports. The writer follows the same overrun rule and never touches memory outside its span,
 * which is checked with guard bytes around a window.
 */
#include "core/ByteReader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

using namespace vantoro::core;

// Each byte equals its index plus one, so the result shows the order: u32be gives 0x01020304,
// u32le gives 0x04030201.
const std::array<uint8_t, 8> kCounting = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

TEST(ByteReaderTest, FixedWidthFieldsInBothByteOrders) {
  struct Case {
    const char* name;
    std::function<uint64_t(ByteReader&)> read;
    uint64_t expected;
    size_t width;
  };
  // width is the number of bytes each read must consume, checked against position().
  const Case cases[] = {
      {"u8", [](ByteReader& r) { return r.u8(); }, 0x01, 1},
      {"u16be", [](ByteReader& r) { return r.u16be(); }, 0x0102, 2},
      {"u24be", [](ByteReader& r) { return r.u24be(); }, 0x010203, 3},
      {"u32be", [](ByteReader& r) { return r.u32be(); }, 0x01020304, 4},
      {"u64be", [](ByteReader& r) { return r.u64be(); }, 0x0102030405060708, 8},
      {"u16le", [](ByteReader& r) { return r.u16le(); }, 0x0201, 2},
      {"u32le", [](ByteReader& r) { return r.u32le(); }, 0x04030201, 4},
      {"u64le", [](ByteReader& r) { return r.u64le(); }, 0x0807060504030201, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteReader r(kCounting);
    EXPECT_EQ(c.read(r), c.expected);
    EXPECT_EQ(r.position(), c.width);
    EXPECT_TRUE(r.ok());
  }
}

// Bytes with the top bit set catch any sign extension while widening. i32le reads the first four
// bytes little-endian as 0xFCFDFEFF, which is -50462977 in two's complement.
TEST(ByteReaderTest, HighBitsSurviveWidening) {
  const uint8_t data[] = {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8};
  ByteReader be(data, sizeof data);
  EXPECT_EQ(be.u64be(), 0xFFFEFDFCFBFAF9F8u);
  ByteReader le(data, sizeof data);
  EXPECT_EQ(le.u64le(), 0xF8F9FAFBFCFDFEFFu);
  ByteReader i(data, sizeof data);
  EXPECT_EQ(i.i32le(), -50462977);  // 0xFCFDFEFF
}

TEST(ByteReaderTest, BitFieldsCrossByteBoundaries) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    std::vector<unsigned> widths;
    std::vector<uint64_t> expected;
  };
  // Fields are taken most significant bit first. For "3/13/4", 0xA3 is 1010 0011: the first 3 bits
  // give 5, the next 13 bits (0 0011 plus 0x45) give 0x345, and 0x60 gives the nibbles 6 and 0.
  const Case cases[] = {
      // The packet id of a transport stream header: 3 flag bits, then 13 bits.
      {"pid", {0x1F, 0xFF}, {3, 13}, {0, 0x1FFF}},
      {"3/13/4", {0xA3, 0x45, 0x60}, {3, 13, 4, 4}, {0x5, 0x0345, 0x6, 0x0}},
      {"single bits", {0xA5}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 0, 1, 0, 0, 1, 0, 1}},
      {"straddles three bytes", {0x0F, 0xFF, 0xF0}, {4, 16, 4}, {0, 0xFFFF, 0}},
      {"all 64 bits", {0x80, 0, 0, 0, 0, 0, 0, 0x01}, {64}, {0x8000000000000001}},
      {"64 bits unaligned", {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80}, {1, 64, 7},
       {0, 0xFFFFFFFFFFFFFFFF, 0}},
      {"zero width", {0xFF}, {0, 8, 0}, {0, 0xFF, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteReader r(c.data);
    // In every case the widths add up to exactly the data's bits (3+13+4+4 = 24 for three bytes),
    // so the reader must end both ok and at the end.
    for (size_t i = 0; i < c.widths.size(); ++i) EXPECT_EQ(r.bits(c.widths[i]), c.expected[i]) << i;
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.atEnd());
  }
}

TEST(ByteReaderTest, ByteReadAfterBitsStartsAtTheNextWholeByte) {
  struct Case {
    const char* name;
    std::function<uint64_t(ByteReader&)> read;
    uint64_t expected;
    size_t positionAfter;
  };
  const Case cases[] = {
      {"u8", [](ByteReader& r) { return r.u8(); }, 0x22, 2},
      {"u16be", [](ByteReader& r) { return r.u16be(); }, 0x2233, 3},
      {"u32le", [](ByteReader& r) { return r.u32le(); }, 0x55443322, 5},
      {"bytes", [](ByteReader& r) { return r.bytes(1).front(); }, 0x22, 2},
      {"sub", [](ByteReader& r) { return r.sub(2).u16be(); }, 0x2233, 3},
      {"skip", [](ByteReader& r) { r.skip(1); return r.u8(); }, 0x33, 3},
      {"align", [](ByteReader& r) { r.alignToByte(); return r.u8(); }, 0x22, 2},
  };
  const uint8_t data[] = {0x11, 0x22, 0x33, 0x44, 0x55};
  // bits(4) uses the high nibble of 0x11; every byte-level call then drops the rest of that byte
  // and starts at index 1, so skip(1) passes over 0x22 and u8 reads 0x33.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteReader r(data, sizeof data);
    EXPECT_EQ(r.bits(4), 0x1u);
    EXPECT_EQ(c.read(r), c.expected);
    EXPECT_EQ(r.position(), c.positionAfter);
    EXPECT_TRUE(r.ok());
  }
}

// u8 takes 0xAB, and bits(4) takes the high nibble of 0xC5, giving 0xC. Alignment then moves to
// index 2, where bit() reads the top bit of 0x80 and the 7 zero bits after it close the buffer.
TEST(ByteReaderTest, BitsAfterBytesAndAlignment) {
  const uint8_t data[] = {0xAB, 0xC5, 0x80};
  ByteReader r(data, sizeof data);
  EXPECT_EQ(r.u8(), 0xAB);
  EXPECT_EQ(r.bits(4), 0xCu);
  r.alignToByte();
  EXPECT_EQ(r.position(), 2u);
  r.alignToByte();  // already aligned: no move
  EXPECT_EQ(r.position(), 2u);
  EXPECT_TRUE(r.bit());
  // A field that ends exactly on the last bit leaves the reader at the end.
  EXPECT_EQ(r.bits(7), 0u);
  EXPECT_TRUE(r.atEnd());
  EXPECT_TRUE(r.ok());
}

TEST(ByteReaderTest, EveryReadPastTheEndGivesZeroAndStopsAtTheEnd) {
  struct Case {
    const char* name;
    std::function<uint64_t(ByteReader&)> read;
  };
  // Each lambda asks for more than the 4 bytes, for example skip(3) followed by a 2-byte u16be, or
  // 3 bits plus 30 bits, which is 33 bits against 32.
  const Case cases[] = {
      {"u8", [](ByteReader& r) { r.skip(4); return r.u8(); }},
      {"u16be", [](ByteReader& r) { r.skip(3); return r.u16be(); }},
      {"u24be", [](ByteReader& r) { r.skip(2); return r.u24be(); }},
      {"u32be", [](ByteReader& r) { r.skip(1); return r.u32be(); }},
      {"u64be", [](ByteReader& r) { return r.u64be(); }},
      {"u16le", [](ByteReader& r) { r.skip(3); return r.u16le(); }},
      {"u32le", [](ByteReader& r) { r.skip(1); return r.u32le(); }},
      {"i32le", [](ByteReader& r) { r.skip(2); return static_cast<uint64_t>(r.i32le()); }},
      {"u64le", [](ByteReader& r) { return r.u64le(); }},
      {"bits", [](ByteReader& r) { return r.bits(33); }},
      {"bits after a partial byte",
       [](ByteReader& r) {
         r.bits(3);
         return r.bits(30);
       }},
      {"bytes", [](ByteReader& r) { return r.bytes(5).size(); }},
      {"chars", [](ByteReader& r) { r.skip(1); return r.chars(4).size(); }},
      {"skip", [](ByteReader& r) { r.skip(5); return uint64_t{0}; }},
      {"seek", [](ByteReader& r) { r.seek(5); return r.remaining(); }},
  };
  const uint8_t data[] = {0xFF, 0xFF, 0xFF, 0xFF};
  // After any overrun the position is clamped to size(), so remaining() is 0, and a further u32be
  // still returns 0 without moving.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteReader r(data, sizeof data);
    EXPECT_EQ(c.read(r), 0u);
    EXPECT_TRUE(r.overrun());
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.position(), r.size());
    EXPECT_TRUE(r.atEnd());
    EXPECT_EQ(r.remaining(), 0u);
    // Later reads stay harmless.
    EXPECT_EQ(r.u32be(), 0u);
    EXPECT_EQ(r.position(), r.size());
  }
}

// With 4 bits left, bits(5) returns 0 rather than the 4 available bits, yet it still leaves the
// reader at its end.
TEST(ByteReaderTest, TooLongBitReadTakesNothingPartial) {
  const uint8_t data[] = {0xFF, 0xFF};
  ByteReader r(data, sizeof data);
  EXPECT_EQ(r.bits(12), 0xFFFu);
  // Four bits are left; a wider field is refused as a whole.
  EXPECT_EQ(r.bits(5), 0u);
  EXPECT_TRUE(r.overrun());
  EXPECT_TRUE(r.atEnd());
  EXPECT_EQ(r.bits(1), 0u);
}

// has() only asks whether n bytes remain; it neither moves nor sets overrun, even for SIZE_MAX.
TEST(ByteReaderTest, HasDoesNotMarkOverrun) {
  const uint8_t data[] = {1, 2, 3};
  ByteReader r(data, sizeof data);
  EXPECT_TRUE(r.has(3));
  EXPECT_FALSE(r.has(4));
  EXPECT_FALSE(r.has(SIZE_MAX));
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.position(), 0u);
}

// Position plus SIZE_MAX would wrap around, so the length must be compared against what remains;
// the position is clamped to 3.
TEST(ByteReaderTest, HugeLengthsDoNotWrapAround) {
  const uint8_t data[] = {1, 2, 3};
  ByteReader r(data, sizeof data);
  r.u8();
  EXPECT_TRUE(r.bytes(SIZE_MAX).empty());
  EXPECT_TRUE(r.overrun());
  EXPECT_EQ(r.position(), 3u);

  ByteReader s(data, sizeof data);
  s.u8();
  s.skip(SIZE_MAX);
  EXPECT_TRUE(s.overrun());
  EXPECT_EQ(s.position(), 3u);
}

// sub(3) moves the parent past the three bytes at once, and the child is limited to them, so 0xBB
// stays visible only to the parent.
TEST(ByteReaderTest, SubReaderCoversExactlyItsBytes) {
  const uint8_t data[] = {0xAA, 0x01, 0x02, 0x03, 0xBB};
  ByteReader parent(data, sizeof data);
  parent.u8();
  ByteReader child = parent.sub(3);
  EXPECT_EQ(parent.position(), 4u);
  EXPECT_EQ(child.size(), 3u);
  EXPECT_EQ(child.u24be(), 0x010203u);
  EXPECT_TRUE(child.ok());
  // The child cannot read into the parent's following byte.
  EXPECT_EQ(child.u8(), 0u);
  EXPECT_TRUE(child.overrun());
  EXPECT_TRUE(parent.ok());
  EXPECT_EQ(parent.u8(), 0xBB);
}

// Only 2 bytes are left, so the child gets those 2 and both readers are marked as overrun;
// storage[3] lies outside the parent's 3-byte window.
TEST(ByteReaderTest, SubLongerThanWhatIsLeftMarksBothReaders) {
  // The parent is a window on a larger buffer; the byte after its end must
  // never be visible through the child.
  const uint8_t storage[] = {0x10, 0x20, 0x30, 0xEE};
  ByteReader parent(storage, 3);
  parent.u8();
  ByteReader child = parent.sub(10);
  EXPECT_TRUE(parent.overrun());
  EXPECT_EQ(parent.position(), 3u);
  EXPECT_TRUE(child.overrun());
  EXPECT_EQ(child.size(), 2u);
  EXPECT_EQ(child.rest().size(), 2u);
  EXPECT_EQ(child.u8(), 0x20);
  EXPECT_EQ(child.u8(), 0x30);
  EXPECT_EQ(child.u8(), 0u);
  EXPECT_EQ(child.position(), 2u);
}

// seek(8) equals size() and is allowed; seek(9) overruns and clamps to 8; the flag survives later
// valid reads.
TEST(ByteReaderTest, SeekWithinAndPastTheEnd) {
  ByteReader r(kCounting);
  r.seek(8);
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(r.atEnd());
  r.seek(6);
  EXPECT_EQ(r.u16be(), 0x0708u);
  r.seek(9);
  EXPECT_TRUE(r.overrun());
  EXPECT_EQ(r.position(), 8u);
  // Seeking back is allowed, but the overrun stays recorded.
  r.seek(0);
  EXPECT_EQ(r.u8(), 0x01);
  EXPECT_TRUE(r.overrun());
}

TEST(ByteReaderTest, CharsAndRest) {
  const std::string_view text = "NAMEtail";
  ByteReader r(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  EXPECT_EQ(r.chars(4), "NAME");
  const auto rest = r.rest();
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()), "tail");
  EXPECT_EQ(r.position(), 4u);  // rest() does not move
}

// A default reader is empty. bytes(0) asks for nothing and so stays ok, bits(1) overruns, and a
// sub-reader taken after that is empty and marked as well.
TEST(ByteReaderTest, EmptyReaderIsSafe) {
  ByteReader r;
  EXPECT_TRUE(r.atEnd());
  EXPECT_TRUE(r.bytes(0).empty());
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.bits(1), 0u);
  EXPECT_TRUE(r.overrun());
  ByteReader child = r.sub(1);
  EXPECT_EQ(child.size(), 0u);
  EXPECT_TRUE(child.overrun());
}

TEST(ByteWriterTest, FieldsInBothByteOrders) {
  // The writes total 1+2+4+2+4+1+1+2 = 17 bytes, exactly the buffer, so position() must equal its
  // size.
  std::array<uint8_t, 17> out{};
  ByteWriter w(out);
  w.u8(0x01);
  w.u16le(0x0302);
  w.u32le(0x07060504);
  w.u16be(0x0809);
  w.u32be(0x0A0B0C0D);
  w.chars("N");
  w.zeros(1);
  w.bytes(std::array<uint8_t, 2>{0xEE, 0xFF});
  EXPECT_TRUE(w.ok());
  EXPECT_EQ(w.position(), out.size());
  const std::array<uint8_t, 17> expected = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                                            0x0A, 0x0B, 0x0C, 0x0D, 'N',  0x00, 0xEE, 0xFF};
  EXPECT_EQ(out, expected);
}

TEST(ByteWriterTest, WriterAndReaderAgree) {
  std::array<uint8_t, 12> buf{};
  ByteWriter w(buf);
  w.u32be(0xDEADBEEF);
  w.u32le(0xCAFEF00D);
  w.u16be(0x1234);
  w.u16le(0x5678);
  ASSERT_TRUE(w.ok());
  ByteReader r(buf);
  EXPECT_EQ(r.u32be(), 0xDEADBEEFu);
  EXPECT_EQ(r.u32le(), 0xCAFEF00Du);
  EXPECT_EQ(r.u16be(), 0x1234u);
  EXPECT_EQ(r.u16le(), 0x5678u);
  EXPECT_TRUE(r.ok());
}

TEST(ByteWriterTest, OverrunNeverWritesOutsideItsSpan) {
  struct Case {
    const char* name;
    std::function<void(ByteWriter&)> write;
  };
  const std::array<uint8_t, 3> three = {1, 2, 3};
  // Each case asks for more than the 4-byte window at offsets 4..7, including the SIZE_MAX length
  // that would wrap and a seek past the end.
  const Case cases[] = {
      {"u8", [](ByteWriter& w) { w.zeros(4); w.u8(1); }},
      {"u16le", [](ByteWriter& w) { w.zeros(3); w.u16le(0x0101); }},
      {"u16be", [](ByteWriter& w) { w.zeros(3); w.u16be(0x0101); }},
      {"u32le", [](ByteWriter& w) { w.zeros(1); w.u32le(0x01010101); }},
      {"u32be", [](ByteWriter& w) { w.zeros(1); w.u32be(0x01010101); }},
      {"bytes", [&](ByteWriter& w) { w.zeros(2); w.bytes(three); }},
      {"chars", [](ByteWriter& w) { w.chars("abcdef"); }},
      {"zeros", [](ByteWriter& w) { w.zeros(5); }},
      {"huge zeros", [](ByteWriter& w) { w.u8(1); w.zeros(SIZE_MAX); }},
      {"seek", [](ByteWriter& w) { w.seek(6); w.u8(1); }},
  };
  // The guard differs from every byte the cases write, so any stray write outside the window
  // changes a checked byte.
  constexpr uint8_t kGuard = 0xA5;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<uint8_t, 12> buffer;
    buffer.fill(kGuard);
    ByteWriter w(std::span<uint8_t>(buffer).subspan(4, 4));
    c.write(w);
    EXPECT_FALSE(w.ok());
    EXPECT_LE(w.position(), 4u);
    for (size_t i : {0, 1, 2, 3, 8, 9, 10, 11}) EXPECT_EQ(buffer[i], kGuard) << "byte " << i;
  }
}

// Seeking back to 1 and writing 2 bytes overwrites only indexes 1 and 2; the position then ends at
// 3, not at the old end of 4.
TEST(ByteWriterTest, SeekBackOverwrites) {
  std::array<uint8_t, 4> out{};
  ByteWriter w(out);
  w.u32be(0);
  w.seek(1);
  w.u16be(0xABCD);
  EXPECT_TRUE(w.ok());
  EXPECT_EQ(w.position(), 3u);
  EXPECT_EQ(out, (std::array<uint8_t, 4>{0x00, 0xAB, 0xCD, 0x00}));
}

}  // namespace
