#pragma once

#include <string>
#include <utility>

namespace vantoro::si {

// Collects decoded characters as UTF-8 and removes the DVB control codes on
// the way. They are removed as characters, after decoding, never as bytes, so
// a byte inside a multi-byte character can never be taken for one.
//
// Controls are U+0000–U+001F and U+0080–U+009F (0x86/0x87 switch emphasis
// on and off); the two-byte tables carry the same codes at U+E080–U+E09F.
// The line breaks among them (0x0A, 0x8A, 0xE08A) become lineBreak.
class TextSink {
 public:
  explicit TextSink(char lineBreak = '\n') : lineBreak_(lineBreak) {}

  // The private-use controls U+E080–U+E09F only exist in the Unicode and
  // two-byte tables; elsewhere those code points are left alone.
  void setUnicodeControls(bool on) { unicodeControls_ = on; }

  void Put(char32_t cp);
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  char lineBreak_;
  bool unicodeControls_ = false;
};

}  // namespace vantoro::si
