#include <string>
#include <string_view>

#include "fuzz/FuzzTarget.h"
#include "record/TimerFile.h"

// Any text read as "recordings.ini" gives timers and kept lines that save
// and read back to the same timers, and a second save to the same bytes.
VANTORO_FUZZ_TARGET(timer_file)(const uint8_t* data, size_t size) {
  using namespace vantoro::record;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const TTimerFileContents first = ParseTimerFile(text);
  const std::string saved = SerializeTimerFile(first.timers, first.unread);
  const TTimerFileContents second = ParseTimerFile(saved);
  if (second.timers.size() != first.timers.size()) __builtin_trap();
  for (size_t i = 0; i < first.timers.size(); ++i)
    if (FormatTimerLine(first.timers[i].entry) != FormatTimerLine(second.timers[i].entry)) __builtin_trap();
  if (SerializeTimerFile(second.timers, second.unread) != saved) __builtin_trap();
  return 0;
}
