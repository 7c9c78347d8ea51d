/*
 * Tests the tuning record: its fixed byte layout and read-back, the three tuning comparisons, the
 * PLP of second-generation terrestrial records, the 64-bit channel identifier and its text form,
 * the order and wildcard match of channel keys, and the texts shown to users. SatRecord supplies a
 * realistic satellite record where one is needed.
 */
#include "channels/TuningRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ChannelTestData.h"

namespace {

using namespace vantoro::channels;
using vantoro::test::SatRecord;

TEST(TuningRecordTest, FieldsSitAtTheirOffsets) {
  // Every field gets its own value, so a shifted or swapped field shows up as a wrong byte at some
  // offset.
  TTuningRecord r;
  r.TunerType = 1;
  r.Group = 3;
  r.Flags = 0x19;
  r.Frequency = 0x11223344;
  r.Symbolrate = 27500;
  r.LNB = 9750;
  r.PMTPID = 0x0102;
  r.SatModulation = 0x86;
  r.AC3 = 0x21;
  r.FEC = 3;
  r.Polarity = 1;
  r.OrbitalPos = 192;
  r.LNBSelection = 1;
  r.EPGFlag = 7;
  r.DiSEqCValue = 0x0A0B;
  r.DiseqC = 8;
  r.Language = {'d', 'e', 'u'};
  r.APID = 0x0203;
  r.SubStreamID = 5;
  r.VPID = 0x0304;
  r.StreamID = 0x0405;
  r.TelePID = 0x0506;
  r.NetworkID = 0x0607;
  r.SID = 0x0708;
  r.PCRPID = 0x0809;
  uint8_t b[TTuningRecord::kSize];
  r.Write(b);
  struct Field {
    size_t offset;
    std::vector<uint8_t> bytes;
  } fields[] = {
      {0, {1, 3, 0, 0x19}}, {4, {0x44, 0x33, 0x22, 0x11}}, {8, {0x6C, 0x6B, 0, 0}}, {12, {0x16, 0x26}},
      {14, {2, 1}},         {18, {0x86, 0x21, 3}},          {24, {1}},                {26, {192, 0}},
      {28, {1, 7}},         {30, {0x0B, 0x0A}},             {32, {8, 'd', 'e', 'u'}}, {36, {3, 2, 5, 0}},
      {40, {4, 3, 5, 4}},   {44, {6, 5, 7, 6}},             {48, {8, 7, 9, 8}},
  };
  // Multi-byte fields are little-endian: Frequency 0x11223344 is stored as 44 33 22 11 and
  // Symbolrate 27500 as 6C 6B 00 00. Read must rebuild an equal record from the bytes.
  for (const auto& f : fields)
    for (size_t i = 0; i < f.bytes.size(); ++i) EXPECT_EQ(b[f.offset + i], f.bytes[i]) << f.offset + i;
  EXPECT_EQ(TTuningRecord::Read(b), r);
}

TEST(TuningRecordTest, ComparisonsOfTuning) {
  // SameTransponder ignores the service, SameService needs the same transponder and service, and
  // SameTuning also accepts a different symbol rate. All three accept a 2 MHz offset but not 3
  // MHz, and an orbital position of 0 matches any satellite.
  const TTuningRecord base = SatRecord(28106);
  auto with = [&](auto change) {
    TTuningRecord r = base;
    change(r);
    return r;
  };
  struct Case {
    const char* what;
    TTuningRecord other;
    bool transponder, service, tuning;
  } cases[] = {
      {"itself", base, true, true, true},
      {"other service", with([](auto& r) { r.SID = 1; }), true, false, true},
      {"frequency 2 MHz off", with([](auto& r) { r.Frequency += 2; }), true, true, true},
      {"frequency 3 MHz off", with([](auto& r) { r.Frequency += 3; }), false, false, false},
      {"other polarity", with([](auto& r) { r.Polarity = 1; }), false, false, false},
      {"unknown position", with([](auto& r) { r.OrbitalPos = 0; }), true, true, true},
      {"other satellite", with([](auto& r) { r.OrbitalPos = 130; }), false, false, false},
      {"other symbol rate", with([](auto& r) { r.Symbolrate = 22000; }), false, false, true},
      {"other tuner type", with([](auto& r) { r.TunerType = kCable; }), false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameTransponder(base, c.other), c.transponder) << c.what;
    EXPECT_EQ(SameService(base, c.other), c.service) << c.what;
    EXPECT_EQ(SameTuning(base, c.other), c.tuning) << c.what;
  }
}

TEST(TuningRecordTest, SecondGenerationTerrestrialCarriesItsPLP) {
  TTuningRecord t;
  t.TunerType = kTerrestrial;
  t.Frequency = 626000;
  // SetPLP stores the PLP plus one in SubStreamID, with 0 meaning none; a record without
  // kModSecondGeneration keeps 0, and so does a PLP of 0xFFFF.
  SetPLP(t, 3);
  EXPECT_EQ(t.SubStreamID, 0);  // first generation has no PLP
  t.SatModulation = kModSecondGeneration;
  SetPLP(t, 3);
  EXPECT_EQ(t.SubStreamID, 4);
  EXPECT_EQ(PLPOf(t), 3);
  TTuningRecord other = t;
  SetPLP(other, 1);
  // A different PLP on the same frequency makes a different transponder and a different tuning.
  EXPECT_FALSE(SameTransponder(t, other));
  EXPECT_FALSE(SameTuning(t, other));
  SetPLP(other, 0xFFFF);
  EXPECT_EQ(other.SubStreamID, 0);
}

TEST(TuningRecordTest, IdentifierAndItsText) {
  TTuningRecord r = SatRecord(28106, 0x0FFF);
  const int64_t id = ChannelID(r);
  // The identifier is four 16-bit words, from low to high: the SID; the APID in the low 13 bits
  // with the tuner type plus one above it; the StreamID; and the orbital position plus 0x2000.
  EXPECT_EQ(id & 0xFFFF, 28106);
  EXPECT_EQ(id >> 16 & 0xFFFF, (2 << 13) + 0x0FFF);
  EXPECT_EQ(id >> 32 & 0xFFFF, 1101);
  EXPECT_EQ(id >> 48 & 0xFFFF, 0x2000 + 192);
  // IDString is the decimal identifier, a bar and the name, and ParseIDString splits it back into
  // the same parts.
  EXPECT_EQ(IDString(r, "Das Erste"), std::to_string(id) + "|Das Erste");

  const auto parsed = ParseIDString(IDString(r, "Das Erste"));
  EXPECT_EQ(parsed.id, id);
  EXPECT_EQ(parsed.name, "Das Erste");
  EXPECT_EQ(parsed.SID(), 28106);
  EXPECT_EQ(parsed.APID(), 0x0FFF);
  EXPECT_EQ(parsed.TunerTypePlusOne(), 2);
  EXPECT_EQ(parsed.TID(), 1101);
  EXPECT_EQ(parsed.OrbitalPos(), 192);

  struct Case {
    const char* text;
    int64_t id;
    const char* name;
  } cases[] = {
      {"0|ARD", 0, "ARD"},
      {"|ARD", 0, "ARD"},
      {"ARD", 0, "ARD"},
      {"3sat", 0, "3sat"},
      {"12345", 12345, ""},
      {"12345|", 12345, ""},
      {"-5|x", 0xFFFFFFFB, "x"},  // a negative upper half is dropped
      {"99999999999999999999|x", 0, "99999999999999999999|x"},
  };
  // Text without a leading number before a bar gives id 0 and is kept whole as the name, while a
  // number alone gives an empty name. -5 is 0xFFFFFFFFFFFFFFFB in 64 bits, so keeping the low 32
  // bits gives 0xFFFFFFFB; a number too large for 64 bits makes the whole text the name.
  for (const auto& c : cases) {
    const auto p = ParseIDString(c.text);
    EXPECT_EQ(p.id, c.id) << c.text;
    EXPECT_EQ(p.name, c.name) << c.text;
  }
}

TEST(TuningRecordTest, KeyOrderIsStrictAndWildcardsMatch) {
  std::mt19937 rng(7);
  std::vector<TChannelKey> keys;
  // Each field is drawn from 0 to 2, so equal and partly equal keys are common, and a non-strict
  // order would show up there.
  for (int i = 0; i < 500; ++i)
    keys.push_back({static_cast<uint16_t>(rng() % 3), static_cast<uint16_t>(rng() % 3),
                    static_cast<uint16_t>(rng() % 3), static_cast<uint8_t>(rng() % 3)});
  for (const auto& a : keys) {
    EXPECT_FALSE(a < a);
    for (const auto& b : keys) EXPECT_FALSE(a < b && b < a);
  }
  std::sort(keys.begin(), keys.end());  // undefined behaviour with a non-strict order
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));

  // In the argument, a third field of 0 matches anything, and a fourth field of 0 matches anything
  // and also lets the third field differ; every other field must be equal.
  const TChannelKey full{1, 2, 3, 2};
  EXPECT_TRUE(full.Matches({1, 2, 0, 2}));
  EXPECT_TRUE(full.Matches({1, 2, 9, 0}));
  EXPECT_FALSE(full.Matches({1, 2, 9, 2}));
  EXPECT_FALSE(full.Matches({1, 2, 3, 3}));
  EXPECT_FALSE(full.Matches({2, 2, 3, 2}));
}

