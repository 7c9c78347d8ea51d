// The dvbv5 key=value files: transponder lists as dtv-scan-tables ships
// them and channel files as "dvbv5-scan -o" writes them.

#include <gtest/gtest.h>

#include "channels/DvbV5File.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro::channels;
using vantoro::test::TempDir;
using vantoro::test::WriteText;

// Written in the layout of the dtv-scan-tables files.
constexpr const char* kTables = R"(# A satellite, a terrestrial and a cable list in one
[CHANNEL]
	DELIVERY_SYSTEM = DVBS2
	FREQUENCY = 11362000
	POLARIZATION = HORIZONTAL
	SYMBOL_RATE = 22000000
	INNER_FEC = 2/3
	MODULATION = PSK/8
	ROLLOFF = 25
	INVERSION = AUTO

[CHANNEL]
	DELIVERY_SYSTEM = DVBS
	FREQUENCY = 12187500
	POLARIZATION = VERTICAL
	SYMBOL_RATE = 27500000
	INNER_FEC = 3/4

[CH25: RTL, RTL2]
	DELIVERY_SYSTEM = DVBT
	FREQUENCY = 506000000
	BANDWIDTH_HZ = 8000000
	CODE_RATE_HP = 2/3

[T2]
	DELIVERY_SYSTEM = DVBT2
	FREQUENCY = 690000000
	BANDWIDTH_HZ = 7000000
	STREAM_ID = 1

[C]
	delivery_system = DVBC/ANNEX_A
	FREQUENCY = 346000000
	SYMBOL_RATE = 6900000
	MODULATION = QAM/256

[A]
	DELIVERY_SYSTEM = ATSC
	FREQUENCY = 57028615
	MODULATION = VSB/8

[unknown]
	DELIVERY_SYSTEM = DTMB
	FREQUENCY = 1000
this line is nonsense
)";

// Entries keep their bracket names verbatim, colon and commas included; the one line that is
// neither a header nor key = value counts as skipped and does not fail the parse.
TEST(DvbV5File, ReadsTheTranspondersOfEveryDeliverySystem) {
  const TDvbV5Document doc = ParseDvbV5(kTables);
  ASSERT_EQ(doc.Entries.size(), 7u);
  EXPECT_EQ(doc.SkippedLines, 1u);
  EXPECT_EQ(doc.Entries[2].Name, "CH25: RTL, RTL2");

  struct Want {
    uint8_t type;
    uint32_t frequency;
    int32_t symbolrate;
    uint8_t polarity;
    uint8_t fec;
    uint8_t modulation;
  } wants[] = {
      {kSatellite, 11362, 22000, 0, 2, 2 | kModSecondGeneration | (1 << 3)},
      {kSatellite, 12188, 27500, 1, 3, 0},
      {kTerrestrial, 506000, 0, 2, 0, 0},
      {kTerrestrial, 690000, 0, 1, 0, kModSecondGeneration},
      {kCable, 346000, 6900, 5, 0, 0},
      {kATSC, 57029, 0, 0, 0, 0},
  };
  // Frequencies and symbol rates are divided by 1000 with rounding, so 12187500 gives 12188 and
  // 57028615 gives 57029; the lower-case delivery_system key still yields kCable. On terrestrial
  // entries Polarity holds the bandwidth index that BandwidthKHz reads, 2 for 8 MHz.
  for (size_t i = 0; i < std::size(wants); ++i) {
    const auto r = TransponderOf(doc.Entries[i]);
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->TunerType, wants[i].type) << i;
    EXPECT_EQ(r->Frequency, wants[i].frequency) << i;
    EXPECT_EQ(r->Symbolrate, wants[i].symbolrate) << i;
    EXPECT_EQ(r->Polarity, wants[i].polarity) << i;
    EXPECT_EQ(r->FEC, wants[i].fec) << i;
    EXPECT_EQ(r->SatModulation, wants[i].modulation) << i;
  }
  // The DVB-T2 entry's STREAM_ID becomes its PLP, and the seventh entry, whose delivery system has
  // no mapping, gives no transponder.
  EXPECT_EQ(PLPOf(*TransponderOf(doc.Entries[3])), 1);
  EXPECT_FALSE(TransponderOf(doc.Entries[6]));
}

TEST(DvbV5File, LimitsHoldAgainstHugeInput) {
  std::string many;
  // Five headers past kMaxDvbV5Entries are dropped, and the document records this in Truncated.
  for (size_t i = 0; i < kMaxDvbV5Entries + 5; ++i) many += "[x]\n";
  const auto doc = ParseDvbV5(many);
  EXPECT_EQ(doc.Entries.size(), kMaxDvbV5Entries);
  EXPECT_TRUE(doc.Truncated);

  std::string keys = "[x]\n";
  for (size_t i = 0; i < kMaxDvbV5Properties + 5; ++i) keys += "K" + std::to_string(i) + " = 1\n";
  // The five properties past the cap and one line longer than kMaxDvbV5Line make up the six
  // skipped lines.
  keys += std::string(kMaxDvbV5Line + 1, 'A') + " = 1\n";
  const auto wide = ParseDvbV5(keys);
  EXPECT_EQ(wide.Entries[0].Properties.size(), kMaxDvbV5Properties);
  EXPECT_EQ(wide.SkippedLines, 6u);
}

