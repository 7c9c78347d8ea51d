/*
 * Loads transponder lists from settings-style files. ParseSatPos reads the list name, the position
 * code and the LNB and DiSEqC presets, and derives the tuner type from the code. It hands each
 * numbered line to ParseTransponderLine, which splits the line with Fields and decodes the parts
 * with the small field parsers. The entries are then sorted by frequency. TSatList runs this over
 * every ".ini" file of a folder and keeps the lists of one tuner type.
 */
#include "channels/SatList.h"

#include <algorithm>

#include "core/AtomicFile.h"
#include "core/IniDocument.h"
#include "core/Text.h"

namespace vantoro::channels {

namespace {

constexpr size_t kMaxListFile = 1u << 20;

// A field that is empty or starts with '|' counts as absent, and the line parser stops at the
// first absent field.
std::optional<int64_t> Number(std::string_view field) {
  const std::string_view t = core::Trim(field);
  if (t.empty() || t.front() == '|') return std::nullopt;
  return core::ParseInt64(t);
}

// A polarity or modulation field: a number, or a letter ("V" = 1).
std::optional<uint8_t> PolarityField(std::string_view field) {
  const std::string_view t = core::Trim(field);
  if (t.empty() || t.front() == '|') return std::nullopt;
  // Digits give the value itself in 0..255, which is the QAM or bandwidth index for cable and
  // terrestrial lists. A letter other than V or v, such as "H", gives 0.
  if (t.front() >= '0' && t.front() <= '9') {
    const auto n = core::ParseInt64(t);
    if (!n || *n < 0 || *n > 255) return std::nullopt;
    return static_cast<uint8_t>(*n);
  }
  return (t.front() == 'V' || t.front() == 'v') ? 1 : 0;
}

// A FEC code is the rate's digits run together, so 34 (3/4) gives index 3. Both 91 and 910 mean
// 9/10, and an unknown code gives 0.
uint8_t FECOfCode(int64_t code) {
  switch (code) {
    case 12: return 1;
    case 23: return 2;
    case 34: return 3;
    case 56: return 4;
    case 78: return 5;
    case 89: return 6;
    case 35: return 7;
    case 45: return 8;
    case 91:
    case 910: return 9;
    default: return 0;
  }
}

// Splits into at most eight fields and drops anything after the eighth comma. There is always at
// least one field, so f[0] exists even for an empty line.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  while (out.size() < 8) {
    const size_t comma = line.find(',');
    out.push_back(line.substr(0, comma));
    if (comma == std::string_view::npos) break;
    line.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

uint8_t TunerTypeOfPosition(uint32_t code) {
  if (code >= 4000 && code <= 4999) return 0;
  if (code >= 5000 && code <= 5999) return 2;
  if (code >= 6000 && code <= 6999) return 3;
  if (code >= 7000 && code <= 7999) return 4;
  return 1;
}

std::optional<TTransponder> ParseTransponderLine(std::string_view line, uint8_t tunerType) {
  const auto f = Fields(line);
  TTransponder t;
  const bool terrestrial = tunerType == 2 || tunerType == 3;
  // Terrestrial and ATSC entries start with StreamID -1 (no PLP), which stays when the line ends
  // early.
  if (terrestrial) t.StreamID = -1;
  const auto frequency = Number(f[0]);
  if (!frequency || *frequency <= 0 || *frequency > UINT32_MAX) return std::nullopt;
  t.Frequency = static_cast<uint32_t>(*frequency);
  // Satellite frequencies of 1000000 or more are taken as kHz and rounded to MHz, e.g. 11836000
  // becomes 11836.
  if (tunerType == 1 && *frequency >= 1000000) t.Frequency = static_cast<uint32_t>((*frequency + 500) / 1000);
  // Each further field is optional: a missing or unreadable field ends parsing and returns what
  // was read so far.
  if (f.size() < 2) return t;
  const auto polarity = PolarityField(f[1]);
  if (!polarity) return t;
  t.Polarity = *polarity;
  if (f.size() < 3) return t;
  if (terrestrial) {
    if (tunerType == 3) return t;  // ATSC lists have two fields
    const auto modulation = Number(f[2]);
    if (!modulation || *modulation < 0 || *modulation > 255) return t;
    t.SatModulation = static_cast<uint8_t>(*modulation);
    if (f.size() < 4) return t;
    const auto plp = Number(f[3]);
    if (plp && *plp >= -1 && *plp <= 0xFFFF) t.StreamID = static_cast<int32_t>(*plp);
    return t;
  }
  const auto rate = Number(f[2]);
  if (!rate || *rate < 0 || *rate > UINT32_MAX) return t;
  // A rate of 1000000 or more is taken as symbols/s, e.g. 27500000 becomes 27500.
  t.Symbolrate = static_cast<uint32_t>(*rate >= 1000000 ? *rate / 1000 : *rate);
  if (f.size() < 4) return t;
  const auto fec = Number(f[3]);
  if (!fec) return t;
  t.FEC = FECOfCode(*fec);
  if (f.size() < 5) return t;
  const std::string_view system = core::Trim(f[4]);
  if (system.empty() || system.front() == '|') return t;
  // A numeric fifth field is stored as SatModulation unchanged; a number out of range leaves it at
  // 0.
  if (const auto n = core::ParseInt64(system)) {
    if (*n >= 0 && *n <= 255) t.SatModulation = static_cast<uint8_t>(*n);
    return t;
  }
  std::string upper(system);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
  // Text is understood only as "DVB-S" or "S2", in any case. S2 sets 0x04 and the sixth field adds
  // the modulation, so "S2,8PSK" gives 0x06; an unknown modulation leaves 0x04 alone.
  if (upper != "DVB-S" && upper != "S2") return t;
  uint8_t modulation = upper == "S2" ? 0x04 : 0;
  if (f.size() >= 6) {
    std::string m(core::Trim(f[5]));
    std::transform(m.begin(), m.end(), m.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
    if (m == "QPSK") modulation += 1;
    else if (m == "8PSK") modulation += 2;
    else if (m == "16APSK") modulation += 3;
  }
  t.SatModulation = modulation;
  return t;
}

std::optional<TSatPos> ParseSatPos(std::string_view text) {
  const core::IniDocument ini = core::IniDocument::Parse(text);
  TSatPos list;
  list.Name = ini.ReadString("SATTYPE", "2", "");
  // Key 0 of the DVB section holds the entry count, and keys 1..count hold the lines. The count is
  // capped at kMaxTransponders.
  const int32_t count = ini.ReadInteger("DVB", "0", 0);
  const std::string code = std::string(core::Trim(ini.ReadString("SATTYPE", "1", "")));
  if (list.Name.empty() || count < 1 || code.empty()) return std::nullopt;
  const auto position = core::ParseInt64(code);
  // A non-numeric or out-of-range code becomes 0, which TunerTypeOfPosition maps to satellite.
  list.Position = position && *position >= 0 && *position <= UINT32_MAX ? static_cast<uint32_t>(*position) : 0;
  list.TunerType = TunerTypeOfPosition(list.Position);
  list.DiSEqC = static_cast<uint16_t>(ini.ReadInteger("SATTYPE", "3", 3));
  list.LOF1 = static_cast<uint32_t>(ini.ReadInteger("SATTYPE", "4", 9750));
  list.LOF2 = static_cast<uint32_t>(ini.ReadInteger("SATTYPE", "5", 10600));
  list.LOFSW = static_cast<uint32_t>(ini.ReadInteger("SATTYPE", "6", 11700));
  list.European = list.TunerType == 2 && list.Name.find("(EUR)") != std::string::npos;
  const int32_t n = std::min<int32_t>(count, kMaxTransponders);
  list.Transponders.reserve(static_cast<size_t>(n));
  for (int32_t i = 1; i <= n; ++i) {
    const std::string line = ini.ReadString("DVB", std::to_string(i), "");
    // Missing lines are left out. A line that fails to parse still adds a zeroed entry (StreamID
    // -1 for terrestrial and ATSC), so it keeps a place in the list.
    if (line.empty()) continue;
    TTransponder t{};
    if (const auto parsed = ParseTransponderLine(line, list.TunerType)) t = *parsed;
    else if (list.TunerType == 2 || list.TunerType == 3) t.StreamID = -1;
    list.Transponders.push_back(t);
  }
  // By frequency, in the order of this exchange procedure (entries of equal
  // frequency keep the order it gives them).
  auto& e = list.Transponders;
  // Exchange sort: for each i from the end, swapping with any lower-index entry of higher
  // frequency leaves the largest of e[0..i] at i, giving ascending order.
  for (size_t i = e.size(); i-- > 1;)
    for (size_t j = 0; j < i; ++j)
      if (e[i].Frequency < e[j].Frequency) std::swap(e[i], e[j]);
  return list;
}

TSatList::TSatList(const std::filesystem::path& folder, uint8_t tunerType) : tunerType_(tunerType) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // Directory errors end the scan quietly with the files found so far. The extension match ignores
  // case, so "X.INI" counts.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& p = it->path();
    if (core::EqualsIgnoreCase(p.extension().string(), ".ini") && it->is_regular_file(ec)) files.push_back(p);
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::string text;
    // A file whose read fails is skipped, as is one that does not parse or belongs to another
    // tuner type.
    if (!core::ReadWholeFile(file, text, kMaxListFile).ok()) continue;
    auto list = ParseSatPos(text);
    if (list && list->TunerType == tunerType) lists_.push_back(std::move(*list));
  }
}

// Matches names case-insensitively; when names repeat, the first list in file-name order wins.
const TSatPos* TSatList::Find(std::string_view name) const {
  for (const TSatPos& l : lists_)
    if (core::EqualsIgnoreCase(l.Name, name)) return &l;
  return nullptr;
}

}  // namespace vantoro::channels