TEST(TuningRecordTest, TextsForTheUser) {
  // Positions are in tenths of a degree, and west positions are stored as 3600 minus the tenths,
  // so 30 degrees west is 3300 and prints as 30; 181 and 0 degrees give 0.
  EXPECT_EQ(OrbitalPosText(192), "19.2");
  EXPECT_EQ(OrbitalPosText(3300), "30");
  EXPECT_EQ(OrbitalPosFromDegrees(19.2, true), 192);
  EXPECT_EQ(OrbitalPosFromDegrees(30.0, false), 3300);
  EXPECT_EQ(OrbitalPosFromDegrees(181, true), 0);
  EXPECT_EQ(OrbitalPosFromDegrees(0, true), 0);

  TTuningRecord r = SatRecord(1);
  EXPECT_EQ(FrequencyText(r), "11836 H");
  r.TunerType = kTerrestrial;
  r.Frequency = 474500;
  // Terrestrial frequencies are kHz printed as MHz, with a decimal part only when there is one.
  EXPECT_EQ(FrequencyText(r), "474.5");
  r.Frequency = 626000;
  EXPECT_EQ(FrequencyText(r), "626");
  r.TunerType = kIPTV;
  r.Frequency = 0xEF010203;  // the multicast group
  r.Symbolrate = 5000;       // the port
  r.Polarity = r.FEC = 0;
  r.LNB = 0;
  // For IPTV, Frequency holds the group address high byte first and Symbolrate the port; Polarity,
  // FEC and the two bytes of LNB give the source, so 10, 0 and 0x0102 make 10.0.1.2.
  EXPECT_EQ(FrequencyText(r), "udp://@239.1.2.3:5000");
  r.Polarity = 10;  // the source of a source-specific join
  r.LNB = 0x0102;
  EXPECT_EQ(FrequencyText(r), "udp://10.0.1.2@239.1.2.3:5000");
  r.TunerType = kStream;
  EXPECT_EQ(FrequencyText(r), "");

  TTuningRecord t;
  t.TunerType = kTerrestrial;
  struct Case {
    uint8_t index;
    uint32_t frequency, khz;
  } cases[] = {{0, 0, 6000}, {2, 0, 8000}, {5, 0, 1712}, {9, 226000, 7000}, {9, 227001, 8000}, {200, 500000, 8000}};
  // Bandwidth comes from the index in Polarity: 0, 2 and 5 give 6000, 8000 and 1712 kHz, index 9
  // gives 7 MHz up to 226000 kHz and 8 MHz above it, and index 200 at 500000 gives 8 MHz.
  for (const auto& c : cases) {
    t.Polarity = c.index;
    t.Frequency = c.frequency;
    EXPECT_EQ(BandwidthKHz(t), c.khz) << int(c.index);
  }
  t.TunerType = kATSC;
  // ATSC gives 6 MHz even though index 200 is still set.
  EXPECT_EQ(BandwidthKHz(t), 6000u);

  // Only the fixed start of the log line is compared.
  EXPECT_EQ(TuningLogText(SatRecord(5)).substr(0, 46), "TType: 1, Freq: 11836, Symrate: 27500, LOF: 10");
}

}  // namespace