// A "dvbv5-scan -o" channel file imports with variants for its audio PIDs,
// exports back, and an import never adds a service the list has.
TEST(DvbV5File, ChannelFilesImportAndExport) {
  TempDir dir;
  // The file holds an HD service with three audio PIDs, a radio service without video, and a
  // service with SERVICE_ID 0 that must not be added, so two are added.
  WriteText(dir.path() / "channels.conf",
            "[Das Erste HD]\n\tSERVICE_ID = 10301\n\tVIDEO_PID = 5101\n\tAUDIO_PID = 5102 5103 5106\n"
            "\tFREQUENCY = 11494000\n\tPOLARIZATION = HORIZONTAL\n\tSYMBOL_RATE = 22000000\n\tINNER_FEC = 2/3\n"
            "\tMODULATION = PSK/8\n\tDELIVERY_SYSTEM = DVBS2\n\n"
            "[Radio]\n\tSERVICE_ID = 28\n\tAUDIO_PID = 301\n\tFREQUENCY = 506000000\n\tBANDWIDTH_HZ = 8000000\n"
            "\tDELIVERY_SYSTEM = DVBT\n\n"
            "[broken]\n\tSERVICE_ID = 0\n\tFREQUENCY = 1\n\tDELIVERY_SYSTEM = DVBT\n");
  TChannelList list;
  int added = 0;
  ASSERT_TRUE(ImportDvbV5Channels(dir.path() / "channels.conf", list, "Imported", added).ok());
  EXPECT_EQ(added, 2);
  ASSERT_EQ(list.Count(), 2u);
  const TBaseChannel& hd = *list.ChannelAt(0);
  EXPECT_EQ(hd.Name(), "Das Erste HD");
  EXPECT_EQ(hd.Root(), "Imported");
  EXPECT_EQ(hd.Rec.SID, 10301);
  EXPECT_EQ(hd.Rec.VPID, 5101);
  // The first audio PID becomes APID, and the three audio PIDs give three subchannels.
  EXPECT_EQ(hd.Rec.APID, 5102);
  EXPECT_EQ(hd.Rec.Frequency, 11494u);
  EXPECT_EQ(hd.SubchannelCount(), 3u);
  EXPECT_EQ(KindOf(list.ChannelAt(1)->Rec), ChannelKind::Radio);

  // Importing the same file again into the filled list adds nothing.
  ASSERT_TRUE(ImportDvbV5Channels(dir.path() / "channels.conf", list, "Imported", added).ok());
  EXPECT_EQ(added, 0);

  ASSERT_TRUE(ExportDvbV5Channels(dir.path() / "out.conf", list).ok());
  TChannelList back;
  // Export followed by import into an empty list must keep each name, tuning, video PID and
  // variant count.
  ASSERT_TRUE(ImportDvbV5Channels(dir.path() / "out.conf", back, "Back", added).ok());
  ASSERT_EQ(back.Count(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(back.ChannelAt(i)->Name(), list.ChannelAt(i)->Name());
    EXPECT_TRUE(SameTuning(back.ChannelAt(i)->Rec, list.ChannelAt(i)->Rec)) << i;
    EXPECT_EQ(back.ChannelAt(i)->Rec.VPID, list.ChannelAt(i)->Rec.VPID);
    EXPECT_EQ(back.ChannelAt(i)->SubchannelCount(), list.ChannelAt(i)->SubchannelCount());
  }
  // A name cannot break the block structure.
  TDvbV5Entry tricky;
  // The name and value contain a closing bracket, a comment sign and newlines; whatever
  // FormatDvbV5 writes, reading it back must give one entry with one property.
  tricky.Name = "A]#\nB";
  tricky.Set("SERVICE_ID", "1\n[evil]");
  const auto reread = ParseDvbV5(FormatDvbV5({tricky}));
  ASSERT_EQ(reread.Entries.size(), 1u);
  EXPECT_EQ(reread.Entries[0].Properties.size(), 1u);

  // A file that does not exist must give a non-ok status.
  EXPECT_FALSE(ImportDvbV5Channels(dir.path() / "missing.conf", list, "x", added).ok());
}

TEST(DvbV5File, FindsTablesByNameInsideTheirFolder) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "dvb-t");
  std::filesystem::create_directories(dir.path() / "dvb-s");
  WriteText(dir.path() / "dvb-t/de-Berlin", kTables);
  WriteText(dir.path() / "dvb-s/Astra-19.2E", kTables);
  WriteText(dir.path() / "secret", "x");
  // A bare name is found inside its subfolder and a relative path is used as given, but a path
  // that climbs out with .. is refused even though the file exists.
  EXPECT_EQ(FindDvbV5Table(dir.path(), "de-Berlin"), dir.path() / "dvb-t/de-Berlin");
  EXPECT_EQ(FindDvbV5Table(dir.path(), "dvb-s/Astra-19.2E"), dir.path() / "dvb-s/Astra-19.2E");
  EXPECT_FALSE(FindDvbV5Table(dir.path(), "nowhere"));
  EXPECT_FALSE(FindDvbV5Table(dir.path(), "../secret"));
  EXPECT_FALSE(FindDvbV5Table(dir.path(), "dvb-t/../secret"));
  // Only the one file in the named subfolder is listed.
  EXPECT_EQ(DvbV5Tables(dir.path(), "dvb-t").size(), 1u);
}

}  // namespace
