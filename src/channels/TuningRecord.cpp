/*
 * Serialises the fixed-size tuning record and supplies the rules the channel code uses to read and
 * compare it. Read and Write map the fields in one little-endian order. Helpers decode packed
 * fields: the second-generation and pilot bits in SatModulation, PLP + 1 in SubStreamID and the
 * bandwidth code in Polarity. SameTransponder, SameService and SameTuning decide equality per
 * tuner type, treating orbital position 0 as unknown. A mutex-guarded table turns stream addresses
 * into small numbers that fit the Frequency field, and ChannelID, IDString and ParseIDString pack
 * a record into a 64-bit id and back.
 */
#include "channels/TuningRecord.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/ByteReader.h"

namespace vantoro::channels {

TTuningRecord TTuningRecord::Read(std::span<const uint8_t> bytes) {
  // Reads no further than kSize bytes. Write below must list the fields in exactly this order and
  // width, or stored records would shift.
  core::ByteReader r(bytes.data(), bytes.size() < kSize ? bytes.size() : kSize);
  TTuningRecord t;
  t.TunerType = r.u8();
  t.Group = r.u8();
  t.Reserved2 = r.u8();
  t.Flags = r.u8();
  t.Frequency = r.u32le();
  t.Symbolrate = r.i32le();
  t.LNB = r.u16le();
  t.PMTPID = r.u16le();
  t.Volume = r.u8();
  t.Reserved17 = r.u8();
  t.SatModulation = r.u8();
  t.AC3 = r.u8();
  t.FEC = r.u8();
  t.Audiochannel = r.u8();
  t.Reserved22 = r.u16le();
  t.Polarity = r.u8();
  t.Reserved25 = r.u8();
  t.OrbitalPos = r.u16le();
  t.LNBSelection = r.u8();
  t.EPGFlag = r.u8();
  t.DiSEqCValue = r.u16le();
  t.DiseqC = r.u8();
  // Language is copied byte by byte, with no terminator added.
  for (char& c : t.Language) c = static_cast<char>(r.u8());
  t.APID = r.u16le();
  t.SubStreamID = r.u16le();
  t.VPID = r.u16le();
  t.StreamID = r.u16le();
  t.TelePID = r.u16le();
  t.NetworkID = r.u16le();
  t.SID = r.u16le();
  t.PCRPID = r.u16le();
  return t;
}

void TTuningRecord::Write(std::span<uint8_t, kSize> out) const {
  core::ByteWriter w(out);
  w.u8(TunerType);
  w.u8(Group);
  w.u8(Reserved2);
  w.u8(Flags);
  w.u32le(Frequency);
  // Symbolrate is signed in the record; the cast keeps its bit pattern, and Read's i32le restores
  // it.
  w.u32le(static_cast<uint32_t>(Symbolrate));
  w.u16le(LNB);
  w.u16le(PMTPID);
  w.u8(Volume);
  w.u8(Reserved17);
  w.u8(SatModulation);
  w.u8(AC3);
  w.u8(FEC);
  w.u8(Audiochannel);
  w.u16le(Reserved22);
  w.u8(Polarity);
  w.u8(Reserved25);
  w.u16le(OrbitalPos);
  w.u8(LNBSelection);
  w.u8(EPGFlag);
  w.u16le(DiSEqCValue);
  w.u8(DiseqC);
  for (char c : Language) w.u8(static_cast<uint8_t>(c));
  w.u16le(APID);
  w.u16le(SubStreamID);
  w.u16le(VPID);
  w.u16le(StreamID);
  w.u16le(TelePID);
  w.u16le(NetworkID);
  w.u16le(SID);
  w.u16le(PCRPID);
}

bool IsSecondGeneration(const TTuningRecord& r) {
  return (r.TunerType == kSatellite || r.TunerType == kTerrestrial) && (r.SatModulation & kModSecondGeneration);
}

int PLPOf(const TTuningRecord& r) {
  // SubStreamID stores PLP + 1 so that 0 can mean none. A stored 1 gives PLP 0, and every record
  // that is not T2 terrestrial answers -1.
  return (r.TunerType == kTerrestrial && IsSecondGeneration(r)) ? static_cast<int>(r.SubStreamID) - 1 : -1;
}

void SetPLP(TTuningRecord& r, int plp) {
  // Reads TunerType and SatModulation, so it must run after both are set. A PLP outside 0..65534,
  // or a record that is not T2 terrestrial, clears the field.
  r.SubStreamID = (r.TunerType == kTerrestrial && IsSecondGeneration(r) && plp >= 0 && plp < 0xFFFF)
                      ? static_cast<uint16_t>(plp + 1)
                      : 0;
}

void ApplyLNB(TTuningRecord& r, uint16_t lof1, uint16_t lof2, uint16_t lofSwitch) {
  // Picks the high oscillator when there is one and either there is no low one or the frequency
  // reaches the switch point. With 9750/10600/11700, 11836 MHz gives LNB 10600 and selection 1,
  // while 10744 MHz gives 9750 and 0.
  const bool high = lof2 != 0 && (lof1 == 0 || r.Frequency >= lofSwitch);
  r.LNB = high ? lof2 : lof1;
  r.LNBSelection = high ? 1 : 0;
}

void UpdateAVFlags(TTuningRecord& r) {
  // Only sets bits and never clears them, so a flag from an earlier valid PID stays.
  if (IsValidPID(r.VPID)) r.Flags |= kFlagHasVideo;
  if (IsValidPID(r.APID)) r.Flags |= kFlagHasAudio;
}

ChannelKind KindOf(const TTuningRecord& r) {
  // Video wins, so a record with both PIDs counts as TV.
  if (r.Flags & kFlagHasVideo) return ChannelKind::TV;
  if (r.Flags & kFlagHasAudio) return ChannelKind::Radio;
  return ChannelKind::Other;
}

namespace {

uint32_t FrequencyDistance(const TTuningRecord& a, const TTuningRecord& b) {
  return a.Frequency > b.Frequency ? a.Frequency - b.Frequency : b.Frequency - a.Frequency;
}

bool T2Marker(const TTuningRecord& r) { return IsSecondGeneration(r) && (r.SatModulation & kModPilotOrT2); }

bool SecondGenerationBit(const TTuningRecord& r) { return (r.SatModulation & kModSecondGeneration) != 0; }

}  // namespace

bool SameTransponder(const TTuningRecord& a, const TTuningRecord& b) {
  if (a.TunerType != b.TunerType) return false;
  // Orbital position 0 matches any position. Polarity must agree for every type, which for cable
  // compares the QAM index and for terrestrial the bandwidth code.
  if (a.OrbitalPos != b.OrbitalPos && a.OrbitalPos != 0 && b.OrbitalPos != 0) return false;
  if (a.Polarity != b.Polarity) return false;
  bool same;
  switch (a.TunerType) {
    case kSatellite:
      // Satellite frequencies may differ by up to 2 MHz: 11836 and 11838 match, but 11836 and
      // 11839 do not.
      same = FrequencyDistance(a, b) <= 2 && a.Symbolrate == b.Symbolrate && a.LNB == b.LNB &&
             a.LNBSelection == b.LNBSelection;
      break;
    case kTerrestrial:
      same = a.Frequency == b.Frequency && T2Marker(a) == T2Marker(b);
      break;
    case kIPTV:
      same = a.Frequency == b.Frequency && a.Symbolrate == b.Symbolrate && a.LNB == b.LNB && a.FEC == b.FEC;
      break;
    case kTSStream:
      same = StreamAddress(a.Frequency) == StreamAddress(b.Frequency);
      break;
    default:
      same = a.Frequency == b.Frequency;
  }
  // PLPOf is -1 for every record that is not T2 terrestrial, so this test only separates T2 PLPs.
  return same && PLPOf(a) == PLPOf(b);
}

bool SameService(const TTuningRecord& a, const TTuningRecord& b) {
  return SameTransponder(a, b) && a.VPID == b.VPID && a.SID == b.SID;
}

bool CompatibleTuning(const TTuningRecord& a, const TTuningRecord& b) {
  switch (a.TunerType) {
    case kCable:
      return a.Polarity == b.Polarity && a.Symbolrate == b.Symbolrate;
    case kSatellite:
      // A zero FEC or zero modulation bits count as unknown and agree with anything, but the
      // second-generation bit must always match.
      return a.Symbolrate == b.Symbolrate && a.LNB == b.LNB && a.LNBSelection == b.LNBSelection &&
             (a.FEC == 0 || b.FEC == 0 || a.FEC == b.FEC) &&
             ((a.SatModulation & 3) == 0 || (b.SatModulation & 3) == 0 ||
              (a.SatModulation & 3) == (b.SatModulation & 3)) &&
             SecondGenerationBit(a) == SecondGenerationBit(b);
    case kTerrestrial:
      return a.Polarity == b.Polarity && SecondGenerationBit(a) == SecondGenerationBit(b);
    default:
      // Other tuner types have nothing to compare here.
      return true;
  }
}

bool SameTuning(const TTuningRecord& a, const TTuningRecord& b) {
  if (a.TunerType != b.TunerType) return false;
  // When both positions are known, they must be equal and that settles it; when either is 0,
  // CompatibleTuning has to agree instead.
  if (a.OrbitalPos != 0 && b.OrbitalPos != 0) {
    if (a.OrbitalPos != b.OrbitalPos) return false;
  } else if (!CompatibleTuning(a, b)) {
    return false;
  }
  switch (a.TunerType) {
    case kCable:
    case kATSC:
      return a.Frequency == b.Frequency;
    case kSatellite:
      return FrequencyDistance(a, b) <= 2 && a.Polarity == b.Polarity;
    case kTerrestrial:
      // Unlike SameTransponder, this compares SubStreamID directly, so two T2 records on different
      // PLPs differ.
      return a.Frequency == b.Frequency && a.SubStreamID == b.SubStreamID && T2Marker(a) == T2Marker(b);
    case kIPTV:
      return a.Frequency == b.Frequency && a.Symbolrate == b.Symbolrate && a.Polarity == b.Polarity &&
             a.LNB == b.LNB && a.FEC == b.FEC;
    case kStream:
    case kTSStream:
      // Stream records keep a StreamAddressRef number in Frequency, so the addresses behind the
      // numbers are compared.
      return StreamAddress(a.Frequency) == StreamAddress(b.Frequency);
    default:
      return true;
  }
}

uint16_t DefaultOrbitalPos(uint8_t tunerType) {
  // Cable 4000, terrestrial 5000, ATSC 6000 and IPTV 7000 fall in the ranges TunerTypeOfPosition
  // gives those types. Satellite answers 0, the unknown position.
  switch (tunerType) {
    case kCable: return 4000;
    case kSatellite: return 0;
    case kTerrestrial: return 5000;
    case kATSC: return 6000;
    case kIPTV: return 7000;
    case kStream: return 8000;
    case kTSStream: return 6500;
    default: return 0;
  }
}

uint32_t BandwidthKHz(const TTuningRecord& r) {
  if (r.TunerType == kATSC) return 6000;
  // Indexes 0..5 match kBandwidths of the dvbv5 reader, and 6..8 repeat 6, 7 and 8 MHz. A larger
  // code falls back on frequency: below 227001 kHz gives 7000, otherwise 8000.
  static constexpr uint32_t kTable[] = {6000, 7000, 8000, 5000, 10000, 1712, 6000, 7000, 8000};
  if (r.Polarity < std::size(kTable)) return kTable[r.Polarity];
  return r.Frequency < 227001 ? 7000 : 8000;
}

std::string OrbitalPosText(uint16_t pos) {
  // Positions are tenths of a degree, east up to 1800 and west as 3600 minus the value. 192 gives
  // "19.2" and 3550 gives "5"; no E or W is added.
  const int tenths = pos <= 1800 ? pos : 3600 - pos;
  char buf[32];
  if (tenths % 10 == 0)
    std::snprintf(buf, sizeof buf, "%d", tenths / 10);
  else
    std::snprintf(buf, sizeof buf, "%d.%d", tenths / 10, std::abs(tenths % 10));
  return buf;
}

uint16_t OrbitalPosFromDegrees(double degrees, bool east) {
  // Anything outside (0, 180], NaN included, gives 0. 19.2 east gives 192, and 5 west gives 3550.
  if (!(degrees > 0 && degrees <= 180)) return 0;
  const auto tenths = static_cast<uint16_t>(std::lround(degrees * 10));
  return east ? tenths : static_cast<uint16_t>(3600 - tenths);
}

std::string FrequencyText(const TTuningRecord& r) {
  char buf[48];
  switch (r.TunerType) {
    case kCable:
    case kTerrestrial:
    case kATSC:
      // Shows kHz as MHz with three decimals, then trims trailing zeros: 474500 gives "474.500"
      // and then "474.5", while 474000 gives "474".
      if (r.Frequency % 1000 == 0)
        std::snprintf(buf, sizeof buf, "%u", r.Frequency / 1000);
      else
        std::snprintf(buf, sizeof buf, "%u.%03u", r.Frequency / 1000, r.Frequency % 1000);
      // "474.5" rather than "474.500"
      {
        std::string s = buf;
        if (s.find('.') != std::string::npos) {
          while (s.back() == '0') s.pop_back();
        }
        return s;
      }
    case kSatellite:
      // Satellite shows MHz with the polarity letter, e.g. "11836 V".
      std::snprintf(buf, sizeof buf, "%u %c", r.Frequency, (r.Polarity & 1) ? 'V' : 'H');
      return buf;
    case kIPTV: {
      // The multicast group and port, with the source of a source-specific join.
      const uint32_t g = r.Frequency;
      std::string source;
      if (r.Polarity != 0 || r.FEC != 0 || r.LNB != 0)
        source = std::to_string(r.Polarity) + "." + std::to_string(r.FEC) + "." + std::to_string(r.LNB >> 8) + "." +
                 std::to_string(r.LNB & 0xFF);
      std::snprintf(buf, sizeof buf, "%u.%u.%u.%u:%d", g >> 24, g >> 16 & 0xFF, g >> 8 & 0xFF, g & 0xFF, r.Symbolrate);
      return "udp://" + source + "@" + buf;
    }
    default:
      return {};
  }
}

std::string TuningLogText(const TTuningRecord& r) {
  char buf[320];
  // One log line; snprintf truncates anything past the 320-byte buffer.
  std::snprintf(buf, sizeof buf,
                "TType: %u, Freq: %u, Symrate: %d, LOF: %u, Tone: %u, Pol: %u, DiseqC: %u, FEC: %u, APID: %u, "
                "VPID: %u, PMT: %u, SID: %u, TID: %u, NID: %u, SatMod: %u, DiseqCVal: %u, Flags: %u",
                r.TunerType, r.Frequency, r.Symbolrate, r.LNB, r.LNBSelection, r.Polarity, r.DiseqC, r.FEC, r.APID,
                r.VPID, r.PMTPID, r.SID, r.StreamID, r.NetworkID, r.SatModulation, r.DiSEqCValue, r.Flags);
  return buf;
}

namespace {
// Both StreamAddressRef and StreamAddress hold this lock for every access to the table.
std::mutex gAddressMutex;
std::vector<std::string>& Addresses() {
  static std::vector<std::string> addresses;
  return addresses;
}
}  // namespace

// Interns an address: the same text always gets the same number. Numbers start at 1 and entries
// are never removed, so 0 never names an address. The search is linear.
uint32_t StreamAddressRef(const std::string& address) {
  std::lock_guard lock(gAddressMutex);
  auto& a = Addresses();
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] == address) return static_cast<uint32_t>(i + 1);
  a.push_back(address);
  return static_cast<uint32_t>(a.size());
}

