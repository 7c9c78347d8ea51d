/*
 * Reads and writes the binary channel file, and reads the ini-style channel settings text. The
 * binary file is a magic prefix and a big-endian 16-bit version, followed by fixed-size records.
 * Each record is a TTuningRecord followed by three 26-byte text fields for root, name and
 * category, each made of a length byte and then the text. A name longer than its field spills the
 * remaining bytes behind the texts of the root and category fields. Loaded records are normalised
 * so that loading them again changes nothing.
 */
#include "channels/ChannelFile.h"

#include <algorithm>
#include <cmath>

#include "channels/ChannelList.h"
#include "core/ByteReader.h"
#include "core/CodePage.h"
#include "core/IniDocument.h"
#include "core/Text.h"
#include "core/Utf8.h"

namespace vantoro::channels {

namespace {

constexpr size_t kFieldSize = 26;
constexpr size_t kRootOffset = 52;
constexpr size_t kNameOffset = 78;
constexpr size_t kCategoryOffset = 104;
constexpr std::string_view kMagic = "\x04" "B2C2";

std::string_view FieldText(std::span<const uint8_t> field) {
  // The length byte is capped at kTextMax before the text is taken.
  const size_t len = std::min<size_t>(field[0], TChannelFileRecord::kTextMax);
  return {reinterpret_cast<const char*>(field.data() + 1), len};
}

// The spilled part of a long name in the tail of another text field.
std::string_view Spill(std::span<const uint8_t> field) {
  const size_t len = std::min<size_t>(field[0], TChannelFileRecord::kTextMax);
  // A spill needs a count byte and at least one byte after the text. Example: a root of 10 bytes
  // puts the count at byte 11 and allows up to 14 spilled bytes at bytes 12 to 25.
  if (len >= 24) return {};
  const size_t count = field[len + 1];
  // A count of zero means there is no spill, and a count that would run past the end of the field
  // is ignored.
  if (count == 0 || len + count >= 25) return {};
  return {reinterpret_cast<const char*>(field.data() + len + 2), count};
}

void WriteField(std::span<uint8_t> field, std::string_view text) {
  std::fill(field.begin(), field.end(), 0);
  // Callers pass texts already cut to kTextMax, so the length fits in the byte.
  field[0] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), field.begin() + 1);
}

// Appends up to 24 − L bytes of the rest of a name behind a field's text.
void WriteSpill(std::span<uint8_t> field, std::string_view& rest) {
  const size_t len = field[0];
  if (rest.empty() || len >= 24) return;
  // Example: a category text of 20 bytes takes at most 4 more bytes of the name.
  const size_t count = std::min(24 - len, rest.size());
  field[len + 1] = static_cast<uint8_t>(count);
  std::copy(rest.begin(), rest.begin() + static_cast<ptrdiff_t>(count), field.begin() + static_cast<ptrdiff_t>(len) + 2);
  rest.remove_prefix(count);
}

// Satellite frequencies are MHz; some writers stored kHz. Repeated, so that
// loading twice never changes a record again.
void SatelliteFrequencyToMHz(TTuningRecord& r) {
  // Example: 11778000 becomes 11778, which is below 1000000, so the loop stops.
  while (r.TunerType == kSatellite && r.Frequency >= 1000000)
    r.Frequency = static_cast<uint32_t>(std::lround(r.Frequency / 1000.0));
}

std::string_view FitText(std::string_view s) { return core::TruncateUtf8(s, TChannelFileRecord::kTextMax); }

}  // namespace

TChannelFileRecord TChannelFileRecord::Read(std::span<const uint8_t, kSize> bytes) {
  TChannelFileRecord r;
  r.Rec = TTuningRecord::Read(bytes.first(TTuningRecord::kSize));
  const auto root = bytes.subspan(kRootOffset, kFieldSize);
  const auto name = bytes.subspan(kNameOffset, kFieldSize);
  const auto category = bytes.subspan(kCategoryOffset, kFieldSize);
  std::string nameBytes(FieldText(name));
  // Spills are read only when the name field is full, root first and then category, the same order
  // in which Write fills them.
  if (nameBytes.size() == kTextMax) {
    nameBytes += Spill(root);
    nameBytes += Spill(category);
  }
  r.Root = core::DecodeLegacyText(FieldText(root));
  r.Name = core::DecodeLegacyText(nameBytes);
  r.Category = core::DecodeLegacyText(FieldText(category));
  return r;
}

