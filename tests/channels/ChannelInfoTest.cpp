// The texts of the "Channel Info" window per tuner type.

#include "channels/ChannelInfo.h"

#include <gtest/gtest.h>

#include "ChannelTestData.h"

namespace {

using namespace vantoro::channels;
using vantoro::test::Channel;
using vantoro::test::SatRecord;

// Flattens the fields into one line each. A field with checked set shows [x] or [ ]; any other
// field shows its text and, when it has one, its unit. A whole window can then be compared as one
// string.
std::string Render(const std::vector<ChannelInfoField>& fields) {
  std::string out;
  for (const ChannelInfoField& f : fields) {
    out += f.label + ":";
    if (f.checked) out += *f.checked ? " [x]" : " [ ]";
    else out += " " + f.text + (f.unit.empty() ? "" : " " + f.unit);
    out += "\n";
  }
  return out;
}

// One channel per tuner type. Satellite adds FEC, LOF, tone, modulation and DiSEqC lines; cable
// and terrestrial add one line after the frequency; ATSC adds none. Frequencies show in MHz on
// satellite and in KHz elsewhere.
TEST(ChannelInfoTest, FieldsFollowTheTunerType) {
  TTuningRecord s2 = SatRecord(28106, 1011, 1010);
  s2.Polarity = 1;
  s2.TelePID = 1013;
  s2.PCRPID = 1010;
  s2.AC3 = 0x12;  // H.264 picture, AAC sound
  s2.FEC = 2;
  // The expected text renders these bits as 8PSK with DVB-S2, pilot on and roll-off 0.25.
  s2.SatModulation = 0x02 | kModSecondGeneration | (1 << 3) | kModPilotOrT2;
  s2.DiseqC = 3;

  TTuningRecord sd = SatRecord(1);
  // LNBSelection 0 shows the tone box unchecked, and the unknown DiSEqC mode 12 leaves that line
  // blank.
  sd.LNBSelection = 0;
  sd.AC3 = 0x21;  // HEVC picture: no entry of the list
  sd.DiseqC = 12;

  TTuningRecord cable = SatRecord(5);
  cable.TunerType = kCable;
  cable.Frequency = 346000;
  cable.Symbolrate = 6900;
  // For cable the window shows this Polarity value as "QAM 256" on the line after the frequency.
  cable.Polarity = 5;

  TTuningRecord dvbt = SatRecord(6);
  dvbt.TunerType = kTerrestrial;
  dvbt.Frequency = 506000;
  // For terrestrial, Polarity 2 shows as an 8 MHz bandwidth.
  dvbt.Polarity = 2;

  TTuningRecord atsc = dvbt;
  atsc.TunerType = kATSC;

  struct Case {
    const char* name;
    TTuningRecord rec;
    std::string expected;
  } cases[] = {
      {"DVB-S2", s2,
       "Name: Das Erste HD\nCategory: ARD\nVideo PID: 1010\nAudio PID: 1011\nTeletext PID: 1013\nPMT PID: 100\n"
       "PCR PID: 1010\nService ID: 28106\nAudio Type: AAC\nVideo Type: H.264\nFrequency: 11836 MHz\n"
       "&Polarity: V\nSymbolrate: 27500\nStream ID: 1101\nRoot: Astra 19.2E\nTuner Type: Satellite\n"
       "Network ID: 1\nFEC: 2/3\nLOF: 10600\n22 KHz Tone: [x]\nModulation: 8PSK\nDVB-S2: [x]\nPilot: [x]\n"
       "Roll-Off: 0.25\nDiSEqC: Pos A/Opt A\n"},
      {"DVB-S", sd,
       "Name: Das Erste HD\nCategory: ARD\nVideo PID: 101\nAudio PID: 102\nTeletext PID: 0\nPMT PID: 100\n"
       "PCR PID: 0\nService ID: 1\nAudio Type: AC3\nVideo Type: \nFrequency: 11836 MHz\n&Polarity: H\n"
       "Symbolrate: 27500\nStream ID: 1101\nRoot: Astra 19.2E\nTuner Type: Satellite\nNetwork ID: 1\n"
       "FEC: Auto\nLOF: 10600\n22 KHz Tone: [ ]\nModulation: Auto\nDVB-S2: [ ]\nDiSEqC: \n"},
      {"DVB-C", cable,
       "Name: Das Erste HD\nCategory: ARD\nVideo PID: 101\nAudio PID: 102\nTeletext PID: 0\nPMT PID: 100\n"
       "PCR PID: 0\nService ID: 5\nAudio Type: MPEG\nVideo Type: MPEG2\nFrequency: 346000 KHz\n"
       "&Modulation: QAM 256\nSymbolrate: 6900\nStream ID: 1101\nRoot: Astra 19.2E\nTuner Type: Cable\n"
       "Network ID: 1\n"},
      {"DVB-T", dvbt,
       "Name: Das Erste HD\nCategory: ARD\nVideo PID: 101\nAudio PID: 102\nTeletext PID: 0\nPMT PID: 100\n"
       "PCR PID: 0\nService ID: 6\nAudio Type: MPEG\nVideo Type: MPEG2\nFrequency: 506000 KHz\n"
       "&Bandwidth: 8 MHz\nStream ID: 1101\nRoot: Astra 19.2E\nTuner Type: Terrestrial\nNetwork ID: 1\n"},
      {"ATSC", atsc,
       "Name: Das Erste HD\nCategory: ARD\nVideo PID: 101\nAudio PID: 102\nTeletext PID: 0\nPMT PID: 100\n"
       "PCR PID: 0\nService ID: 6\nAudio Type: MPEG\nVideo Type: MPEG2\nFrequency: 506000 KHz\n"
       "Stream ID: 1101\nRoot: Astra 19.2E\nTuner Type: ATSC\nNetwork ID: 1\n"},
  };
  // The Channel helper wraps each record under the same name and category, so only the tuning data
  // differs between cases.
  for (const Case& c : cases) {
    const auto channel = Channel(c.rec, "Das Erste HD", "ARD");
    EXPECT_EQ(Render(ChannelInfoFields(*channel)), c.expected) << c.name;
  }
}

}  // namespace