std::string StreamAddress(uint32_t ref) {
  std::lock_guard lock(gAddressMutex);
  const auto& a = Addresses();
  // Unknown numbers, 0 included, give an empty string.
  return (ref >= 1 && ref <= a.size()) ? a[ref - 1] : std::string();
}

TChannelKey TChannelKey::Of(const TTuningRecord& r) {
  // Kind is TunerType + 1 so that 0 stays free to mean any kind in Matches.
  return {r.SID, r.StreamID, r.NetworkID, static_cast<uint8_t>(r.TunerType + 1)};
}

bool TChannelKey::Matches(const TChannelKey& o) const {
  if (Main() != o.Main()) return false;
  // Kind 0 and NID 0 each match anything, but Main must always agree.
  if (Kind == 0 || o.Kind == 0) return true;
  if (Kind != o.Kind) return false;
  return NID == 0 || o.NID == 0 || NID == o.NID;
}

bool operator<(const TChannelKey& a, const TChannelKey& b) {
  if (a.Main() != b.Main()) return a.Main() < b.Main();
  if (a.Kind != b.Kind) return a.Kind < b.Kind;
  return a.NID < b.NID;
}

int64_t ChannelID(const TTuningRecord& r) {
  // Packs four 16-bit parts, from high to low. The top part is 0x2000 for video or 0x4000
  // otherwise, plus the low 13 bits of OrbitalPos. Then come StreamID, then (TunerType + 1) << 13
  // plus APID, then SID. The top part is at most 0x5FFF, so the id is never negative.
  const auto low = static_cast<uint16_t>(((r.TunerType + 1) << 13) + r.APID);
  const auto high = static_cast<uint16_t>(((r.Flags & kFlagHasVideo) ? 0x2000 : 0x4000) + (r.OrbitalPos & 0x1FFF));
  const uint64_t id = uint64_t{high} << 48 | uint64_t{r.StreamID} << 32 | uint64_t{low} << 16 | r.SID;
  return static_cast<int64_t>(id);
}

