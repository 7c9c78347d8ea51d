#include "si/AribText.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/ByteReader.h"
#include "core/CodePage.h"
#include "core/Utf8.h"
#include "si/AribTables.h"

namespace vantoro::si {

namespace {

using core::ByteReader;

// C0 control codes.
constexpr uint8_t APR = 0x0D;
constexpr uint8_t LS1 = 0x0E;
constexpr uint8_t LS0 = 0x0F;
constexpr uint8_t PAPF = 0x16;
constexpr uint8_t SS2 = 0x19;
constexpr uint8_t ESC = 0x1B;
constexpr uint8_t APS = 0x1C;
constexpr uint8_t SS3 = 0x1D;
// C1 control codes that take parameters.
constexpr uint8_t SZX = 0x8B;
constexpr uint8_t COL = 0x90;
constexpr uint8_t FLC = 0x91;
constexpr uint8_t CDC = 0x92;
constexpr uint8_t POL = 0x93;
constexpr uint8_t WMM = 0x94;
constexpr uint8_t MACRO = 0x95;
constexpr uint8_t HLC = 0x97;
constexpr uint8_t RPC = 0x98;
constexpr uint8_t CSI = 0x9B;
constexpr uint8_t TIME = 0x9D;
// Final bytes of ESC that are locking shifts.
constexpr uint8_t LS2 = 0x6E;
constexpr uint8_t LS3 = 0x6F;
constexpr uint8_t LS1R = 0x7E;
constexpr uint8_t LS2R = 0x7D;
constexpr uint8_t LS3R = 0x7C;

constexpr std::string_view kNoSymbol = "\xE2\x96\x88";  // U+2588 FULL BLOCK
// The default macros only designate and shift; a macro inside a macro is
// not expanded, which keeps hostile input from recursing.
constexpr int kMaxMacroDepth = 1;

enum class SetKind : uint8_t {
  Kanji,  // JIS X 0208 plus the additional rows; also the additional-symbol set
  JisPlane1,
  JisPlane2,
  Alphanumeric,
  Hiragana,
  Katakana,
  JisKatakana,
  LatinExtension,
  SpecialLatin,
  Macro,
  NoText,  // mosaic, DRCS and sets the code does not define
};

struct GraphicSet {
  SetKind kind;
  uint8_t bytes;  // bytes per character
};

// A set designated with ESC 28..2B F (one byte) or ESC 24 [28..2B] F (two).
GraphicSet GSetFromFinal(uint8_t f, bool twoByte) {
  if (twoByte) {
    switch (f) {
      case 0x42:
      case 0x3B:
        return {SetKind::Kanji, 2};
      case 0x39:
        return {SetKind::JisPlane1, 2};
      case 0x3A:
        return {SetKind::JisPlane2, 2};
      default:
        return {SetKind::NoText, 2};
    }
  }
  switch (f) {
    case 0x4A:
    case 0x36:
      return {SetKind::Alphanumeric, 1};
    case 0x30:
    case 0x37:
      return {SetKind::Hiragana, 1};
    case 0x31:
    case 0x38:
      return {SetKind::Katakana, 1};
    case 0x49:
      return {SetKind::JisKatakana, 1};
    case 0x4B:
      return {SetKind::LatinExtension, 1};
    case 0x4C:
      return {SetKind::SpecialLatin, 1};
    default:  // mosaic A-D (0x32-0x35) and unknown sets
      return {SetKind::NoText, 1};
  }
}

// A set designated with ESC 28..2B 20 F or ESC 24 28..2B 20 F: DRCS, or the
// macro set (one byte, F = 0x70).
GraphicSet DrcsFromFinal(uint8_t f, bool twoByte) {
  if (!twoByte && f == 0x70) return {SetKind::Macro, 1};
  return {SetKind::NoText, static_cast<uint8_t>(twoByte ? 2 : 1)};
}

std::optional<uint8_t> Peek(const ByteReader& r) {
  if (r.atEnd()) return std::nullopt;
  return r.rest()[0];
}

// Takes the next byte when it lies in lo..hi.
std::optional<uint8_t> Take(ByteReader& r, uint8_t lo, uint8_t hi) {
  const auto c = Peek(r);
  if (!c || *c < lo || *c > hi) return std::nullopt;
  r.u8();
  return c;
}

// Skips up to n bytes; a sequence cut off by the end of the field ends there.
void SkipClamped(ByteReader& r, size_t n) { r.skip(std::min(n, r.remaining())); }

// CSI and TIME parameter strings: bytes 0x20-0x3F up to a final byte
// 0x40-0x7E. A byte of any other kind ends the sequence without being taken.
void SkipParameters(ByteReader& r) {
  while (const auto c = Peek(r)) {
    if (*c < 0x20 || *c > 0x7E) return;
    r.u8();
    if (*c >= 0x40) return;
  }
}

class Decoder {
 public:
  explicit Decoder(AribDefaults defaults) {
    if (defaults == AribDefaults::Japanese)
      g_ = {{{SetKind::Kanji, 2}, {SetKind::Alphanumeric, 1}, {SetKind::Hiragana, 1}, {SetKind::Katakana, 1}}};
    else
      g_ = {{{SetKind::Alphanumeric, 1},
             {SetKind::Alphanumeric, 1},
             {SetKind::LatinExtension, 1},
             {SetKind::SpecialLatin, 1}}};
  }

