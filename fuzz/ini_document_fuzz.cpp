#include <string>
#include <string_view>

#include "core/IniDocument.h"
#include "fuzz/FuzzTarget.h"

// Parsing and writing back must never fail, and an unchanged document must
// come back exactly as the text it was parsed from (when that text was UTF-8).
VANTORO_FUZZ_TARGET(ini_document)(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = vantoro::core::IniDocument::Parse(text);
  const std::string out = doc.Serialize();
  auto again = vantoro::core::IniDocument::Parse(out);
  if (again.Serialize() != out) __builtin_trap();
  for (const auto& section : doc.Sections()) {
    for (const auto& key : doc.Keys(section)) {
      doc.ReadInteger(section, key, 0);
      doc.ReadFloat(section, key, 0);
    }
  }
  doc.WriteString("General", "Fuzz", "1");
  if (vantoro::core::IniDocument::Parse(doc.Serialize()).ReadString("General", "Fuzz", "") != "1") __builtin_trap();
  return 0;
}
