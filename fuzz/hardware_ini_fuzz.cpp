#include <memory>
#include <string>
#include <string_view>

#include "core/IniDocument.h"
#include "fuzz/FuzzTarget.h"
#include "hardware/DeviceListFile.h"

// Reads a device list from fuzzer-made file text. Every entry taken must be
// usable (a name, an instance id, a device number and its class); saving it
// and reading the result must give back every written entry, and saving that
// again must give the same text.

namespace {

using namespace vantoro::hardware;
using vantoro::core::IniDocument;

struct Classes {
  Classes() {
    for (uint8_t t = 0; t < kDeviceClassCount; ++t) {
      // Slots 2 and 9 stay placeholders, as in the program.
      if (t == 2 || t == 9) continue;
      classes[t] = std::make_unique<TDeviceClass>(t);
      table.Set(t, classes[t].get());
    }
  }
  std::unique_ptr<TDeviceClass> classes[kDeviceClassCount];
  TDeviceClassTable table;
};

std::string Save(const TDVBDevice& list, size_t& written) {
  IniDocument doc;
  written = WriteDeviceList(list, doc);
  return doc.Serialize();
}

}  // namespace

VANTORO_FUZZ_TARGET(hardware_ini)(const uint8_t* data, size_t size) {
  static const Classes classes;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  TDVBDevice first(classes.table, {});
  ReadDeviceList(first, IniDocument::Parse(text));
  for (size_t i = 0; i < first.Count(); ++i) {
    const TDeviceEntry& e = first.EntryAt(i);
    if (e.Name.empty() || e.InstID.empty() || e.DeviceNr < 0) __builtin_trap();
    if (!e.DeviceClass || e.DeviceClass != classes.table.ClassOf(e.DeviceType)) __builtin_trap();
  }

  size_t written = 0;
  const std::string saved = Save(first, written);
  if (written > first.Count()) __builtin_trap();
  TDVBDevice second(classes.table, {});
  ReadDeviceList(second, IniDocument::Parse(saved));
  if (second.Count() != written) __builtin_trap();
  size_t writtenAgain = 0;
  if (Save(second, writtenAgain) != saved || writtenAgain != written) __builtin_trap();
  return 0;
}
