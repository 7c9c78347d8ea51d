/*
 * Builds the SAT>IP query texts a client sends to a server. TuningQuery picks the cable,
 * terrestrial or satellite builder by tuner type. WithServerExtensions then adds what the
 * recording service or a server with a CAM needs, and PIDUpdateQuery gives the PID changes after
 * tuning. The tables are indexed by record fields: each index is range-checked before use, except
 * polarity, which is masked to two bits.
 */
#include "network/SatIPQuery.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace vantoro::network {

namespace {

using channels::TTuningRecord;

constexpr std::array<const char*, 5> kQAM = {"16qam", "32qam", "64qam", "128qam", "256qam"};
constexpr std::array<const char*, 9> kBandwidth = {"6", "7", "8", "5", "10", "1.712", "6", "7", "8"};
constexpr std::array<const char*, 9> kFEC = {"12", "23", "34", "56", "78", "89", "35", "45", "910"};
constexpr std::array<const char*, 4> kPolarity = {"h", "v", "l", "r"};
constexpr std::array<const char*, 3> kRollOff = {"0.35", "0.25", "0.20"};
constexpr uint8_t kSpectralInversionOn = 3;

// kHz as MHz in the shortest decimal text: 474000 → "474", 474500 → "474.5".
std::string MHzText(uint32_t kHz) {
  std::string text = std::to_string(kHz / 1000);
  if (uint32_t rest = kHz % 1000; rest != 0) {
    char digits[4];
    // rest is below 1000, so %03u writes three digits plus the NUL into four bytes. Trailing zeros
    // are then trimmed: 474050 gives "050", then "05", then "474.05".
    std::snprintf(digits, sizeof digits, "%03u", rest);
    std::string fraction(digits);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text;
}

int SatelliteSource(const TTuningRecord& t) {
  // DiseqC 1 and 2 map to themselves and 3 to 6 to sources 1 to 4. 7 takes DiSEqCValue, and any
  // other value falls back to source 1.
  if (t.DiseqC == 1 || t.DiseqC == 2) return t.DiseqC;
  if (t.DiseqC >= 3 && t.DiseqC <= 6) return t.DiseqC - 2;
  if (t.DiseqC == 7) return t.DiSEqCValue;
  return 1;
}

std::string CableQuery(const TTuningRecord& t) {
  // Bits 5 and 6 of SatModulation hold the inversion setting; only the value 3 counts as inverted.
  const bool inverted = ((t.SatModulation >> 5) & 3) == kSpectralInversionOn;
  std::string q = "freq=" + MHzText(t.Frequency) + "&msys=dvbc&sr=" + std::to_string(t.Symbolrate) +
                  "&specinv=" + (inverted ? "1" : "0");
  // Polarity 1 to 5 selects the QAM order (3 gives 64qam); other values leave mtype out.
  if (t.Polarity >= 1 && t.Polarity <= kQAM.size()) q += std::string("&mtype=") + kQAM[t.Polarity - 1];
  return q;
}

std::string TerrestrialQuery(const TTuningRecord& t) {
  const bool t2 = channels::IsSecondGeneration(t);
  std::string q = "freq=" + MHzText(t.Frequency) + "&msys=" + (t2 ? "dvbt2" : "dvbt");
  if (t.Polarity < kBandwidth.size()) q += std::string("&bw=") + kBandwidth[t.Polarity];
  // The query's PLP is SubStreamID less one, so SubStreamID 0 gives no plp.
  if (t2 && t.SubStreamID >= 1) q += "&plp=" + std::to_string(t.SubStreamID - 1);
  return q;
}

std::string SatelliteQuery(const TTuningRecord& t) {
  const bool s2 = channels::IsSecondGeneration(t);
  const bool pilots = s2 && (t.SatModulation & channels::kModPilotOrT2) != 0;
  const char* fec = t.FEC >= 1 && t.FEC <= kFEC.size() ? kFEC[t.FEC - 1] : "";
  const unsigned rollOffIndex = (t.SatModulation >> 3) & 3;
  // DVB-S always reports 0.35. For DVB-S2, bits 3 and 4 index the table, and index 3 gives an
  // empty ro.
  const char* rollOff = !s2 ? kRollOff[0] : rollOffIndex < kRollOff.size() ? kRollOff[rollOffIndex] : "";
  const unsigned modulation = t.SatModulation & 3;
  // Modulation 1 and 2 name the type directly; 0 and 3 fall back to 8psk for S2 and qpsk
  // otherwise.
  const char* mtype = modulation == 1 ? "qpsk" : modulation == 2 ? "8psk" : s2 ? "8psk" : "qpsk";
  char text[256];
  // Frequency is printed as stored, not passed through MHzText like the cable and terrestrial
  // ones.
  std::snprintf(text, sizeof text, "src=%d&freq=%u&msys=%s&plts=%s&fec=%s&pol=%s&ro=%s&sr=%d&mtype=%s",
                SatelliteSource(t), t.Frequency, s2 ? "dvbs2" : "dvbs", pilots ? "on" : "off", fec,
                kPolarity[t.Polarity & 3], rollOff, t.Symbolrate, mtype);
  return text;
}

}  // namespace

std::string TuningQuery(const TTuningRecord& tuning) {
  switch (tuning.TunerType) {
    case channels::kCable: return CableQuery(tuning);
    case channels::kTerrestrial: return TerrestrialQuery(tuning);
    default: return SatelliteQuery(tuning);
  }
}

std::string TunerText(const TTuningRecord& t) {
  // -1 means no PLP for every tuning but terrestrial second generation.
  const int plp = t.TunerType == channels::kTerrestrial && channels::IsSecondGeneration(t) ? t.SubStreamID - 1 : -1;
  const std::array<long long, 20> fields = {
      t.TunerType, t.Frequency, t.Symbolrate,   t.LNB,   t.LNBSelection, t.Polarity, t.DiseqC,
      t.FEC,       t.APID,      t.VPID,         t.PMTPID, t.SID,         t.SatModulation, t.DiSEqCValue,
      t.Flags,     t.Group,     t.StreamID,     t.NetworkID, plp,        t.OrbitalPos};
  std::string text = "tnr=";
  for (size_t i = 0; i < fields.size(); ++i) text += (i ? "," : "") + std::to_string(fields[i]);
  return text;
}

std::string WithServerExtensions(std::string q, const TTuningRecord& t, const TQueryContext& c) {
  if (c.serverKind == kServerRecordingService) {
    q += "&" + TunerText(t);
    if (c.scannerOwner) q += "&dvbvpkts=1";
  } else if (c.serverKind == kServerWithCAM) {
    if (c.isdbTuner) {
      const std::string from = "&msys=dvbt";
      // Only the first occurrence of the text is replaced.
      if (const size_t at = q.find(from); at != std::string::npos) q.replace(at, from.size(), "&msys=isdbt");
    }
    const bool encrypted = (t.Flags & channels::kFlagEncrypted) != 0;
    if (channels::IsValidPID(t.PMTPID) && !c.unspecifiedOwner && !c.scannerOwner) {
      const std::string pmt = "&x_pmt=" + std::to_string(t.PMTPID);
      // Assignment 1 sends the PMT when there is no session yet or the service is encrypted. 2 and
      // 3 send x_ci=1 or 2 before a session, and the PMT only for encrypted services. Other values
      // add nothing.
      if (c.camAssignment == 1) {
        if (!c.hasSession || encrypted) q += pmt;
      } else if (c.camAssignment == 2 || c.camAssignment == 3) {
        if (!c.hasSession) q += "&x_ci=" + std::to_string(c.camAssignment - 1);
        if (encrypted) q += pmt;
      }
    }
  }
  return q;
}

std::string PIDListText(const std::vector<uint16_t>& pids) {
  std::string text;
  for (size_t i = 0; i < pids.size(); ++i) text += (i ? "," : "") + std::to_string(pids[i]);
  return text;
}

// Membership is found by linear search, so list order does not matter: sent {17,100} and wanted
// {100,101} give "addpids=101&delpids=17". A PID listed twice in wanted and absent from sent is
// added twice.
std::string PIDUpdateQuery(std::vector<uint16_t>& sent, const std::vector<uint16_t>& wanted) {
  std::vector<uint16_t> add, del;
  for (uint16_t p : sent)
    if (std::find(wanted.begin(), wanted.end(), p) == wanted.end()) del.push_back(p);
  for (uint16_t p : wanted)
    if (std::find(sent.begin(), sent.end(), p) == sent.end()) add.push_back(p);
  sent = wanted;
  std::string q;
  if (!add.empty()) q = "addpids=" + PIDListText(add);
  if (!del.empty()) q += (q.empty() ? "" : "&") + std::string("delpids=") + PIDListText(del);
  return q;
}

}  // namespace vantoro::network
