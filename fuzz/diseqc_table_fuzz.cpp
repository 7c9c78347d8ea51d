#include <string_view>

#include "fuzz/FuzzTarget.h"
#include "hardware/DiSEqCTable.h"

// "DiSEqC.ini" and its sequence texts: any text gives a sequence of whole
// commands (3..6 bytes, first byte E0..E7) and bounded pauses, or none.
VANTORO_FUZZ_TARGET(diseqc_table)(const uint8_t* data, size_t size) {
  using namespace vantoro::hardware;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto check = [](const TDiSEqCSequence& s) {
    for (const TDiSEqCCommand& c : s) {
      if (c.IsPause()) {
        if (c.PauseMs() < 1 || c.PauseMs() > kMaxPauseMs) __builtin_trap();
      } else if (c.Length < 3 || c.Length > kDiSEqCMaxBytes || c.Message[0] < 0xE0 || c.Message[0] > 0xE7) {
        __builtin_trap();
      }
    }
  };
  check(ParseSequenceText(text));
  const TDiSEqCTable table(text);
  for (uint16_t value : {0, 192, 282, 1000, 3300}) check(table.BuildSequence(value));
  return 0;
}
