#include "record/Recording.h"

namespace vantoro::record {

bool TRecording::MoveToNextDay(TSystemTime after) {
  const std::string days = CleanDays(Entry.days);
  if (days == kNoDays) return false;
  // A clock set far forward may skip many weeks; a year is enough to find
  // the next day and bounds the walk.
  for (int step = 1; step <= 400; ++step) {
    const int32_t date = Entry.date + step;
    if (days[static_cast<size_t>(WeekdayOf(date))] == '-') continue;
    const int32_t old = Entry.date;
    Entry.date = date;
    if (End() > after) return true;
    Entry.date = old;
  }
  return false;
}

}  // namespace vantoro::record
