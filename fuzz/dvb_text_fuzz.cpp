#include <span>
#include <string_view>

#include "core/ByteReader.h"
#include "core/Utf8.h"
#include "fuzz/FuzzTarget.h"
#include "si/CharUtils.h"

namespace {

// Decoded text is always valid UTF-8 and, from the DVB tables, holds no
// control character but the line break (names not even that). ARIB text has
// rules of its own (its own fuzz target checks them).
void CheckText(std::string_view text, bool name, bool arib) {
  if (!vantoro::core::IsValidUtf8(text)) __builtin_trap();
  if (arib) return;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 && (name || b != '\n')) __builtin_trap();
  }
}

}  // namespace

// The first byte picks the options, the language and whether ARIB strings
// are recognised; the rest is a run of length-prefixed DVB strings, each also
// decoded as a name.
VANTORO_FUZZ_TARGET(dvb_text)(const uint8_t* data, size_t size) {
  using namespace vantoro;
  if (size < 1) return 0;
  static constexpr std::string_view kLanguages[] = {"eng", "pol", "hun", "ces", "rus", "gre",
                                                    "chi", "jpn", "tur", "ita", "ron", "heb"};
  const uint8_t control = data[0];
  si::TextOptions options;
  options.DVBEPGAsAnsi = control & 0x01;
  options.DVBEPGAsISO6937 = control & 0x02;
  options.Big5Old = control & 0x04;
  const bool arib = control & 0x80;
  if (!arib) options.aribDecode = nullptr;
  const std::string_view language = kLanguages[(control >> 3) % 16 % std::size(kLanguages)];

  core::ByteReader r(data + 1, size - 1);
  while (!r.atEnd()) {
    const size_t start = r.position();
    const si::DvbText t = si::ReadDvbStringWithLength(r, language, options);
    CheckText(t.text, false, arib);
    const auto field = std::span<const uint8_t>(data + 1 + start, r.position() - start).subspan(1);
    CheckText(si::DecodeDvbName(field, options), true, arib);
  }
  return 0;
}
