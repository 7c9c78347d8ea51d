#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Status.h"

// "recordings.ini": the timers, one line each under "[VCR]" with the keys
// "0", "1", … and the value
//   title;channel id;dd.mm.yyyy;hh:nn:ss;hh:nn:ss;enabled;shutdown;days
// Titles hold no ";" (it is removed when a title is set), but a channel name
// may: the title is the first field, the six fixed fields are taken from the
// right, and the channel id is what lies between.
//
// Next to it the program keeps what a timer went through ("[VCRState]", same
// keys): a recording in progress with its first file, so that a program that
// was killed resumes into a next part, and the error of a failed one. Lines
// the program cannot read are kept under "[VCRUnread]" with their old key, so
// a hand-edited file loses nothing when it is saved again.

namespace vantoro::record {

inline constexpr const char* kTimerFileName = "recordings.ini";
inline constexpr const char* kNoDays = "-------";

struct TTimerEntry {
  std::string title;
  std::string channelId;
  int32_t date = 0;       // days since 1899-12-30
  int32_t startTime = 0;  // seconds of the day
  int32_t endTime = 0;
  bool enabled = true;
  bool shutdown = false;
  std::string days = kNoDays;  // Monday first; "-" not set
};

enum class TTimerState : uint8_t { Waiting = 0, Recording = 1, Failed = 2, Missed = 3, Done = 4 };

// What a timer went through, kept with it.
struct TTimerHistory {
  TTimerState state = TTimerState::Waiting;
  std::string message;           // why it failed or was missed
  std::filesystem::path file;    // the first file of its recording
};

struct TTimerRecord {
  TTimerEntry entry;
  TTimerHistory history;
};

struct TTimerFileContents {
  std::vector<TTimerRecord> timers;
  // Lines that could not be read, as "key=value", kept for the next save.
  std::vector<std::string> unread;
  // What was wrong, one sentence each, for the log and the user.
  std::vector<std::string> problems;
};

// Removes ";" and line breaks, which the line format cannot hold.
std::string CleanTimerText(std::string_view text);
// Seven characters, Monday first: anything but "-" sets the day.
std::string CleanDays(std::string_view days);
bool HasRepeatDays(std::string_view days);

std::string FormatTimerLine(const TTimerEntry& e);
// Nothing, with the reason, when the line is not a timer.
std::optional<TTimerEntry> ParseTimerLine(std::string_view line, std::string& why);

// "dd.mm.yyyy" (day 1–31, month 1–12, year 2001–9999; "yyyy-mm-dd" is
// taken too) and "hh:nn:ss" or "hh:nn".
std::optional<int32_t> ParseTimerDate(std::string_view text);
std::optional<int32_t> ParseTimerTime(std::string_view text);

// Reads the text of the file as far as it is sound.
TTimerFileContents ParseTimerFile(std::string_view bytes);
std::string SerializeTimerFile(const std::vector<TTimerRecord>& timers, const std::vector<std::string>& unread);

// Reads the file; a missing file is an empty list. When the file cannot be
// read but its backup ".bak" can, the backup is used and that is reported.
TTimerFileContents LoadTimerFile(const std::filesystem::path& path);
// Writes atomically; the previous file is kept as ".bak".
core::Status SaveTimerFile(const std::filesystem::path& path, const std::vector<TTimerRecord>& timers,
                           const std::vector<std::string>& unread);

}  // namespace vantoro::record