  // False when the bytes hold an undefined control code.
  bool Run(std::span<const uint8_t> bytes, int depth) {
    ByteReader r(bytes);
    while (!r.atEnd()) {
      const uint8_t b = r.u8();
      const uint8_t low = b & 0x7F;
      if (low < 0x20) {
        if (!Control(b, r)) return false;
      } else if (low == 0x20) {
        Emit(" ");
      } else if (low == 0x7F) {
        Emit("\x7F");
      } else {
        Graphic(b, r, depth);
      }
    }
    return true;
  }

  std::string& text() { return out_; }

 private:
  bool Control(uint8_t b, ByteReader& r) {
    switch (b) {
      case 0x00:  // NUL
      case 0x07:  // BEL
      case 0x08:  // APB
      case 0x09:  // APF
      case 0x0A:  // APD
      case 0x0B:  // APU
      case 0x0C:  // CS
      case 0x18:  // CAN
      case 0x1E:  // RS
      case 0x1F:  // US
        return true;
      case APR:
        out_ += '\n';
        return true;
      case LS0:
        gl_ = 0;
        return true;
      case LS1:
        gl_ = 1;
        return true;
      case SS2:
        singleShift_ = 2;
        return true;
      case SS3:
        singleShift_ = 3;
        return true;
      case PAPF:
        SkipClamped(r, 1);
        return true;
      case APS:
        SkipClamped(r, 2);
        return true;
      case ESC:
        Escape(r);
        return true;
    }
    if (b >= 0x80 && b <= 0x8A) return true;  // colours and character sizes
    switch (b) {
      case 0x99:  // SPL
      case 0x9A:  // STL
        return true;
      case SZX:
      case FLC:
      case POL:
      case WMM:
      case HLC:
        SkipClamped(r, 1);
        return true;
      case COL:
      case CDC:
        // A palette or conceal mode takes 0x20 and one more byte.
        SkipClamped(r, Peek(r) == 0x20 ? 2 : 1);
        return true;
      case RPC:
        if (const auto p = Peek(r)) {
          r.u8();
          // P1 = 0x40 + count; count 0 means "to the end of the line",
          // which has no meaning in a text, so the character stands once.
          if (*p > 0x40 && *p <= 0x7F) repeat_ = *p - 0x40u;
        }
        return true;
      case MACRO:
        SkipMacroDefinition(r);
        return true;
      case CSI:
        SkipParameters(r);
        return true;
      case TIME:
        if (const auto p = Peek(r)) {
          r.u8();
          if (*p == 0x20 || *p == 0x28)
            SkipClamped(r, 1);
          else if (*p == 0x29)
            SkipParameters(r);
        }
        return true;
    }
    return false;
  }

  // ESC sequences: intermediates 0x20-0x2F and a final byte 0x30-0x7E. A
  // byte of another kind ends a broken sequence without being taken, so a
  // control code after it still counts.
  void Escape(ByteReader& r) {
    const auto i1 = Take(r, 0x20, 0x7E);
    if (!i1) return;
    switch (*i1) {
      case LS2:
        gl_ = 2;
        return;
      case LS3:
        gl_ = 3;
        return;
      case LS1R:
        gr_ = 1;
        return;
      case LS2R:
        gr_ = 2;
        return;
      case LS3R:
        gr_ = 3;
        return;
    }
    const bool twoByte = *i1 == 0x24;
    uint8_t target = *i1;
    if (twoByte) {
      // ESC 24 F designates G0; ESC 24 28..2B F names the element.
      const auto i2 = Take(r, 0x28, 0x2B);
      target = i2 ? *i2 : uint8_t{0x28};
    } else if (*i1 < 0x28 || *i1 > 0x2B) {
      // Not a designation the code defines: pass over the rest of it.
      if (*i1 <= 0x2F) {
        while (Take(r, 0x20, 0x2F)) {
        }
        Take(r, 0x30, 0x7E);
      }
      return;
    }
    const size_t index = target - 0x28u;
    if (Take(r, 0x20, 0x20)) {
      if (const auto f = Take(r, 0x21, 0x7E)) g_[index] = DrcsFromFinal(*f, twoByte);
    } else if (const auto f = Take(r, 0x21, 0x7E)) {
      g_[index] = GSetFromFinal(*f, twoByte);
    }
  }

  // MACRO P1 <definition> MACRO 0x4F: definitions are not kept; the default
  // macros are all a string may invoke.
  void SkipMacroDefinition(ByteReader& r) {
    while (const auto c = Peek(r)) {
      r.u8();
      if (*c == MACRO && Peek(r) == 0x4F) {
        r.u8();
        return;
      }
    }
  }

