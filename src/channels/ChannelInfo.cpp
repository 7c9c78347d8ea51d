/*
 * Builds the lines of the "Channel Info" window for one channel by reading its tuning record and
 * turning numeric codes into names through fixed tables. Entry looks a code up in a table, and
 * Text, Number and Check build the three kinds of field. The record's Polarity field is shown
 * under a different label and table for each tuner type. Satellite channels get extra lines at the
 * end, and the pilot and roll-off lines appear only when IsSecondGeneration holds.
 */
#include "channels/ChannelInfo.h"

#include <span>

#include "channels/BaseChannel.h"

namespace vantoro::channels {

namespace {

constexpr const char* kAudioTypes[] = {"MPEG", "AC3", "AAC"};
constexpr const char* kVideoTypes[] = {"MPEG2", "H.264"};
constexpr const char* kQAM[] = {"Auto", "QAM 16", "QAM 32", "QAM 64", "QAM 128", "QAM 256"};
constexpr const char* kPolarities[] = {"H", "V"};
constexpr const char* kBandwidths[] = {"6 MHz", "7 MHz", "8 MHz"};
constexpr const char* kTunerTypes[] = {"Cable", "Satellite", "Terrestrial", "ATSC"};
constexpr const char* kFEC[] = {"Auto", "1/2", "2/3", "3/4", "5/6", "7/8", "8/9", "3/5", "4/5", "9/10"};
constexpr const char* kSatModulations[] = {"Auto", "QPSK", "8PSK", "16-QAM"};
constexpr const char* kRollOffs[] = {"0.35", "0.25", "0.20", "None"};
constexpr const char* kDiSEqC[] = {"None",        "SimpleA",     "SimpleB",     "Pos A/Opt A",  "Pos B/Opt A",
                                   "Pos A/Opt B", "Pos B/Opt B", "Preset Pos.", "Goto Angular", "Extended..."};

// The entry a value selects in a list of choices; none when out of range.
std::string Entry(std::span<const char* const> names, unsigned value) {
  // A code past the end of the table gives empty text rather than an error; for example, a video
  // type of 2 against the two-entry kVideoTypes table shows "".
  return value < names.size() ? names[value] : "";
}

ChannelInfoField Text(const char* label, std::string text, std::string unit = {}) {
  return {label, std::move(text), std::move(unit), std::nullopt};
}

// The value is written in plain decimal with no unit, so PIDs and IDs show as numbers such as
// "256".
ChannelInfoField Number(const char* label, long long value) { return Text(label, std::to_string(value)); }

// Text stays empty and checked is set, which is what marks the field as a check box rather than a
// text line.
ChannelInfoField Check(const char* label, bool on) { return {label, {}, {}, on}; }

}  // namespace

std::vector<ChannelInfoField> ChannelInfoFields(const TBaseChannel& c) {
  const TTuningRecord& r = c.Rec;
  // This is tested once because it picks the frequency unit (MHz for satellite, KHz otherwise) and
  // gates the symbol rate and satellite-only lines.
  const bool satellite = r.TunerType == kSatellite;
  std::vector<ChannelInfoField> f = {
      Text("Name", c.Name()),
      Text("Category", c.Category()),
      Number("Video PID", r.VPID),
      Number("Audio PID", r.APID),
      Number("Teletext PID", r.TelePID),
      Number("PMT PID", r.PMTPID),
      Number("PCR PID", r.PCRPID),
      Number("Service ID", r.SID),
      Text("Audio Type", Entry(kAudioTypes, r.AudioType())),
      Text("Video Type", Entry(kVideoTypes, r.VideoType())),
      Text("Frequency", std::to_string(r.Frequency), satellite ? "MHz" : "KHz"),
  };
  // The one Polarity field means QAM order for cable, H/V for satellite and bandwidth for
  // terrestrial; any other tuner type shows no line for it.
  switch (r.TunerType) {
    case kCable: f.push_back(Text("&Modulation", Entry(kQAM, r.Polarity))); break;
    case kSatellite: f.push_back(Text("&Polarity", Entry(kPolarities, r.Polarity))); break;
    case kTerrestrial: f.push_back(Text("&Bandwidth", Entry(kBandwidths, r.Polarity))); break;
    default: break;
  }
  // Only cable and satellite tuning use a symbol rate, so other tuner types omit the line.
  if (r.TunerType == kCable || satellite) f.push_back(Number("Symbolrate", r.Symbolrate));
  f.push_back(Number("Stream ID", r.StreamID));
  f.push_back(Text("Root", c.Root()));
  f.push_back(Text("Tuner Type", Entry(kTunerTypes, r.TunerType)));
  f.push_back(Number("Network ID", r.NetworkID));
  if (satellite) {
    const bool s2 = IsSecondGeneration(r);
    f.push_back(Text("FEC", Entry(kFEC, r.FEC)));
    f.push_back(Number("LOF", r.LNB));
    // The tone box is ticked for any nonzero LNBSelection, not just 1.
    f.push_back(Check("22 KHz Tone", r.LNBSelection != 0));
    f.push_back(Text("Modulation", Entry(kSatModulations, r.SatModulation & 0x03u)));
    f.push_back(Check("DVB-S2", s2));
    if (s2) {
      f.push_back(Check("Pilot", (r.SatModulation & kModPilotOrT2) != 0));
      // Bits 3 and 4 of SatModulation select the roll-off, and the low two bits select the
      // modulation; for example, 0x0A gives (0x0A>>3)&3 = 1, "0.25", and 0x0A&3 = 2, "8PSK".
      f.push_back(Text("Roll-Off", Entry(kRollOffs, (r.SatModulation >> 3) & 0x03u)));
    }
    f.push_back(Text("DiSEqC", Entry(kDiSEqC, r.DiseqC)));
  }
  return f;
}

}  // namespace vantoro::channels
