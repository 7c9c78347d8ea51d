#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vantoro::si {

// The graphic sets a string starts with before it designates any itself.
// Japanese broadcasts start with Kanji (G0), alphanumerics (G1), hiragana (G2)
// and katakana (G3); the Latin defaults (alphanumerics in G0 and G1, the Latin
// extension in G2 and the special Latin set in G3) serve the South American
// variant of the system.
enum class AribDefaults { Japanese, Latin };

// Decodes one string field in the ARIB STD-B24 8-unit code into UTF-8: Kanji
// (JIS X 0208 and the JIS X 0213 planes), hiragana, katakana, alphanumerics,
// the additional symbols and kanji of rows 85-86 and 90-94, the Latin sets,
// designations, locking and single shifts, the default macros and RPC. APR
// becomes a line feed; the other controls (colours, sizes, positions, CSI and
// TIME sequences) are skipped. Mosaic and DRCS characters have no text and
// are left out; a symbol without a text form becomes U+2588, an invalid code
// in a text set U+FFFD.
//
// The field is all there is: a sequence or character cut off at its end is
// dropped, and the output grows at most linearly with the field. nullopt when
// the field holds a control code the 8-unit code does not define, which means
// the bytes are most likely not ARIB text at all.
std::optional<std::string> DecodeAribText(std::span<const uint8_t> field,
                                          AribDefaults defaults = AribDefaults::Japanese);

}  // namespace vantoro::si
