#pragma once

#include <cstdint>

// The character sets of teletext (ETS 300 706, 15): the Latin G0 set with
// its thirteen national option subsets, the non-Latin G0 sets, the G2 sets
// and the diacritical marks an X/26 triplet puts on a letter. Characters
// are named by the program's internal set numbers 1–19.

namespace vantoro::subtitles {

inline constexpr int kSetEnglish = 1;
inline constexpr int kSetItalian = 2;
inline constexpr int kSetGerman = 3;
inline constexpr int kSetFrench = 4;
inline constexpr int kSetPortugueseSpanish = 5;
inline constexpr int kSetSerbianLatin = 6;
inline constexpr int kSetCzechSlovak = 7;
inline constexpr int kSetSwedish = 8;
inline constexpr int kSetPolish = 9;
inline constexpr int kSetTurkish = 10;
inline constexpr int kSetRumanian = 11;
inline constexpr int kSetEstonian = 12;
inline constexpr int kSetLettish = 13;
inline constexpr int kSetRussian = 14;
inline constexpr int kSetHebrew = 15;
inline constexpr int kSetGreek = 16;
inline constexpr int kSetArabic = 17;
inline constexpr int kSetSerbianCyrillic = 18;
inline constexpr int kSetUkrainian = 19;
inline constexpr int kSetCount = 19;

// The sets a receiver for western and central Europe offers: 1, 2, 3, 4, 5,
// 7, 8 and 16.
inline constexpr uint32_t kDefaultRegionMask = 0x101BE;

// The set a 7-bit X/28 or M/29 designation code selects; 0 for none.
int SetOfDesignation(int code);
// The set a header's national option (C12–C14, 0–7) selects among those
// the region mask allows; English when it allows none.
int SetOfNationalOption(int option, uint32_t regionMask = kDefaultRegionMask);

// The Unicode character of a G0 code 0x20–0x7F in a set.
char32_t G0Char(int set, uint8_t code);
// The Unicode character of a G2 code 0x20–0x7F belonging to a G0 set.
char32_t G2Char(int set, uint8_t code);
// A letter with diacritical mark 1–15 (grave … caron) as one precomposed
// character; 0 when there is none.
char32_t Compose(int diacritic, char32_t letter);

}  // namespace vantoro::subtitles
