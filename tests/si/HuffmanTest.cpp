#include "si/Huffman.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TextBytes.h"

namespace {

using namespace vantoro::si;

// Bits written as text ("0101"), packed most significant bit first and padded
// with zero bits.
class Bits {
 public:
  Bits& code(const std::string& bits) {
    text_ += bits;
    return *this;
  }
  Bits& byte(uint8_t b) {
    for (int i = 7; i >= 0; --i) text_.push_back(b >> i & 1 ? '1' : '0');
    return *this;
  }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out((text_.size() + 7) / 8);
    for (size_t i = 0; i < text_.size(); ++i) {
      if (text_[i] == '1') out[i / 8] |= static_cast<uint8_t>(0x80 >> i % 8);
    }
    return out;
  }

 private:
  std::string text_;
};

TEST(HuffmanDecodeTest, AtscTitleExampleOfA65AnnexF) {
  // "The next": T h e space ESC raw-n e x t Terminate, 39 bits.
  const auto bits = Bits()
                        .code("010").code("0").code("0").code("01")
                        .code("10010100").byte('n')
                        .code("010").code("00010011").code("01").code("010")
                        .bytes();
  EXPECT_EQ(bits, test::FromHex("4328dc84d4"));
  EXPECT_EQ(HuffmanDecode(bits, HuffmanTable::ATSC1), "The next");
}

TEST(HuffmanDecodeTest, FreesatStringsFromCapture) {
  // test-142.ts, EIT short event descriptor, after the 0x1F 0x01 selector.
  const auto title = test::FromHex("63d897881aaf60145b5380447e30");
  EXPECT_EQ(HuffmanDecode(title, HuffmanTable::FreeSat1), "Lulu Guinness Accessories");
  // The same bits through another table give something else.
  EXPECT_NE(HuffmanDecode(title, HuffmanTable::FreeSat2), "Lulu Guinness Accessories");
  // Cut short, the decoder keeps what it had.
  const std::vector<uint8_t> half(title.begin(), title.begin() + 6);
  const std::string partial = HuffmanDecode(half, HuffmanTable::FreeSat1);
  EXPECT_FALSE(partial.empty());
  EXPECT_EQ(std::string("Lulu Guinness Accessories").rfind(partial, 0), 0u) << partial;
  EXPECT_EQ(HuffmanDecode({}, HuffmanTable::FreeSat1), "");
}

struct Listing {
  int escape;
  std::map<int, std::vector<std::pair<std::string, int>>> codes;  // context → (bits, symbol)

  std::string codeOf(int context, int symbol) const {
    for (const auto& [bits, s] : codes.at(context)) {
      if (s == symbol) return bits;
    }
    ADD_FAILURE() << "no code for " << symbol << " in context " << context;
    return {};
  }
};

int ListingValue(const std::string& f) {
  if (f == "START" || f == "STOP") return 0;
  if (f == "ESCAPE") return 1;
  if (f.size() == 4 && f.rfind("0x", 0) == 0) return std::stoi(f.substr(2), nullptr, 16);
  return f.size() == 1 ? static_cast<uint8_t>(f[0]) : -1;
}

Listing ReadListing(const std::string& file, int escape) {
  std::ifstream in(std::string(VANTORO_SI_TABLES_DIR) + "/" + file, std::ios::binary);
  EXPECT_TRUE(in) << file;
  Listing listing{escape, {}};
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string part; std::getline(fields, part, ':');) f.push_back(part);
    if (f.size() != 3) {
      ADD_FAILURE() << file << ": " << line;
      continue;
    }
    listing.codes[ListingValue(f[0])].push_back({f[1], ListingValue(f[2])});
  }
  return listing;
}