  void Graphic(uint8_t b, ByteReader& r, int depth) {
    const uint8_t c1 = b & 0x7F;
    const size_t index = singleShift_ >= 0 ? static_cast<size_t>(singleShift_) : ((b & 0x80) ? gr_ : gl_);
    singleShift_ = -1;
    const GraphicSet set = g_[index];
    if (set.bytes == 2) {
      const auto next = Peek(r);
      if (!next) return;  // a character cut off by the end of the field
      const uint8_t c2 = *next & 0x7F;
      if (c2 < 0x21 || c2 > 0x7E) {
        // Not a second byte: the next byte is read on its own.
        EmitCodePoint(core::kReplacementChar);
        return;
      }
      r.u8();
      TwoByte(set.kind, c1, c2);
      return;
    }
    switch (set.kind) {
      case SetKind::Alphanumeric:
        // The alphanumeric set is JIS X 0201 Roman: a yen sign for the backslash.
        if (c1 == 0x5C)
          Emit("\xC2\xA5");
        else
          Emit(std::string_view(reinterpret_cast<const char*>(&c1), 1));
        return;
      case SetKind::Hiragana:
      case SetKind::Katakana:
        EmitCodePoint(Kana(set.kind, c1));
        return;
      case SetKind::JisKatakana:
        EmitCodePoint(c1 <= 0x5F ? char32_t{0xFF61} + (c1 - 0x21u) : core::kReplacementChar);
        return;
      case SetKind::LatinExtension:
        EmitCodePoint(arib::LatinExtension(c1));
        return;
      case SetKind::SpecialLatin: {
        const char32_t cp = arib::SpecialLatin(c1);
        EmitCodePoint(cp ? cp : core::kReplacementChar);
        return;
      }
      case SetKind::Macro: {
        const auto macro = arib::DefaultMacro(c1);
        if (!macro.empty() && depth < kMaxMacroDepth) Run(macro, depth + 1);
        return;
      }
      default:
        repeat_ = 1;  // the character has no text; RPC repeated it
        return;
    }
  }

  void TwoByte(SetKind kind, uint8_t c1, uint8_t c2) {
    const unsigned row = c1 - 0x20u;
    const unsigned cell = c2 - 0x20u;
    switch (kind) {
      case SetKind::Kanji: {
        if (row >= 85) {
          const char32_t cp = arib::AdditionalSymbol(row, cell);
          if (cp)
            EmitCodePoint(cp);
          else
            Emit(kNoSymbol);
          return;
        }
        const char32_t cp = arib::JisX0208(row, cell);
        EmitCodePoint(cp ? cp : core::kReplacementChar);
        return;
      }
      case SetKind::JisPlane1:
      case SetKind::JisPlane2: {
        // EUC-JISX0213 carries plane 1 with 0x80 added to both bytes and
        // plane 2 behind SS3 (0x8F).
        std::string euc;
        if (kind == SetKind::JisPlane2) euc += '\x8F';
        euc += static_cast<char>(c1 | 0x80);
        euc += static_cast<char>(c2 | 0x80);
        const auto utf8 = core::ToUtf8(euc, "EUC-JISX0213");
        if (utf8 && !utf8->empty() && core::IsValidUtf8(*utf8))
          Emit(*utf8);
        else
          EmitCodePoint(core::kReplacementChar);
        return;
      }
      default:
        repeat_ = 1;
        return;
    }
  }

  // Hiragana and katakana are JIS X 0208 rows 4 and 5; their last eight
  // positions hold iteration marks and punctuation from row 1.
  static char32_t Kana(SetKind kind, uint8_t c) {
    constexpr std::array<uint8_t, 8> kHiraganaExtras = {0x35, 0x36, 0x3C, 0x23, 0x56, 0x57, 0x22, 0x26};
    constexpr std::array<uint8_t, 8> kKatakanaExtras = {0x33, 0x34, 0x3C, 0x23, 0x56, 0x57, 0x22, 0x26};
    char32_t cp = 0;
    if (c < 0x77)
      cp = arib::JisX0208(kind == SetKind::Hiragana ? 4 : 5, c - 0x20u);
    else
      cp = arib::JisX0208(1, (kind == SetKind::Hiragana ? kHiraganaExtras : kKatakanaExtras)[c - 0x77u] - 0x20u);
    return cp ? cp : core::kReplacementChar;
  }

  void EmitCodePoint(char32_t cp) {
    std::string s;
    core::AppendUtf8(s, cp);
    Emit(s);
  }

  void Emit(std::string_view s) {
    for (unsigned i = 0; i < repeat_; ++i) out_ += s;
    repeat_ = 1;
  }

  std::array<GraphicSet, 4> g_{};
  size_t gl_ = 0;
  size_t gr_ = 2;
  int singleShift_ = -1;
  unsigned repeat_ = 1;
  std::string out_;
};

}  // namespace

std::optional<std::string> DecodeAribText(std::span<const uint8_t> field, AribDefaults defaults) {
  Decoder decoder(defaults);
  if (!decoder.Run(field, 0)) return std::nullopt;
  return std::move(decoder.text());
}

}  // namespace vantoro::si
