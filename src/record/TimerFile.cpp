/*
 * Stores the timer list as an INI document. Section VCR holds one line per timer under keys 0, 1,
 * 2 and so on. VCRState holds, under the same key, the history of each timer that is not waiting.
 * VCRUnread keeps lines that could not be read, so a save never loses them. Loading turns each
 * failed line into a problem plus an unread entry, and saving renumbers timers and unread lines
 * from 0. A load falls back to the .bak copy when the file is missing or unreadable; a save first
 * copies the previous file to .bak, then writes the new one atomically.
 */
#include "record/TimerFile.h"

#include <system_error>

#include <unistd.h>
#include <cerrno>

#include "core/AtomicFile.h"
#include "core/IniDocument.h"
#include "core/Text.h"
#include "record/TimerTime.h"

namespace vantoro::record {

namespace {

constexpr const char* kSection = "VCR";
constexpr const char* kStateSection = "VCRState";
constexpr const char* kUnreadSection = "VCRUnread";
// Date, start, end, enabled, shutdown and days: the last six fields of a timer line.
constexpr size_t kFixedFields = 6;
// More timers than anyone keeps; a larger file is damaged.
constexpr int kMaxTimers = 10000;
// 4 MiB, the read limit for both the file and its backup.
constexpr size_t kMaxFileBytes = 4u << 20;

// At most four digits, so the value stays at or below 9999 and cannot overflow; a sign, a space or
// empty text is rejected.
std::optional<int> Digits(std::string_view s) {
  if (s.empty() || s.size() > 4) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::optional<int32_t> ValidDate(int y, int m, int d) {
  // Years before 2001 are refused. February gets 29 days only in a Gregorian leap year; year 2100
  // is divisible by 100 but not by 400, so its February has 28.
  if (y < 2001 || y > 9999 || m < 1 || m > 12 || d < 1) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kDays[m - 1] + (m == 2 && leap ? 1 : 0)) return std::nullopt;
  return DateOf(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

// "true"/"false" in any case, else nothing.
std::optional<bool> BoolWord(std::string_view s) {
  if (core::EqualsIgnoreCase(s, "true")) return true;
  if (core::EqualsIgnoreCase(s, "false")) return false;
  return std::nullopt;
}

// Splits on every ';' and keeps empty fields: "a;;b" gives three fields, and "" gives one empty
// field.
std::vector<std::string_view> SplitFields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t from = 0;
  for (;;) {
    const size_t at = s.find(';', from);
    out.push_back(s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return out;
    from = at + 1;
  }
}

const char* StateWord(TTimerState s) {
  switch (s) {
    case TTimerState::Recording: return "recording";
    case TTimerState::Failed: return "failed";
    case TTimerState::Missed: return "missed";
    case TTimerState::Done: return "done";
    // Waiting and any other state are saved as waiting.
    default: return "waiting";
  }
}

std::optional<TTimerState> StateOf(std::string_view w) {
  // Matches the saved words in any case; an unknown word gives nothing, and the history is then
  // ignored.
  for (TTimerState s : {TTimerState::Waiting, TTimerState::Recording, TTimerState::Failed, TTimerState::Missed,
                        TTimerState::Done})
    if (core::EqualsIgnoreCase(w, StateWord(s))) return s;
  return std::nullopt;
}

// "dd.mm.yyyy;hh:nn:ss;state;message;file": the date and start name the
// timer the history belongs to, so a hand-edited list cannot lend it to another.
std::string FormatHistory(const TTimerRecord& r) {
  // The message is cleaned of ';' and line breaks, but the path is written as it is, because the
  // reader takes the path as the rest of the line.
  return DateText(r.entry.date) + ";" + TimeOfDayText(r.entry.startTime) + ";" + StateWord(r.history.state) + ";" +
         CleanTimerText(r.history.message) + ";" + r.history.file.string();
}

void ApplyHistory(std::string_view text, TTimerRecord& r) {
  const auto f = SplitFields(text);
  // Fewer than five fields, a date or start that no longer matches the timer, or an unknown state
  // each leave the history at its default.
  if (f.size() < 5) return;
  if (ParseTimerDate(f[0]) != r.entry.date || ParseTimerTime(f[1]) != r.entry.startTime) return;
  const auto state = StateOf(f[2]);
  if (!state) return;
  r.history.state = *state;
  r.history.message = std::string(f[3]);
  // The path is the rest; it may hold ";".
  const size_t at = f[0].size() + f[1].size() + f[2].size() + f[3].size() + 4;
  // The offset skips the first four fields and their four separators: fields of 10, 8, 4 and 0
  // characters put the path at 26.
  r.history.file = std::string(text.substr(at));
}

}  // namespace

// Strips ';', CR and LF so the text cannot split a field or a line of the file.
std::string CleanTimerText(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ';' && c != '\r' && c != '\n') out += c;
  return out;
}

std::string CleanDays(std::string_view days) {
  // Always seven characters, one per weekday. Any character other than '-' or space becomes 'T',
  // and days missing from a short input stay as they are in kNoDays.
  std::string out = kNoDays;
  for (size_t i = 0; i < 7 && i < days.size(); ++i)
    if (days[i] != '-' && days[i] != ' ') out[i] = 'T';
  return out;
}

bool HasRepeatDays(std::string_view days) { return CleanDays(days) != kNoDays; }

std::optional<int32_t> ParseTimerDate(std::string_view t) {
  // Accepts dd.mm.yyyy and yyyy-mm-dd. Both go through ValidDate, so a well-formed but impossible
  // day such as 31.04 is refused.
  if (t.size() == 10 && t[2] == '.' && t[5] == '.') {
    const auto d = Digits(t.substr(0, 2)), m = Digits(t.substr(3, 2)), y = Digits(t.substr(6, 4));
    if (d && m && y) return ValidDate(*y, *m, *d);
  }
  if (t.size() == 10 && t[4] == '-' && t[7] == '-') {
    const auto y = Digits(t.substr(0, 4)), m = Digits(t.substr(5, 2)), d = Digits(t.substr(8, 2));
    if (d && m && y) return ValidDate(*y, *m, *d);
  }
  return std::nullopt;
}

std::optional<int32_t> ParseTimerTime(std::string_view t) {
  // Accepts hh:nn or hh:nn:ss and returns seconds of the day: 07:30 gives 27000, and 23:59:59
  // gives 86399.
  if ((t.size() != 8 && t.size() != 5) || t[2] != ':' || (t.size() == 8 && t[5] != ':')) return std::nullopt;
  const auto h = Digits(t.substr(0, 2)), m = Digits(t.substr(3, 2));
  const auto s = t.size() == 8 ? Digits(t.substr(6, 2)) : std::optional<int>(0);
  if (!h || !m || !s || *h > 23 || *m > 59 || *s > 59) return std::nullopt;
  return *h * 3600 + *m * 60 + *s;
}

std::string FormatTimerLine(const TTimerEntry& e) {
  std::string id;
  // Unlike the title, the channel id keeps any ';' it holds; the parser rebuilds it from
  // everything between the title and the six fixed fields.
  for (char c : e.channelId)
    if (c != '\r' && c != '\n') id += c;
  return CleanTimerText(e.title) + ";" + id + ";" + DateText(e.date) + ";" +
         TimeOfDayText(e.startTime) + ";" + TimeOfDayText(e.endTime) + ";" + (e.enabled ? "True" : "False") + ";" +
         (e.shutdown ? "True" : "False") + ";" + CleanDays(e.days);
}

std::optional<TTimerEntry> ParseTimerLine(std::string_view line, std::string& why) {
  std::vector<std::string_view> f = SplitFields(line);
  // A line of an older program may end before the days.
  const bool noDays = f.size() == kFixedFields + 1;
  // Seven fields means an older line without days, which then gets kNoDays; six or fewer fields
  // are refused.
  if (f.size() < kFixedFields + 1) {
    why = "it has " + std::to_string(f.size()) + " fields instead of 8";
    return std::nullopt;
  }
  if (noDays) f.push_back(kNoDays);
  TTimerEntry e;
  e.title = std::string(f[0]);
  // right indexes the date field. With 9 fields it is 3, and the id spans f[1] and f[2].
  const size_t right = f.size() - kFixedFields;
  // The channel id is everything between the title and the fixed fields.
  const size_t idStart = f[0].size() + 1;
  size_t idLength = 0;
  // Sums the id pieces plus one separator between each pair, so the slice of the original line
  // keeps its ';': pieces of 3 and 4 characters give a length of 8.
  for (size_t i = 1; i < right; ++i) idLength += f[i].size() + (i > 1 ? 1 : 0);
  e.channelId = std::string(line.substr(idStart, idLength));
  // The date is checked before the times, and the channel after both, so a line with several
  // faults reports only the first of them.
  const auto date = ParseTimerDate(core::Trim(f[right]));
  const auto start = ParseTimerTime(core::Trim(f[right + 1]));
  const auto end = ParseTimerTime(core::Trim(f[right + 2]));
  if (!date) {
    why = "the date \"" + std::string(f[right]) + "\" is not dd.mm.yyyy";
    return std::nullopt;
  }
  if (!start || !end) {
    why = "the time \"" + std::string(!start ? f[right + 1] : f[right + 2]) + "\" is not hh:nn:ss";
    return std::nullopt;
  }
  if (e.channelId.empty()) {
    why = "it names no channel";
    return std::nullopt;
  }
  e.date = *date;
  e.startTime = *start;
  e.endTime = *end;
  // A word other than true or false leaves enabled on and shutdown off.
  e.enabled = BoolWord(core::Trim(f[right + 3])).value_or(true);
  e.shutdown = BoolWord(core::Trim(f[right + 4])).value_or(false);
  const std::string_view days = core::Trim(f[right + 5]);
  e.days = CleanDays(days);
  return e;
}

TTimerFileContents ParseTimerFile(std::string_view bytes) {
  TTimerFileContents out;
  const core::IniDocument doc = core::IniDocument::Parse(bytes);
  // Keys from "0" upward; the list ends at the first one missing.
  int n = 0;
  // At most kMaxTimers keys are read. A line that cannot be parsed still takes its number, so the
  // numbering continues past it, and its text goes to unread under its key.
  for (; n < kMaxTimers; ++n) {
    const auto value = doc.Get(kSection, std::to_string(n));
    if (!value) break;
    std::string why;
    if (auto e = ParseTimerLine(*value, why)) {
      TTimerRecord r;
      r.entry = std::move(*e);
      if (const auto h = doc.Get(kStateSection, std::to_string(n))) ApplyHistory(*h, r);
      out.timers.push_back(std::move(r));
    } else {
      out.problems.push_back("timer " + std::to_string(n) + " cannot be read: " + why);
      out.unread.push_back(std::to_string(n) + "=" + *value);
    }
  }
  // Keys after a gap, or that are not numbers, are not timers; they are kept.
  for (const std::string& key : doc.Keys(kSection)) {
    // Only canonical keys below n were read above. Keys such as "007", "-1", or any number after
    // the first missing one are reported and kept as unread; when the loop stopped at kMaxTimers,
    // keys from 10000 up land here too.
    const auto k = core::ParseInt32(key);
    if (k && *k >= 0 && *k < n && std::to_string(*k) == key) continue;
    out.problems.push_back("the line \"" + key + "\" follows a gap in the numbering and is not read");
    out.unread.push_back(key + "=" + doc.Get(kSection, key).value_or(""));
  }
  // Lines kept unread by an earlier save are carried along without a problem entry.
  for (const std::string& key : doc.Keys(kUnreadSection)) out.unread.push_back(key + "=" + doc.Get(kUnreadSection, key).value_or(""));
  return out;
}

std::string SerializeTimerFile(const std::vector<TTimerRecord>& timers, const std::vector<std::string>& unread) {
  core::IniDocument doc;
  // Timers are numbered from 0 in vector order, so a history written under the same number pairs
  // with its timer on the next load.
  for (size_t i = 0; i < timers.size(); ++i) doc.Set(kSection, std::to_string(i), FormatTimerLine(timers[i].entry));
  for (size_t i = 0; i < timers.size(); ++i)
    if (timers[i].history.state != TTimerState::Waiting)
      doc.Set(kStateSection, std::to_string(i), FormatHistory(timers[i]));
  // Unread lines keep their text; their keys are numbered anew so that two
  // saves never let them collide.
  for (size_t i = 0; i < unread.size(); ++i) doc.Set(kUnreadSection, std::to_string(i), unread[i].substr(unread[i].find('=') + 1));
  return doc.Serialize();
}

TTimerFileContents LoadTimerFile(const std::filesystem::path& path) {
  std::string bytes;
  std::error_code ec;
  // When both the file and its backup are missing, the result is empty with no problem. When only
  // the backup exists but cannot be read, the note is still added, but there are no timers.
  if (!std::filesystem::exists(path, ec)) {
    std::filesystem::path bak = path;
    bak += ".bak";
    if (!std::filesystem::exists(bak, ec)) return {};
    TTimerFileContents c;
    if (const core::Status s = core::ReadWholeFile(bak, bytes, kMaxFileBytes); s.ok()) c = ParseTimerFile(bytes);
    c.problems.insert(c.problems.begin(), path.filename().string() + " is missing; its backup was read");
    return c;
  }
  // A failed read of an existing file falls back to the backup and keeps the read error as the
  // first problem.
  if (const core::Status s = core::ReadWholeFile(path, bytes, kMaxFileBytes); !s.ok()) {
    TTimerFileContents c;
    std::filesystem::path bak = path;
    bak += ".bak";
    std::string old;
    if (core::ReadWholeFile(bak, old, kMaxFileBytes).ok()) c = ParseTimerFile(old);
    c.problems.insert(c.problems.begin(), s.message() + "; the backup was read");
    return c;
  }
  return ParseTimerFile(bytes);
}

core::Status SaveTimerFile(const std::filesystem::path& path, const std::vector<TTimerRecord>& timers,
                           const std::vector<std::string>& unread) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    // Only a refusal for lack of write permission stops the save here; other access errors go on
    // to the write.
    if (::access(path.c_str(), W_OK) != 0 && errno == EACCES) return core::Status::Error("Timer file readonly!");
    std::string old;
    // The previous file is copied to .bak before it is replaced, so a later load can fall back on
    // it.
    if (core::ReadWholeFile(path, old, kMaxFileBytes).ok()) {
      std::filesystem::path bak = path;
      bak += ".bak";
      // The backup is only a help; a failure to write it does not stop the save.
      (void)core::WriteFileAtomically(bak, old);
    }
  }
  // The result is whatever the atomic write reports.
  return core::WriteFileAtomically(path, SerializeTimerFile(timers, unread));
}

}  // namespace vantoro::record
