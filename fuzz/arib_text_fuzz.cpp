#include <span>
#include <string>

#include "core/Utf8.h"
#include "fuzz/FuzzTarget.h"
#include "si/AribText.h"

// Any bytes decode to valid UTF-8 or to a clean failure, and the text grows
// at most linearly with the field (RPC repeats one character up to 63 times).
VANTORO_FUZZ_TARGET(arib_text)(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> field(data, size);
  for (const auto defaults : {vantoro::si::AribDefaults::Japanese, vantoro::si::AribDefaults::Latin}) {
    const auto text = vantoro::si::DecodeAribText(field, defaults);
    if (!text) continue;
    if (!vantoro::core::IsValidUtf8(*text)) __builtin_trap();
    if (text->size() > 256 * size) __builtin_trap();
  }
  return 0;
}
