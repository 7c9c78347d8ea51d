/*
 * Gathers scan tunings from transponder list files. TuningsOf converts a parsed ".ini" list into
 * records, and TuningsFromFile reads either such a list or a dvbv5 file and keeps the entries of
 * one tuner type. ListsFor and FindList enumerate and look up the lists offered for a tuner type.
 * Files are read whole up to 1 MiB; when listing, unreadable or unparsable files are skipped, and
 * when loading, they are reported through error.
 */
#include "scan/ScanLists.h"

#include <algorithm>

#include "channels/DvbV5File.h"
#include "core/AtomicFile.h"
#include "core/Text.h"
#include "scan/ScanController.h"

namespace vantoro::scan {

namespace {

constexpr size_t kMaxListFile = 1u << 20;

// Yields a tuner type's table kinds for which = 0, 1, … until it returns nullptr. Terrestrial has
// two kinds, and the other known types have one each.
const char* TableKindsOf(uint8_t tunerType, int which) {
  switch (tunerType) {
    case channels::kSatellite: return which == 0 ? "dvb-s" : nullptr;
    case channels::kCable: return which == 0 ? "dvb-c" : nullptr;
    case channels::kTerrestrial: return which == 0 ? "dvb-t" : which == 1 ? "isdb-t" : nullptr;
    case channels::kATSC: return which == 0 ? "atsc" : nullptr;
    default: return nullptr;
  }
}

}  // namespace

std::vector<channels::TTuningRecord> TuningsOf(const channels::TSatPos& list) {
  std::vector<channels::TTuningRecord> out;
  for (const channels::TTransponder& t : list.Transponders) {
    if (t.Frequency == 0) continue;
    // Starts from the tuner type's defaults; the list's own symbol rate, FEC and modulation then
    // overwrite them, even when they are 0.
    channels::TTuningRecord r = TuningForFrequency(list.TunerType, t.Frequency);
    r.Symbolrate = static_cast<int32_t>(t.Symbolrate);
    r.FEC = t.FEC;
    r.SatModulation = t.SatModulation;
    switch (list.TunerType) {
      // Taken modulo 6, which keeps the index within 0 to 5.
      case channels::kCable: r.Polarity = t.Polarity % 6; break;
      case channels::kSatellite:
        r.Polarity = t.Polarity & 1;
        channels::ApplyLNB(r, static_cast<uint16_t>(list.LOF1), static_cast<uint16_t>(list.LOF2),
                 static_cast<uint16_t>(list.LOFSW));
        r.DiseqC = static_cast<uint8_t>(list.DiSEqC);
        // A position of 3600 or more is not stored as the orbital position, which then keeps the
        // record's default.
        if (list.Position < 3600) r.OrbitalPos = static_cast<uint16_t>(list.Position);
        if (r.DiseqC == 8 || r.DiseqC == 9) r.DiSEqCValue = static_cast<uint16_t>(list.Position);
        break;
      case channels::kTerrestrial:
      case channels::kATSC:
        // Values of 6 and above are first reduced by 6 and then taken modulo 3; for example, both
        // 7 and 4 give 1.
        r.Polarity = static_cast<uint8_t>((t.Polarity < 6 ? t.Polarity : t.Polarity - 6) % 3);
        channels::SetPLP(r, t.StreamID);
        break;
      default: break;
    }
    out.push_back(r);
  }
  return out;
}

std::optional<std::vector<channels::TTuningRecord>> TuningsFromFile(const std::filesystem::path& file,
                                                                    uint8_t tunerType, std::string& error) {
  std::vector<channels::TTuningRecord> out;
  size_t other = 0;
  if (core::EqualsIgnoreCase(file.extension().string(), ".ini")) {
    std::string text;
    if (const auto s = core::ReadWholeFile(file, text, kMaxListFile); !s.ok()) {
      error = s.message();
      return std::nullopt;
    }
    const auto list = channels::ParseSatPos(text);
    if (!list) {
      error = file.string() + ": not a transponder list (no name, position or entries)";
      return std::nullopt;
    }
    // Only a list of the wanted tuner type is used; otherwise its entry count goes into the error
    // text.
    if (list->TunerType == tunerType) out = TuningsOf(*list);
    else other = list->Transponders.size();
  } else {
    channels::TDvbV5Document doc;
    if (const auto s = channels::ReadDvbV5File(file, doc); !s.ok()) {
      error = s.message();
      return std::nullopt;
    }
    for (const auto& e : doc.Entries) {
      const auto t = channels::TransponderOf(e);
      if (!t) continue;
      if (t->TunerType == tunerType) out.push_back(*t);
      else ++other;
    }
  }
  if (out.empty()) {
    // For example, a satellite list of 40 entries loaded for a cable tuner gives "…: no
    // transponders for this tuner type (40 of another kind)".
    error = file.string() + ": no transponders for this tuner type" +
            (other ? " (" + std::to_string(other) + " of another kind)" : "");
    return std::nullopt;
  }
  return out;
}

std::vector<TListChoice> ListsFor(uint8_t tunerType, const std::filesystem::path& transpondersFolder,
                                  const std::filesystem::path& tablesFolder) {
  std::vector<TListChoice> out;
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  // Any directory error, including a missing folder, ends the walk quietly and keeps what was
  // found so far.
  for (std::filesystem::directory_iterator it(transpondersFolder, ec), end; !ec && it != end; it.increment(ec))
    if (core::EqualsIgnoreCase(it->path().extension().string(), ".ini")) files.push_back(it->path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::string text;
    // Every list is read and parsed to learn its type and name, so each call costs a full read of
    // the folder.
    if (!core::ReadWholeFile(f, text, kMaxListFile).ok()) continue;
    const auto list = channels::ParseSatPos(text);
    if (list && list->TunerType == tunerType) out.push_back({list->Name, f});
  }
  for (int i = 0; const char* kind = TableKindsOf(tunerType, i); ++i)
    for (const auto& p : channels::DvbV5Tables(tablesFolder, kind))
      out.push_back({std::string(kind) + "/" + p.filename().string(), p});
  return out;
}

std::optional<std::filesystem::path> FindList(const std::string& name, uint8_t tunerType,
                                              const std::filesystem::path& transpondersFolder,
                                              const std::filesystem::path& tablesFolder) {
  for (const TListChoice& c : ListsFor(tunerType, transpondersFolder, tablesFolder))
    if (core::EqualsIgnoreCase(c.Label, name) || c.File.filename() == name) return c.File;
  return channels::FindDvbV5Table(tablesFolder, name);
}

}  // namespace vantoro::scan
