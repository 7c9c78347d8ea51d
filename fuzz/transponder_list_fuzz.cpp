#include <string_view>

#include "channels/SatList.h"
#include "fuzz/FuzzTarget.h"

// Transponder lists of the "Transponders" folder: any text gives a list
// within its limits or none, and every entry line of any tuner type parses
// without reading past its text.
VANTORO_FUZZ_TARGET(transponder_list)(const uint8_t* data, size_t size) {
  using namespace vantoro::channels;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto list = ParseSatPos(text)) {
    if (list->Transponders.size() > kMaxTransponders || list->Name.empty()) __builtin_trap();
    for (size_t i = 1; i < list->Transponders.size(); ++i)
      if (list->Transponders[i].Frequency < list->Transponders[i - 1].Frequency) __builtin_trap();
  }
  for (uint8_t type = 0; type < 4; ++type)
    if (const auto t = ParseTransponderLine(text.substr(0, 256), type); t && t->Frequency == 0) __builtin_trap();
  return 0;
}