void TChannelFileRecord::Write(std::span<uint8_t, kSize> out) const {
  std::fill(out.begin(), out.end(), 0);
  Rec.Write(out.first<TTuningRecord::kSize>());
  const std::string_view root = FitText(Root);
  const std::string_view category = FitText(Category);
  // The name is cut where it no longer fits, on a character boundary; the
  // pieces in between are plain bytes that the reader joins again.
  const size_t capacity = kTextMax + (root.size() < 24 ? 24 - root.size() : 0) +
                          (category.size() < 24 ? 24 - category.size() : 0);
  // Example: a root of 10 bytes and a category of 24 bytes or more give a capacity of kTextMax +
  // 14, so the name is cut to at most that many bytes.
  std::string_view name = core::TruncateUtf8(Name, capacity);
  const std::string_view head = name.substr(0, std::min(name.size(), kTextMax));
  std::string_view rest = name.substr(head.size());
  WriteField(out.subspan(kRootOffset, kFieldSize), root);
  WriteField(out.subspan(kNameOffset, kFieldSize), head);
  WriteField(out.subspan(kCategoryOffset, kFieldSize), category);
  // Spills are written after their fields because WriteField clears the field, and WriteSpill
  // reads the text length from byte 0.
  WriteSpill(out.subspan(kRootOffset, kFieldSize), rest);
  WriteSpill(out.subspan(kCategoryOffset, kFieldSize), rest);
}

void NormaliseLoadedRecord(TTuningRecord& r) {
  UpdateAVFlags(r);
  // The default position is given first, so that an extended DiSEqC entry
  // keys on the position the record will have; loading twice then changes
  // nothing the second time.
  if (r.OrbitalPos == 0) r.OrbitalPos = DefaultOrbitalPos(r.TunerType);
  if (r.DiseqC > 9) {
    r.DiseqC = 3;
    r.DiSEqCValue = 0;
  } else if (r.DiseqC <= 6) {
    r.DiSEqCValue = 0;
  } else if (r.DiseqC == 8 && r.DiSEqCValue != 0 && r.DiSEqCValue != r.OrbitalPos) {
    r.OrbitalPos = r.DiSEqCValue;
  } else if (r.DiseqC == 9) {
    r.DiSEqCValue = r.OrbitalPos;
  }
  SatelliteFrequencyToMHz(r);
  // Reserved bytes are zeroed on load, so they are written back as zero.
  r.Reserved2 = 0;
  r.Reserved17 = 0;
  r.Reserved22 = 0;
  r.Reserved25 = 0;
  // A group above 7 falls back to 0.
  if (r.Group > 7) r.Group = 0;
}

ChannelFileContents ParseChannelFile(std::span<const uint8_t> bytes) {
  ChannelFileContents out;
  core::ByteReader r(bytes);
  const std::string_view magic = r.chars(kMagic.size());
  const uint16_t version = r.u16be();
  // A short header, a wrong magic or a version below the minimum gives an empty result with
  // headerOk left false.
  if (!r.ok() || magic != kMagic || version < kChannelFileMinVersion) return out;
  out.headerOk = true;
  while (r.has(TChannelFileRecord::kSize)) {
    auto record = TChannelFileRecord::Read(r.bytes(TChannelFileRecord::kSize).first<TChannelFileRecord::kSize>());
    // Records with a frequency of 0 are skipped and not stored.
    if (record.Rec.Frequency == 0) continue;
    NormaliseLoadedRecord(record.Rec);
    out.records.push_back(std::move(record));
  }
  // A tail too short for a whole record is only counted, not parsed.
  out.trailingBytes = r.remaining();
  return out;
}

std::string SerializeChannelFile(const TChannelList& list) {
  std::string out;
  out.append(kMagic);
  out.push_back(static_cast<char>(kChannelFileVersion >> 8));
  out.push_back(static_cast<char>(kChannelFileVersion & 0xFF));
  uint8_t buf[TChannelFileRecord::kSize];
  for (size_t i = 0; i < list.Count(); ++i) {
    const TBaseChannel* c = list.ChannelAt(static_cast<int>(i));
    for (size_t v = 0; v < c->SubchannelCount(); ++v) {
      const TBaseChannel* variant = c->Subchannel(v);
      TChannelFileRecord record{variant->Rec, variant->Root(), variant->Name(), variant->Category()};
      // The variant flag is written from the position rather than from the stored flags: index 0
      // is unflagged and every later index is flagged.
      if (v == 0) record.Rec.Flags &= ~kFlagVariant;
      else record.Rec.Flags |= kFlagVariant;
      record.Write(buf);
      out.append(reinterpret_cast<const char*>(buf), sizeof buf);
    }
  }
  return out;
}

