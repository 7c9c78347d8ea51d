/*
 * Chooses, steps through and remembers subtitle streams. TRememberedSubtitle turns an entry into a
 * per-channel record naming it by kind, PID, key, language and audience, writes it as five
 * comma-separated fields and parses that back, refusing anything outside its ranges.
 * ChooseSubtitle looks for the remembered stream first, by identity and then by kind, language and
 * audience, and otherwise ranks the streams in the preferred language. StepSubtitle cycles through
 * the list with a none position between the last and the first.
 */
#include "subtitles/SubtitleChoice.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

#include "core/Text.h"
#include "si/CharUtils.h"

namespace vantoro::subtitles {

namespace {

constexpr std::string_view kOff = "off";
constexpr uint8_t kHardOfHearingFirst = 0x20;
constexpr uint8_t kHardOfHearingLast = 0x25;
constexpr uint8_t kTeletextHearingImpairedPage = 5;
constexpr size_t kFields = 5;
constexpr std::array<std::pair<int, std::string_view>, 3> kKindNames{
    {{kSubEntryDVB, "dvb"}, {kSubEntryTeletext, "teletext"}, {kSubEntryBluRay, "bluray"}}};

std::string_view KindName(int kind) {
  for (const auto& [k, name] : kKindNames)
    if (k == kind) return name;
  // Unknown kinds give an empty name, which Parse then refuses.
  return {};
}

bool IsLanguageCode(std::string_view s) {
  // Exactly three ASCII letters; case is left to the callers.
  return s.size() == 3 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

}  // namespace

TRememberedSubtitle TRememberedSubtitle::Of(const TSubInfoEntry* entry) {
  TRememberedSubtitle r;
  if (!entry) return r;
  r.off = false;
  r.kind = entry->kind;
  r.PID = entry->PID;
  r.key = entry->key;
  // Only a real code is kept: the broadcaster's bytes could hold anything.
  const std::string language = entry->Language();
  // Otherwise language stays empty, which Parse accepts.
  if (IsLanguageCode(language)) r.language = core::ToLowerAscii(language);
  r.hearingImpaired = IsHearingImpaired(*entry);
  return r;
}

std::string TRememberedSubtitle::ToText() const {
  // A DVB stream on PID 1234 with key 0x00020001 in deu for the hard of hearing writes
  // "dvb,1234,131073,deu,1".
  if (off) return std::string(kOff);
  return std::string(KindName(kind)) + "," + std::to_string(PID) + "," + std::to_string(key) + "," + language + "," +
         (hearingImpaired ? "1" : "0");
}

std::optional<TRememberedSubtitle> TRememberedSubtitle::Parse(std::string_view text) {
  text = core::Trim(text);
  if (core::EqualsIgnoreCase(text, kOff)) return TRememberedSubtitle{};
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    fields.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    // Splitting stops at the sixth field, so extra commas fail the count check without the whole
    // text being split.
    if (comma == std::string_view::npos || fields.size() > kFields) break;
    start = comma + 1;
  }
  if (fields.size() != kFields) return std::nullopt;
  TRememberedSubtitle r;
  r.off = false;
  r.kind = 0;
  for (const auto& [k, name] : kKindNames)
    if (core::EqualsIgnoreCase(fields[0], name)) r.kind = k;
  const auto pid = core::ParseInt64(fields[1]);
  const auto key = core::ParseInt64(fields[2]);
  // The PID must fit 13 bits and the key 32 bits.
  if (r.kind == 0 || !pid || *pid < 0 || *pid > 0x1FFF || !key || *key < 0 || *key > UINT32_MAX) return std::nullopt;
  if (!fields[3].empty() && !IsLanguageCode(fields[3])) return std::nullopt;
  if (fields[4] != "0" && fields[4] != "1") return std::nullopt;
  r.PID = static_cast<uint16_t>(*pid);
  r.key = static_cast<uint32_t>(*key);
  r.language = core::ToLowerAscii(fields[3]);
  r.hearingImpaired = fields[4] == "1";
  return r;
}

bool IsHearingImpaired(const TSubInfoEntry& entry) {
  if (entry.kind == kSubEntryTeletext) return entry.type == kTeletextHearingImpairedPage;
  if (entry.kind == kSubEntryDVB) return entry.type >= kHardOfHearingFirst && entry.type <= kHardOfHearingLast;
  return false;
}

bool SameLanguage(std::string_view a, std::string_view b) {
  a = core::Trim(a);
  b = core::Trim(b);
  // Both must be three-letter codes, so an empty preference or language never matches.
  return IsLanguageCode(a) && IsLanguageCode(b) && si::NormaliseLanguage(a) == si::NormaliseLanguage(b);
}

int ChooseSubtitle(const std::vector<TSubInfoEntry>& streams, const std::optional<TRememberedSubtitle>& remembered,
                   const TSubtitlePreference& preference) {
  const int count = static_cast<int>(streams.size());
  if (remembered) {
    if (remembered->off) return -1;
    // First pass: the exact stream by kind, PID and key.
    for (int i = 0; i < count; ++i) {
      const TSubInfoEntry& e = streams[static_cast<size_t>(i)];
      if (e.kind == remembered->kind && e.PID == remembered->PID && e.key == remembered->key) return i;
    }
    // Second pass: the first stream of the same kind, language and audience; a record with an
    // empty language matches nothing here.
    for (int i = 0; i < count; ++i) {
      const TSubInfoEntry& e = streams[static_cast<size_t>(i)];
      if (e.kind == remembered->kind && SameLanguage(e.Language(), remembered->language) &&
          IsHearingImpaired(e) == remembered->hearingImpaired)
        return i;
    }
  }
  int best = -1;
  std::tuple<bool, bool> bestRank{};
  for (int i = 0; i < count; ++i) {
    const TSubInfoEntry& e = streams[static_cast<size_t>(i)];
    if (!SameLanguage(e.Language(), preference.language)) continue;
    // Lower ranks first; the first of equal ranks keeps its place.
    const std::tuple<bool, bool> rank{IsHearingImpaired(e) != preference.hearingImpaired, e.kind == kSubEntryTeletext};
    // Strict < keeps the first of equal ranks.
    if (best < 0 || rank < bestRank) {
      best = i;
      bestRank = rank;
    }
  }
  return best;
}

int StepSubtitle(int current, int count, int direction) {
  if (count <= 0) return -1;
  // An out-of-range choice is treated as none.
  if (current >= count) current = -1;  // the list shrank under the choice
  const int next = current + (direction > 0 ? 1 : -1);
  // With count 3: 2 going +1 gives -1 (none), -1 going +1 gives 0, 0 going -1 gives 2, and -1
  // going -1 gives 2.
  if (next >= count) return -1;
  return next < 0 ? count - 1 : next;
}

}  // namespace vantoro::subtitles
