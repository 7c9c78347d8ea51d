/*
 * Reads, writes and converts dvbv5 channel and transponder files. ParseDvbV5 turns text into named
 * blocks of upper-case key/value pairs, TransponderOf and ChannelOf turn a block into a tuning
 * record or into a channel with audio variants, and EntryOf with PutTransponder go the other way
 * for FormatDvbV5. ImportDvbV5Channels and ExportDvbV5Channels connect these to a channel list,
 * and FindDvbV5Table and DvbV5Tables locate scan-table files below a folder. Units change on the
 * way: satellite FREQUENCY is kHz in the file and MHz in the record, other systems use Hz and kHz,
 * and SYMBOL_RATE is symbols/s in the file and ksymbols/s in the record.
 */
#include "channels/DvbV5File.h"

#include <algorithm>
#include <array>

#include "core/AtomicFile.h"
#include "core/Text.h"
#include "core/Utf8.h"

namespace vantoro::channels {

namespace {

// Byte limits that Clean passes to the UTF-8 truncation of block names and of values.
constexpr size_t kMaxName = 255;
constexpr size_t kMaxValue = 255;
// The local oscillator in MHz, like the record's satellite frequency, for an LNB named "C-BAND".
// It is passed as the only oscillator, so ApplyLNB always picks it.
constexpr uint16_t kCBandLOF = 5150;

// Name-to-index pair for the lookup tables. Lookup goes from text to value and NameOf goes back; a
// table may give one value two names.
struct TNamed {
  const char* text;
  uint8_t value;
};

// The record's FEC indexes.
constexpr TNamed kFECs[] = {{"AUTO", 0}, {"NONE", 0}, {"1/2", 1}, {"2/3", 2}, {"3/4", 3}, {"5/6", 4},
                            {"7/8", 5},  {"8/9", 6},  {"3/5", 7}, {"4/5", 8}, {"9/10", 9}};
// Cable QAM indexes.
constexpr TNamed kQAMs[] = {{"QAM/AUTO", 0}, {"QAM/16", 1}, {"QAM/32", 2}, {"QAM/64", 3}, {"QAM/128", 4}, {"QAM/256", 5}};
// Satellite modulation bits.
constexpr TNamed kSatModulations[] = {{"QPSK", 1}, {"PSK/8", 2}, {"APSK/16", 3}};
// DVB-S2 roll-off names. TransponderOf stores the index in bits 3 and 4 of SatModulation.
constexpr TNamed kRollOffs[] = {{"35", 0}, {"25", 1}, {"20", 2}};
// Terrestrial bandwidth indexes, by kHz.
constexpr std::array<std::pair<uint32_t, uint8_t>, 6> kBandwidths{
    {{6000, 0}, {7000, 1}, {8000, 2}, {5000, 3}, {10000, 4}, {1712, 5}}};

// Matches case-insensitively and the first matching name wins. A missing key or an unknown name
// gives nothing, which callers turn into index 0 with value_or.
std::optional<uint8_t> Lookup(std::span<const TNamed> table, const std::string* text) {
  if (!text) return std::nullopt;
  for (const TNamed& n : table)
    if (core::EqualsIgnoreCase(n.text, *text)) return n.value;
  return std::nullopt;
}

// Reverse lookup that returns the first name with the value, so FEC 0 is written as "AUTO", not
// "NONE". A value not in the table falls back to the first entry; for example, roll-off bits 3
// give "35".
const char* NameOf(std::span<const TNamed> table, uint8_t value) {
  for (const TNamed& n : table)
    if (n.value == value) return n.text;
  return table.front().text;
}

// Trims and truncates to max bytes, then drops the whole text if the result is not valid UTF-8. A
// bad name or value therefore becomes empty instead of being stored.
std::string Clean(std::string_view s, size_t max) {
  std::string out(core::TruncateUtf8(core::Trim(s), max));
  return core::IsValidUtf8(out) ? out : std::string();
}

// Parses a space-separated PID list such as "101 102" and keeps at most 32 entries. A word that
// does not parse or fails the PID checks is skipped, and the words after it are still read.
std::vector<uint16_t> PIDList(const std::string* text) {
  std::vector<uint16_t> out;
  if (!text) return out;
  std::string_view rest = *text;
  while (!rest.empty() && out.size() < 32) {
    const size_t space = rest.find(' ');
    const auto n = core::ParseInt64(rest.substr(0, space));
    if (n && IsValidPID(static_cast<uint16_t>(*n)) && *n < 8191) out.push_back(static_cast<uint16_t>(*n));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return out;
}

}  // namespace

// Linear search in file order. ParseDvbV5 stores keys upper case, so the key must be given upper
// case.
const std::string* TDvbV5Entry::Find(std::string_view key) const {
  for (const auto& [k, v] : Properties)
    if (k == key) return &v;
  return nullptr;
}

std::optional<int64_t> TDvbV5Entry::Number(std::string_view key) const {
  const std::string* v = Find(key);
  return v ? core::ParseInt64(*v) : std::nullopt;
}

// Replaces the value of an existing key in place, keeping its position, or else appends. A key
// repeated in a block therefore keeps its first position and its last value.
void TDvbV5Entry::Set(std::string key, std::string value) {
  for (auto& [k, v] : Properties)
    if (k == key) {
      v = std::move(value);
      return;
    }
  Properties.emplace_back(std::move(key), std::move(value));
}

TDvbV5Document ParseDvbV5(std::string_view text) {
  TDvbV5Document doc;
  // Text past the size limit is dropped before the split into lines, so the last line kept may be
  // cut short; Truncated reports this.
  if (text.size() > kMaxDvbV5FileSize) {
    text = text.substr(0, kMaxDvbV5FileSize);
    doc.Truncated = true;
  }
  for (std::string_view raw : core::SplitLines(text)) {
    if (raw.size() > kMaxDvbV5Line) {
      ++doc.SkippedLines;
      continue;
    }
    // Everything from the first '#' on is a comment, so a value cannot hold '#'. FormatDvbV5
    // replaces it with a space for the same reason.
    const size_t hash = raw.find('#');
    const std::string_view line = core::Trim(raw.substr(0, hash));
    if (line.empty()) continue;
    // A block head needs both brackets; "[name" is counted as skipped. Reaching the block limit
    // ends the parse instead of skipping the head, so the following keys are not added to the
    // previous block.
    if (line.front() == '[') {
      if (line.back() != ']') {
        ++doc.SkippedLines;
        continue;
      }
      if (doc.Entries.size() >= kMaxDvbV5Entries) {
        doc.Truncated = true;
        break;
      }
      doc.Entries.push_back({Clean(line.substr(1, line.size() - 2), kMaxName), {}});
      continue;
    }
    const size_t equals = line.find('=');
    // Key lines before the first block head have no block to go into and are skipped.
    if (equals == std::string_view::npos || doc.Entries.empty()) {
      ++doc.SkippedLines;
      continue;
    }
    TDvbV5Entry& entry = doc.Entries.back();
    std::string key(core::Trim(line.substr(0, equals)));
    // Upper-cases ASCII letters only, so Find matches "frequency" and "FREQUENCY" alike; other
    // bytes stay as they are.
    std::transform(key.begin(), key.end(), key.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
    // The key limit is checked before Set, so once a block holds kMaxDvbV5Properties keys, even a
    // repeat of an existing key is skipped.
    if (key.empty() || entry.Properties.size() >= kMaxDvbV5Properties) {
      ++doc.SkippedLines;
      continue;
    }
    entry.Set(std::move(key), Clean(line.substr(equals + 1), kMaxValue));
  }
  return doc;
}

core::Status ReadDvbV5File(const std::filesystem::path& path, TDvbV5Document& out) {
  std::string text;
  if (auto s = core::ReadWholeFile(path, text, kMaxDvbV5FileSize); !s.ok()) return s;
  out = ParseDvbV5(text);
  // A file that parses to no block at all is reported as an error, so an empty or foreign file is
  // not taken as an empty list.
  if (out.Entries.empty()) return core::Status::Error(path.string() + ": no [name] blocks in the dvbv5 format");
  return core::Status::Ok();
}

std::string FormatDvbV5(const std::vector<TDvbV5Entry>& entries) {
  std::string out;
  for (const TDvbV5Entry& e : entries) {
    // A name cannot hold the characters that end it or start a comment.
    std::string name = e.Name;
    std::replace_if(name.begin(), name.end(), [](char c) { return c == ']' || c == '#' || c == '\n' || c == '\r'; }, ' ');
    out += "[" + name + "]\n";
    for (const auto& [k, v] : e.Properties) {
      std::string value = v;
      // Values lose '#' and line breaks so that each written line reads back as one key=value
      // pair. ']' may stay, because only a head line is checked for its closing bracket.
      std::replace_if(value.begin(), value.end(), [](char c) { return c == '#' || c == '\n' || c == '\r'; }, ' ');
      out += "\t" + k + " = " + value + "\n";
    }
    out += "\n";
  }
  return out;
}

std::optional<TTuningRecord> TransponderOf(const TDvbV5Entry& e) {
  const std::string* system = e.Find("DELIVERY_SYSTEM");
  const auto frequency = e.Number("FREQUENCY");
  // Requires DELIVERY_SYSTEM and a positive FREQUENCY no larger than 0xFFFFFFFF * 1000, the most
  // that still fits the uint32 field after division by 1000.
  if (!system || !frequency || *frequency <= 0 || *frequency > 0xFFFFFFFFLL * 1000) return std::nullopt;
  TTuningRecord r;
  const std::string s = core::ToLowerAscii(*system);
  const auto symbolRate = e.Number("SYMBOL_RATE");
  // Divides by 1000, rounding to nearest: 11836400 kHz gives 11836 MHz, and 474500500 Hz gives
  // 474501 kHz.
  const auto toKilo = [](int64_t v) { return static_cast<uint32_t>((v + 500) / 1000); };
  if (s == "dvbs" || s == "dvbs2") {
    r.TunerType = kSatellite;
    r.Frequency = toKilo(*frequency);  // kHz -> MHz
    const std::string* pol = e.Find("POLARIZATION");
    // Circular polarisations share the same bit: VERTICAL and RIGHT give 1, and anything else,
    // including a missing key, gives 0.
    r.Polarity = pol && (core::EqualsIgnoreCase(*pol, "VERTICAL") || core::EqualsIgnoreCase(*pol, "RIGHT")) ? 1 : 0;
    uint8_t mod = Lookup(kSatModulations, e.Find("MODULATION")).value_or(0);
    // For DVB-S2, SatModulation combines the modulation in bits 0-1, the second-generation flag,
    // the roll-off index shifted to bits 3-4 and the pilot flag. For example, PSK/8 with ROLLOFF
    // 25 gives 2, the flag and 1 << 3.
    if (s == "dvbs2") {
      mod |= kModSecondGeneration;
      mod |= static_cast<uint8_t>(Lookup(kRollOffs, e.Find("ROLLOFF")).value_or(0) << 3);
      if (const std::string* pilot = e.Find("PILOT"); pilot && core::EqualsIgnoreCase(*pilot, "ON")) mod |= kModPilotOrT2;
    }
    r.SatModulation = mod;
    r.FEC = Lookup(kFECs, e.Find("INNER_FEC")).value_or(0);
    // SYMBOL_RATE is in symbols/s, so 27500000 becomes 27500. A missing or out-of-range rate
    // leaves the field at its default.
    if (symbolRate && *symbolRate > 0 && *symbolRate < INT32_MAX) r.Symbolrate = static_cast<int32_t>(*symbolRate / 1000);
    // The files name the LNB at most; a C-band one has a single oscillator.
    if (const std::string* lnb = e.Find("LNB"); lnb && core::EqualsIgnoreCase(*lnb, "C-BAND"))
      ApplyLNB(r, kCBandLOF, 0, 0);
    else
      ApplyLNB(r, kUniversalLOF1, kUniversalLOF2, kUniversalLOFSwitch);
  } else if (s == "dvbc/annex_a" || s == "dvbc/annex_c") {
    r.TunerType = kCable;
    r.Frequency = toKilo(*frequency);  // Hz -> kHz
    // Cable records keep the QAM index in Polarity; QAM/256 stores 5, and an unknown modulation
    // gives 0 (QAM/AUTO).
    r.Polarity = Lookup(kQAMs, e.Find("MODULATION")).value_or(0);
    if (symbolRate && *symbolRate > 0 && *symbolRate < INT32_MAX) r.Symbolrate = static_cast<int32_t>(*symbolRate / 1000);
  } else if (s == "dvbt" || s == "dvbt2" || s == "isdbt") {
    r.TunerType = kTerrestrial;
    r.Frequency = toKilo(*frequency);
    const auto bandwidth = e.Number("BANDWIDTH_HZ");
    // BANDWIDTH_HZ becomes kHz; without it, ISDB-T assumes 6000 and the DVB-T systems 8000.
    // Polarity then takes the matching kBandwidths index: 7000000 Hz gives 1, and a width not in
    // the table keeps 2.
    const uint32_t kHz = bandwidth && *bandwidth > 0 ? static_cast<uint32_t>(*bandwidth / 1000) : (s == "isdbt" ? 6000 : 8000);
    r.Polarity = 2;
    for (const auto& [k, index] : kBandwidths)
      if (k == kHz) r.Polarity = index;
    // SatModulation must be set before SetPLP, which stores a PLP only for a second-generation
    // terrestrial record. STREAM_ID 0 is stored as SubStreamID 1.
    if (s == "dvbt2") {
      r.SatModulation = kModSecondGeneration;
      const auto plp = e.Number("STREAM_ID");
      SetPLP(r, plp && *plp >= 0 && *plp < 0xFFFF ? static_cast<int>(*plp) : 0);
    }
  } else if (s == "atsc" || s == "dvbc/annex_b") {
    // ATSC and cable Annex B share the ATSC tuner type and keep only the frequency.
    r.TunerType = kATSC;
    r.Frequency = toKilo(*frequency);
  } else {
    return std::nullopt;
  }
  // A frequency under 500 file units rounds to 0 and is rejected like a missing one.
  if (r.Frequency == 0) return std::nullopt;
  // Satellite records get 0, which SameTransponder and SameTuning treat as any position; the other
  // types get their type's code.
  r.OrbitalPos = DefaultOrbitalPos(r.TunerType);
  return r;
}

void PutTransponder(const TTuningRecord& r, TDvbV5Entry& e) {
  // Reverses TransponderOf's units by multiplying the record's frequency by 1000: MHz to kHz for
  // satellite, kHz to Hz otherwise. The uint64 keeps the product from overflowing.
  const std::string hz = std::to_string(uint64_t{r.Frequency} * 1000);
  switch (r.TunerType) {
    case kSatellite: {
      const bool s2 = IsSecondGeneration(r);
      e.Set("DELIVERY_SYSTEM", s2 ? "DVBS2" : "DVBS");
      e.Set("FREQUENCY", hz);  // MHz -> kHz
      e.Set("POLARIZATION", r.Polarity & 1 ? "VERTICAL" : "HORIZONTAL");
      e.Set("SYMBOL_RATE", std::to_string(int64_t{r.Symbolrate} * 1000));
      e.Set("INNER_FEC", NameOf(kFECs, r.FEC));
      // MODULATION is written only when the low two bits name one. Otherwise the key is left out,
      // which reads back as 0.
      if (r.SatModulation & 0x03) e.Set("MODULATION", NameOf(kSatModulations, r.SatModulation & 0x03));
      if (s2) {
        // Roll-off bits 3-4 map back through kRollOffs. A pilot that is not on is written as AUTO,
        // which TransponderOf reads as no pilot flag.
        e.Set("ROLLOFF", NameOf(kRollOffs, (r.SatModulation >> 3) & 0x03));
        e.Set("PILOT", r.SatModulation & kModPilotOrT2 ? "ON" : "AUTO");
      }
      break;
    }
    case kCable:
      // Cable is always written as Annex A, whichever annex it was read from.
      e.Set("DELIVERY_SYSTEM", "DVBC/ANNEX_A");
      e.Set("FREQUENCY", hz);
      e.Set("SYMBOL_RATE", std::to_string(int64_t{r.Symbolrate} * 1000));
      e.Set("MODULATION", NameOf(kQAMs, r.Polarity));
      break;
    case kTerrestrial:
      e.Set("DELIVERY_SYSTEM", IsSecondGeneration(r) ? "DVBT2" : "DVBT");
      e.Set("FREQUENCY", hz);
      e.Set("BANDWIDTH_HZ", std::to_string(uint64_t{BandwidthKHz(r)} * 1000));
      // SubStreamID holds PLP + 1, so 0 means no PLP and nothing is written.
      if (IsSecondGeneration(r) && r.SubStreamID != 0) e.Set("STREAM_ID", std::to_string(r.SubStreamID - 1));
      break;
    case kATSC:
      e.Set("DELIVERY_SYSTEM", "ATSC");
      e.Set("FREQUENCY", hz);
      e.Set("MODULATION", "VSB/8");
      break;
    default:
      break;
  }
}

std::unique_ptr<TBaseChannel> ChannelOf(const TDvbV5Entry& e, const std::string& root) {
  auto rec = TransponderOf(e);
  const auto sid = e.Number("SERVICE_ID");
  // The block must give a transponder and a SERVICE_ID in 1..65535. Otherwise the result is null,
  // and ImportDvbV5Channels skips it.
  if (!rec || !sid || *sid <= 0 || *sid > 0xFFFF) return nullptr;
  rec->SID = static_cast<uint16_t>(*sid);
  const auto video = PIDList(e.Find("VIDEO_PID"));
  const auto audio = PIDList(e.Find("AUDIO_PID"));
  if (!video.empty()) rec->VPID = video.front();
  if (!audio.empty()) rec->APID = audio.front();
  if (const auto tsid = e.Number("TRANSPORT_ID"); tsid && *tsid > 0 && *tsid <= 0xFFFF)
    rec->StreamID = static_cast<uint16_t>(*tsid);
  // Flags are set on the main record before the variants copy it, so each variant carries the same
  // video and audio bits.
  UpdateAVFlags(*rec);
  // A block whose name is empty, or was emptied by Clean, is named after its service, e.g.
  // "Service 28106".
  const std::string name = e.Name.empty() ? "Service " + std::to_string(*sid) : e.Name;
  auto channel = std::make_unique<TBaseChannel>(*rec, root, name, TBaseChannel::kUnknown);
  // The first audio PID goes to the main channel and each further one makes a variant. AUDIO_PID
  // "101 102 103" gives APID 101, plus variants "Name (1)" with 102 and "Name (2)" with 103.
  for (size_t k = 1; k < audio.size(); ++k) {
    TTuningRecord v = *rec;
    v.APID = audio[k];
    channel->AddSubchannel(std::make_unique<TBaseChannel>(v, root, name + " (" + std::to_string(k) + ")",
                                                          TBaseChannel::kUnknown, channel.get()));
  }
  return channel;
}

TDvbV5Entry EntryOf(const TBaseChannel& c) {
  TDvbV5Entry e;
  e.Name = c.Name();
  e.Set("SERVICE_ID", std::to_string(c.Rec.SID));
  if (IsValidPID(c.Rec.VPID)) e.Set("VIDEO_PID", std::to_string(c.Rec.VPID));
  std::string audio;
  // AUDIO_PID is built from the valid APIDs of the subchannels, joined by spaces; the main
  // record's APID is not added here.
  for (size_t k = 0; k < c.SubchannelCount(); ++k) {
    const uint16_t pid = c.Subchannel(k)->Rec.APID;
    if (!IsValidPID(pid)) continue;
    audio += (audio.empty() ? "" : " ") + std::to_string(pid);
  }
  if (!audio.empty()) e.Set("AUDIO_PID", audio);
  if (c.Rec.StreamID != 0) e.Set("TRANSPORT_ID", std::to_string(c.Rec.StreamID));
  // The transponder keys follow the service keys in the block's key order.
  PutTransponder(c.Rec, e);
  return e;
}

core::Status ImportDvbV5Channels(const std::filesystem::path& path, TChannelList& list, const std::string& root,
                                 int& added) {
  added = 0;
  TDvbV5Document doc;
  if (auto s = ReadDvbV5File(path, doc); !s.ok()) return s;
  TChannelList::TUpdate batch(list);
  for (const TDvbV5Entry& e : doc.Entries) {
    auto channel = ChannelOf(e, root);
    if (!channel) continue;
    // A channel whose service is already in the list is left out and not counted.
    if (!list.ListSameService(channel->Rec).empty()) continue;
    list.AddChannel(std::move(channel));
    ++added;
  }
  // Modified is raised only when something was added; an import of known channels leaves it as it
  // was.
  if (added > 0) list.Modified = true;
  return core::Status::Ok();
}

core::Status ExportDvbV5Channels(const std::filesystem::path& path, const TChannelList& list) {
  std::vector<TDvbV5Entry> entries;
  for (size_t i = 0; i < list.Count(); ++i) {
    const TBaseChannel& c = *list.ChannelAt(static_cast<int>(i));
    if (c.Rec.TunerType > kATSC) continue;  // network and stream channels have no dvbv5 form
    entries.push_back(EntryOf(c));
  }
  // An export with no channel of a dvbv5 tuner type fails without writing the file.
  if (entries.empty()) return core::Status::Error("no channels a dvbv5 file can hold");
  return core::WriteFileAtomically(path, FormatDvbV5(entries));
}

std::optional<std::filesystem::path> FindDvbV5Table(const std::filesystem::path& tablesFolder, const std::string& name) {
  // A name that is empty, contains "..", or starts with '/' is refused before any path is built.
  if (name.empty() || name.find("..") != std::string::npos || name.front() == '/') return std::nullopt;
  std::error_code ec;
  const std::filesystem::path direct = tablesFolder / name;
  // A name with a folder part is taken as it stands below the tables folder. A bare name is tried
  // in each kind folder in kDvbV5TableKinds order, and the first regular file wins; "Astra-19.2E"
  // finds dvb-s/Astra-19.2E.
  if (name.find('/') != std::string::npos) {
    if (std::filesystem::is_regular_file(direct, ec)) return direct;
    return std::nullopt;
  }
  for (const char* kind : kDvbV5TableKinds) {
    const std::filesystem::path p = tablesFolder / kind / name;
    // File system errors land in ec and count as no file.
    if (std::filesystem::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}

std::vector<std::filesystem::path> DvbV5Tables(const std::filesystem::path& tablesFolder, const std::string& kind) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  // An error opening or advancing the iterator ends the listing with what was gathered, so a
  // missing kind folder gives an empty list.
  for (std::filesystem::directory_iterator it(tablesFolder / kind, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) out.push_back(it->path());
  // Sorting by full path, which within one folder orders by file name.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vantoro::channels
