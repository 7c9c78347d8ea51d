#include "core/ByteReader.h"
#include "core/Utf8.h"
#include "fuzz/FuzzTarget.h"
#include "si/MultipleStrings.h"

// ATSC multiple string structures, read one after another until the input
// runs out; every text comes out as valid UTF-8.
VANTORO_FUZZ_TARGET(atsc_multiple_string)(const uint8_t* data, size_t size) {
  using namespace vantoro;
  core::ByteReader r(data, size);
  while (!r.atEnd()) {
    const auto ms = si::TMultipleString::Read(r);
    if (ms.Count() > 255) __builtin_trap();
    for (const auto& s : ms.strings()) {
      if (s.language.size() != 3 || !core::IsValidUtf8(s.text)) __builtin_trap();
    }
    if (!ms.complete()) break;
  }
  return 0;
}