// Every code of every listing, decoded in its context, gives its symbol:
// the compiled-in tables hold exactly what the listings say.
TEST(HuffmanDecodeTest, EveryListedCodeDecodesToItsSymbol) {
  struct Table {
    const char* file;
    HuffmanTable table;
    int escape;
    bool escapeContextIsRaw;
  };
  const Table tables[] = {
      {"ATSC-A65-C4.txt", HuffmanTable::ATSC1, 0x1B, false},
      {"ATSC-A65-C6.txt", HuffmanTable::ATSC2, 0x1B, false},
      {"FREESAT.T1", HuffmanTable::FreeSat1, 0x01, true},
      {"FREESAT.T2", HuffmanTable::FreeSat2, 0x01, true},
  };
  for (const auto& t : tables) {
    SCOPED_TRACE(t.file);
    const Listing listing = ReadListing(t.file, t.escape);
    size_t checked = 0;
    for (const auto& [context, codes] : listing.codes) {
      if (t.escapeContextIsRaw && context == t.escape) continue;  // raw mode, never walked
      for (const auto& [bits, symbol] : codes) {
        Bits in;
        std::string expected;
        // Reach the context: escape from the start, then the context as a raw byte.
        if (context != 0) {
          in.code(listing.codeOf(0, t.escape)).byte(static_cast<uint8_t>(context));
          if (context >= 0x20 || context == '\n') expected.push_back(static_cast<char>(context));
        }
        in.code(bits);
        int last = symbol;
        if (symbol == t.escape) {
          in.byte('Z');
          expected.push_back('Z');
          last = 'Z';
        } else if (symbol != 0) {
          expected.push_back(static_cast<char>(symbol));
        }
        // End explicitly (escape, raw 0x00), so the padding bits decode nothing.
        if (symbol != 0) in.code(listing.codeOf(last, t.escape)).byte(0);
        ASSERT_EQ(HuffmanDecode(in.bytes(), t.table), expected) << "context " << context << " code " << bits;
        ++checked;
      }
    }
    EXPECT_GT(checked, 800u);
  }
}

TEST(HuffmanDecodeTest, RawCharacters) {
  // ATSC: ESC, then 0xE9 and the byte after it raw, then a code again.
  const Listing atsc = ReadListing("ATSC-A65-C4.txt", 0x1B);
  const auto latin1 = Bits()
                          .code(atsc.codeOf(0, 0x1B)).byte(0xE9).byte('t')
                          .code(atsc.codeOf('t', 'e'))
                          .code(atsc.codeOf('e', 0x1B)).byte(0)
                          .bytes();
  EXPECT_EQ(HuffmanDecode(latin1, HuffmanTable::ATSC1), "\xE9te");

  const Listing freesat = ReadListing("FREESAT.T1", 0x01);
  const std::string escape = freesat.codeOf(0, 0x01);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string text;
  };
  const Case cases[] = {
      {"raw 0x01 stays raw",
       Bits().code(escape).byte(0x01).byte('A').code(freesat.codeOf('A', 1)).byte(0).bytes(), "A"},
      {"raw line feed is kept",
       Bits().code(escape).byte('\n').code(freesat.codeOf(0x0A, 1)).byte(0).bytes(), "\n"},
      {"other raw controls are not output",
       Bits()
           .code(escape).byte(0x07)
           .code(freesat.codeOf(0x07, 1)).byte('B')
           .code(freesat.codeOf('B', 1)).byte(0)
           .bytes(),
       "B"},
      {"raw 0x02 leads to a context without codes",
       Bits().code(escape).byte('A').code(freesat.codeOf('A', 1)).byte(0x02).byte(0xFF).bytes(), "A"},
      {"raw 0x00 ends", Bits().code(escape).byte(0).byte('A').bytes(), ""},
      {"raw bytes cut short", Bits().code(escape).byte(0xE9).code("1010").bytes(), "\xE9"},
  };
  for (const auto& c : cases) EXPECT_EQ(HuffmanDecode(c.bytes, HuffmanTable::FreeSat1), c.text) << c.name;
}

}  // namespace