std::vector<TChannelFileRecord> ParseChannelSettingsText(std::string_view text) {
  const core::IniDocument doc = core::IniDocument::Parse(text);
  std::vector<TChannelFileRecord> out;
  // Sections Channel0, Channel1 and so on are read until the first one with a missing or zero
  // Frequency, so a gap ends the list.
  for (int n = 0;; ++n) {
    const std::string s = "Channel" + std::to_string(n);
    TTuningRecord r;
    r.TunerType = static_cast<uint8_t>(doc.ReadInteger(s, "TunerType", 1));
    // A frequency that does not parse counts as 0 and ends the list.
    r.Frequency = static_cast<uint32_t>(core::ParseInt64(doc.ReadString(s, "Frequency", "0")).value_or(0));
    if (r.Frequency == 0) break;
    // Satellite polarity is a letter, where "v" gives 1 and anything else gives 0; other tuner
    // types store a number.
    if (r.TunerType == kSatellite)
      r.Polarity = doc.ReadString(s, "Polarity", "h") == "v" ? 1 : 0;
    else
      r.Polarity = static_cast<uint8_t>(doc.ReadInteger(s, "Polarity", 0));
    r.Symbolrate = doc.ReadInteger(s, "Symbolrate", 22000);
    // FEC is stored one lower in the text, so the default -1 becomes 0.
    r.FEC = static_cast<uint8_t>(doc.ReadInteger(s, "FEC", -1) + 1);
    r.APID = static_cast<uint16_t>(doc.ReadInteger(s, "APID", 0));
    r.VPID = static_cast<uint16_t>(doc.ReadInteger(s, "VPID", 0));
    r.PMTPID = static_cast<uint16_t>(doc.ReadInteger(s, "PMTPID", 0));
    r.PCRPID = static_cast<uint16_t>(doc.ReadInteger(s, "PCRPID", 0));
    r.Flags = static_cast<uint8_t>(doc.ReadInteger(s, "Encrypted", 0));
    r.OrbitalPos = static_cast<uint16_t>(doc.ReadInteger(s, "OrbitalPos", 0));
    r.AC3 = static_cast<uint8_t>(doc.ReadInteger(s, "AC3", 0));
    r.LNBSelection = static_cast<uint8_t>(doc.ReadInteger(s, "LNB-Selection", 1));
    r.LNB = static_cast<uint16_t>(doc.ReadInteger(s, "LNB", 10600));
    r.DiseqC = static_cast<uint8_t>(doc.ReadInteger(s, "DiseqC", 0));
    r.DiSEqCValue = static_cast<uint16_t>(doc.ReadInteger(s, "DiSEqCValue", 0));
    r.TelePID = static_cast<uint16_t>(doc.ReadInteger(s, "TelePID", 0));
    r.SID = static_cast<uint16_t>(doc.ReadInteger(s, "SID", 0));
    r.StreamID = static_cast<uint16_t>(doc.ReadInteger(s, "StreamID", 0));
    r.NetworkID = static_cast<uint16_t>(doc.ReadInteger(s, "NetworkID", 0));
    r.SatModulation = static_cast<uint8_t>(doc.ReadInteger(s, "SatModulation", 0));
    r.Group = static_cast<uint8_t>(doc.ReadInteger(s, "Group", 0));
    const std::string language = doc.ReadString(s, "Language", "");
    // Language takes the first three characters, padded with zero bytes.
    for (size_t i = 0; i < 3; ++i) r.Language[i] = i < language.size() ? language[i] : '\0';
    r.EPGFlag = static_cast<uint8_t>(doc.ReadInteger(s, "EPGFlag", 0));
    r.Volume = static_cast<uint8_t>(doc.ReadInteger(s, "Volume", 0));
    r.Audiochannel = static_cast<uint8_t>(doc.ReadInteger(s, "Audiochannel", 0));
    SetPLP(r, doc.ReadInteger(s, "SubStreamID", -1));
    r.Reserved2 = 0;
    UpdateAVFlags(r);
    SatelliteFrequencyToMHz(r);
    // Unlike the binary file, an unknown DiSEqC mode here means none.
    if (r.DiseqC > 9) {
      r.DiseqC = 0;
      r.DiSEqCValue = 0;
    } else if (r.DiseqC <= 6) {
      r.DiSEqCValue = 0;
    }
    if (r.Group > 7) r.Group = 0;
    // Here the default position is set after the DiSEqC handling, and no mode 8 or mode 9
    // adjustment follows.
    if (r.OrbitalPos == 0) r.OrbitalPos = DefaultOrbitalPos(r.TunerType);
    out.push_back({r, doc.ReadString(s, "Root", "Root"), doc.ReadString(s, "Name", ""),
                   doc.ReadString(s, "Category", "Standard")});
  }
  return out;
}

}  // namespace vantoro::channels
