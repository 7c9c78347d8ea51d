/*
 * Writes each non-control code point to the UTF-8 output, turns the three line-break controls into
 * the configured break character, and drops every other control.
 */
#include "si/TextSink.h"

#include "core/Utf8.h"

namespace vantoro::si {

void TextSink::Put(char32_t cp) {
  const bool control = cp < 0x20 || (cp >= 0x80 && cp < 0xA0) ||
                       (unicodeControls_ && cp >= 0xE080 && cp < 0xE0A0);
  if (!control) {
    core::AppendUtf8(out_, cp);
    return;
  }
  if (cp == 0x0A || cp == 0x8A || cp == 0xE08A) out_.push_back(lineBreak_);
}

}  // namespace vantoro::si