std::string IDString(const TTuningRecord& r, const std::string& name) {
  return std::to_string(ChannelID(r)) + "|" + name;
}

ParsedChannelID ParseIDString(const std::string& text) {
  ParsedChannelID p;
  size_t i = 0;
  // Accepts an optional sign and digits. Any other character before '|' makes the whole text the
  // name and leaves the id as it was.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  const size_t digitsStart = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i < text.size() && text[i] != '|') {
    p.name = text;
    return p;
  }
  if (i > digitsStart) {
    errno = 0;
    const long long v = std::strtoll(text.substr(0, i).c_str(), nullptr, 10);
    // A number outside the long long range likewise makes the whole text the name.
    if (errno == ERANGE) {
      p.name = text;
      return p;
    }
    p.id = v;
  }
  // An id whose upper 32 bits read as a negative int32 keeps only its low 32 bits, so "-5|x" gives
  // 4294967291.
  if (static_cast<int32_t>(static_cast<uint64_t>(p.id) >> 32) < 0) p.id &= 0xFFFFFFFF;
  // The name is everything after the '|', so "|abc" gives name "abc" with the id unchanged. Digits
  // alone leave the name as it was.
  if (i < text.size()) p.name = text.substr(i + 1);
  return p;
}

}  // namespace vantoro::channels
