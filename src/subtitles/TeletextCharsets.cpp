/*
 * Maps teletext character codes to Unicode. G0Char gives the primary-set character of a 7-bit
 * code, G2Char the supplementary Latin one, and Compose the precomposed letter for a diacritic
 * over a base letter. SetOfDesignation and SetOfNationalOption choose the set number a page uses,
 * from a designation code or from the header's three national option bits filtered by a region
 * mask. The Latin sets 1–13 differ from ASCII only at thirteen code positions; the Cyrillic,
 * Greek, Hebrew and Arabic sets use their own tables or code-point offsets.
 */
#include "subtitles/TeletextCharsets.h"

#include <array>
#include <cstddef>

namespace vantoro::subtitles {

namespace {

// The thirteen positions of a national option subset.
constexpr std::array<uint8_t, 13> kNationalPositions = {0x23, 0x24, 0x40, 0x5B, 0x5C, 0x5D, 0x5E,
                                                        0x5F, 0x60, 0x7B, 0x7C, 0x7D, 0x7E};

// The national subsets of sets 1–13, in the order of kNationalPositions.
constexpr char32_t kNational[13][13] = {
    {U'£', U'$', U'@', U'←', U'½', U'→', U'↑', U'#', U'―', U'¼', U'‖', U'¾', U'÷'},  // English
    {U'£', U'$', U'é', U'°', U'ç', U'→', U'↑', U'#', U'ù', U'à', U'ò', U'è', U'ì'},  // Italian
    {U'#', U'$', U'§', U'Ä', U'Ö', U'Ü', U'^', U'_', U'°', U'ä', U'ö', U'ü', U'ß'},  // German
    {U'é', U'ï', U'à', U'ë', U'ê', U'ù', U'î', U'#', U'è', U'â', U'ô', U'û', U'ç'},  // French
    {U'ç', U'$', U'¡', U'á', U'é', U'í', U'ó', U'ú', U'¿', U'ü', U'ñ', U'è', U'à'},  // Portuguese/Spanish
    {U'#', U'Ë', U'Č', U'Ć', U'Ž', U'Đ', U'Š', U'ë', U'č', U'ć', U'ž', U'đ', U'š'},  // Serbian/Croatian/Slovenian
    {U'#', U'ů', U'č', U'ť', U'ž', U'ý', U'í', U'ř', U'é', U'á', U'ě', U'ú', U'š'},  // Czech/Slovak
    {U'#', U'¤', U'É', U'Ä', U'Ö', U'Å', U'Ü', U'_', U'é', U'ä', U'ö', U'å', U'ü'},  // Swedish/Finnish/Hungarian
    {U'#', U'ń', U'ą', U'Ƶ', U'Ś', U'Ł', U'ć', U'ó', U'ę', U'ż', U'ś', U'ł', U'ź'},  // Polish
    {U'₺', U'ğ', U'İ', U'Ş', U'Ö', U'Ç', U'Ü', U'Ğ', U'ı', U'ş', U'ö', U'ç', U'ü'},  // Turkish
    {U'#', U'¤', U'Ţ', U'Â', U'Ş', U'Ă', U'Î', U'ı', U'ţ', U'â', U'ş', U'ă', U'î'},  // Rumanian
    {U'#', U'õ', U'Š', U'Ä', U'Ö', U'Ž', U'Ü', U'Õ', U'š', U'ä', U'ö', U'ž', U'ü'},  // Estonian
    {U'#', U'$', U'Š', U'ė', U'ę', U'Ž', U'č', U'ū', U'š', U'ą', U'ų', U'ž', U'į'},  // Lettish/Lithuanian
};

// Cyrillic G0, codes 0x40–0x7F (Russian/Bulgarian; the Serbian/Croatian and
// Ukrainian options differ in a few places).
constexpr char32_t kRussian[64] = {
    U'Ю', U'А', U'Б', U'Ц', U'Д', U'Е', U'Ф', U'Г', U'Х', U'И', U'Й', U'К', U'Л', U'М', U'Н', U'О',
    U'П', U'Я', U'Р', U'С', U'Т', U'У', U'Ж', U'В', U'Ь', U'Ъ', U'З', U'Ш', U'Э', U'Щ', U'Ч', U'Ы',
    U'ю', U'а', U'б', U'ц', U'д', U'е', U'ф', U'г', U'х', U'и', U'й', U'к', U'л', U'м', U'н', U'о',
    U'п', U'я', U'р', U'с', U'т', U'у', U'ж', U'в', U'ь', U'ъ', U'з', U'ш', U'э', U'щ', U'ч', U'ы'};
// Same layout as kRussian, indexed by code − 0x40, with its own letters where the two alphabets
// differ.
constexpr char32_t kSerbianCyrillic[64] = {
    U'Ч', U'А', U'Б', U'Ц', U'Д', U'Е', U'Ф', U'Г', U'Х', U'И', U'Ј', U'К', U'Л', U'М', U'Н', U'О',
    U'П', U'Ќ', U'Р', U'С', U'Т', U'У', U'В', U'Ѓ', U'Љ', U'Њ', U'З', U'Ћ', U'Ж', U'Ђ', U'Ш', U'Џ',
    U'ч', U'а', U'б', U'ц', U'д', U'е', U'ф', U'г', U'х', U'и', U'ј', U'к', U'л', U'м', U'н', U'о',
    U'п', U'ќ', U'р', U'с', U'т', U'у', U'в', U'ѓ', U'љ', U'њ', U'з', U'ћ', U'ж', U'ђ', U'ш', U'џ'};

// Latin G2, codes 0x20–0x7F.
constexpr char32_t kLatinG2[96] = {
    U' ', U'¡', U'¢', U'£', U'$', U'¥', U'#', U'§', U'¤', U'‘', U'“', U'«', U'←', U'↑', U'→', U'↓',
    U'°', U'±', U'²', U'³', U'×', U'µ', U'¶', U'·', U'÷', U'’', U'”', U'»', U'¼', U'½', U'¾', U'¿',
    U' ', U'`', U'´', U'ˆ', U'˜', U'¯', U'˘', U'˙', U'¨', U'.', U'˚', U'¸', U'_', U'˝', U'˛', U'ˇ',
    U'―', U'¹', U'®', U'©', U'™', U'♪', U'₠', U'‰', U'α', U' ', U' ', U' ', U'⅛', U'⅜', U'⅝', U'⅞',
    U'Ω', U'Æ', U'Đ', U'ª', U'Ħ', U' ', U'Ĳ', U'Ŀ', U'Ł', U'Ø', U'Œ', U'º', U'Þ', U'Ŧ', U'Ŋ', U'ŉ',
    U'ĸ', U'æ', U'đ', U'ð', U'ħ', U'ı', U'ĳ', U'ŀ', U'ł', U'ø', U'œ', U'ß', U'þ', U'ŧ', U'ŋ', U'■'};

// One row of the diacritic table: diacritic number, ASCII base letter and precomposed result;
// every listed result is below 0x10000, so char16_t holds it.
struct Combination {
  uint8_t diacritic;
  char letter;
  char16_t result;
};
// Searched linearly by Compose; diacritic 12 has no entries, so it never composes, and any pair
// not listed gives 0.
constexpr Combination kCombinations[] = {
    {1, 'A', 0x00C0}, {1, 'E', 0x00C8}, {1, 'I', 0x00CC}, {1, 'N', 0x01F8}, {1, 'O', 0x00D2}, {1, 'U', 0x00D9},
    {1, 'W', 0x1E80}, {1, 'Y', 0x1EF2}, {1, 'a', 0x00E0}, {1, 'e', 0x00E8}, {1, 'i', 0x00EC}, {1, 'n', 0x01F9},
    {1, 'o', 0x00F2}, {1, 'u', 0x00F9}, {1, 'w', 0x1E81}, {1, 'y', 0x1EF3},
    {2, 'A', 0x00C1}, {2, 'C', 0x0106}, {2, 'E', 0x00C9}, {2, 'G', 0x01F4}, {2, 'I', 0x00CD}, {2, 'K', 0x1E30},
    {2, 'L', 0x0139}, {2, 'M', 0x1E3E}, {2, 'N', 0x0143}, {2, 'O', 0x00D3}, {2, 'P', 0x1E54}, {2, 'R', 0x0154},
    {2, 'S', 0x015A}, {2, 'U', 0x00DA}, {2, 'W', 0x1E82}, {2, 'Y', 0x00DD}, {2, 'Z', 0x0179}, {2, 'a', 0x00E1},
    {2, 'c', 0x0107}, {2, 'e', 0x00E9}, {2, 'g', 0x01F5}, {2, 'i', 0x00ED}, {2, 'k', 0x1E31}, {2, 'l', 0x013A},
    {2, 'm', 0x1E3F}, {2, 'n', 0x0144}, {2, 'o', 0x00F3}, {2, 'p', 0x1E55}, {2, 'r', 0x0155}, {2, 's', 0x015B},
    {2, 'u', 0x00FA}, {2, 'w', 0x1E83}, {2, 'y', 0x00FD}, {2, 'z', 0x017A},
    {3, 'A', 0x00C2}, {3, 'C', 0x0108}, {3, 'E', 0x00CA}, {3, 'G', 0x011C}, {3, 'H', 0x0124}, {3, 'I', 0x00CE},
    {3, 'J', 0x0134}, {3, 'O', 0x00D4}, {3, 'S', 0x015C}, {3, 'U', 0x00DB}, {3, 'W', 0x0174}, {3, 'Y', 0x0176},
    {3, 'Z', 0x1E90}, {3, 'a', 0x00E2}, {3, 'c', 0x0109}, {3, 'e', 0x00EA}, {3, 'g', 0x011D}, {3, 'h', 0x0125},
    {3, 'i', 0x00EE}, {3, 'j', 0x0135}, {3, 'o', 0x00F4}, {3, 's', 0x015D}, {3, 'u', 0x00FB}, {3, 'w', 0x0175},
    {3, 'y', 0x0177}, {3, 'z', 0x1E91},
    {4, 'A', 0x00C3}, {4, 'E', 0x1EBC}, {4, 'I', 0x0128}, {4, 'N', 0x00D1}, {4, 'O', 0x00D5}, {4, 'U', 0x0168},
    {4, 'V', 0x1E7C}, {4, 'Y', 0x1EF8}, {4, 'a', 0x00E3}, {4, 'e', 0x1EBD}, {4, 'i', 0x0129}, {4, 'n', 0x00F1},
    {4, 'o', 0x00F5}, {4, 'u', 0x0169}, {4, 'v', 0x1E7D}, {4, 'y', 0x1EF9},
    {5, 'A', 0x0100}, {5, 'E', 0x0112}, {5, 'G', 0x1E20}, {5, 'I', 0x012A}, {5, 'O', 0x014C}, {5, 'U', 0x016A},
    {5, 'Y', 0x0232}, {5, 'a', 0x0101}, {5, 'e', 0x0113}, {5, 'g', 0x1E21}, {5, 'i', 0x012B}, {5, 'o', 0x014D},
    {5, 'u', 0x016B}, {5, 'y', 0x0233},
    {6, 'A', 0x0102}, {6, 'E', 0x0114}, {6, 'G', 0x011E}, {6, 'I', 0x012C}, {6, 'O', 0x014E}, {6, 'U', 0x016C},
    {6, 'a', 0x0103}, {6, 'e', 0x0115}, {6, 'g', 0x011F}, {6, 'i', 0x012D}, {6, 'o', 0x014F}, {6, 'u', 0x016D},
    {7, 'A', 0x0226}, {7, 'B', 0x1E02}, {7, 'C', 0x010A}, {7, 'D', 0x1E0A}, {7, 'E', 0x0116}, {7, 'F', 0x1E1E},
    {7, 'G', 0x0120}, {7, 'H', 0x1E22}, {7, 'I', 0x0130}, {7, 'M', 0x1E40}, {7, 'N', 0x1E44}, {7, 'O', 0x022E},
    {7, 'P', 0x1E56}, {7, 'R', 0x1E58}, {7, 'S', 0x1E60}, {7, 'T', 0x1E6A}, {7, 'W', 0x1E86}, {7, 'X', 0x1E8A},
    {7, 'Y', 0x1E8E}, {7, 'Z', 0x017B}, {7, 'a', 0x0227}, {7, 'b', 0x1E03}, {7, 'c', 0x010B}, {7, 'd', 0x1E0B},
    {7, 'e', 0x0117}, {7, 'f', 0x1E1F}, {7, 'g', 0x0121}, {7, 'h', 0x1E23}, {7, 'm', 0x1E41}, {7, 'n', 0x1E45},
    {7, 'o', 0x022F}, {7, 'p', 0x1E57}, {7, 'r', 0x1E59}, {7, 's', 0x1E61}, {7, 't', 0x1E6B}, {7, 'w', 0x1E87},
    {7, 'x', 0x1E8B}, {7, 'y', 0x1E8F}, {7, 'z', 0x017C},
    {8, 'A', 0x00C4}, {8, 'E', 0x00CB}, {8, 'H', 0x1E26}, {8, 'I', 0x00CF}, {8, 'O', 0x00D6}, {8, 'U', 0x00DC},
    {8, 'W', 0x1E84}, {8, 'X', 0x1E8C}, {8, 'Y', 0x0178}, {8, 'a', 0x00E4}, {8, 'e', 0x00EB}, {8, 'h', 0x1E27},
    {8, 'i', 0x00EF}, {8, 'o', 0x00F6}, {8, 't', 0x1E97}, {8, 'u', 0x00FC}, {8, 'w', 0x1E85}, {8, 'x', 0x1E8D},
    {8, 'y', 0x00FF},
    {9, 'A', 0x1EA0}, {9, 'B', 0x1E04}, {9, 'D', 0x1E0C}, {9, 'E', 0x1EB8}, {9, 'H', 0x1E24}, {9, 'I', 0x1ECA},
    {9, 'K', 0x1E32}, {9, 'L', 0x1E36}, {9, 'M', 0x1E42}, {9, 'N', 0x1E46}, {9, 'O', 0x1ECC}, {9, 'R', 0x1E5A},
    {9, 'S', 0x1E62}, {9, 'T', 0x1E6C}, {9, 'U', 0x1EE4}, {9, 'V', 0x1E7E}, {9, 'W', 0x1E88}, {9, 'Y', 0x1EF4},
    {9, 'Z', 0x1E92}, {9, 'a', 0x1EA1}, {9, 'b', 0x1E05}, {9, 'd', 0x1E0D}, {9, 'e', 0x1EB9}, {9, 'h', 0x1E25},
    {9, 'i', 0x1ECB}, {9, 'k', 0x1E33}, {9, 'l', 0x1E37}, {9, 'm', 0x1E43}, {9, 'n', 0x1E47}, {9, 'o', 0x1ECD},
    {9, 'r', 0x1E5B}, {9, 's', 0x1E63}, {9, 't', 0x1E6D}, {9, 'u', 0x1EE5}, {9, 'v', 0x1E7F}, {9, 'w', 0x1E89},
    {9, 'y', 0x1EF5}, {9, 'z', 0x1E93},
    {10, 'A', 0x00C5}, {10, 'U', 0x016E}, {10, 'a', 0x00E5}, {10, 'u', 0x016F}, {10, 'w', 0x1E98}, {10, 'y', 0x1E99},
    {11, 'C', 0x00C7}, {11, 'D', 0x1E10}, {11, 'E', 0x0228}, {11, 'G', 0x0122}, {11, 'H', 0x1E28}, {11, 'K', 0x0136},
    {11, 'L', 0x013B}, {11, 'N', 0x0145}, {11, 'R', 0x0156}, {11, 'S', 0x015E}, {11, 'T', 0x0162}, {11, 'c', 0x00E7},
    {11, 'd', 0x1E11}, {11, 'e', 0x0229}, {11, 'g', 0x0123}, {11, 'h', 0x1E29}, {11, 'k', 0x0137}, {11, 'l', 0x013C},
    {11, 'n', 0x0146}, {11, 'r', 0x0157}, {11, 's', 0x015F}, {11, 't', 0x0163},
    {13, 'O', 0x0150}, {13, 'U', 0x0170}, {13, 'o', 0x0151}, {13, 'u', 0x0171},
    {14, 'A', 0x0104}, {14, 'E', 0x0118}, {14, 'I', 0x012E}, {14, 'O', 0x01EA}, {14, 'U', 0x0172}, {14, 'a', 0x0105},
    {14, 'e', 0x0119}, {14, 'i', 0x012F}, {14, 'o', 0x01EB}, {14, 'u', 0x0173},
    {15, 'A', 0x01CD}, {15, 'C', 0x010C}, {15, 'D', 0x010E}, {15, 'E', 0x011A}, {15, 'G', 0x01E6}, {15, 'H', 0x021E},
    {15, 'I', 0x01CF}, {15, 'K', 0x01E8}, {15, 'L', 0x013D}, {15, 'N', 0x0147}, {15, 'O', 0x01D1}, {15, 'R', 0x0158},
    {15, 'S', 0x0160}, {15, 'T', 0x0164}, {15, 'U', 0x01D3}, {15, 'Z', 0x017D}, {15, 'a', 0x01CE}, {15, 'c', 0x010D},
    {15, 'd', 0x010F}, {15, 'e', 0x011B}, {15, 'g', 0x01E7}, {15, 'h', 0x021F}, {15, 'i', 0x01D0}, {15, 'j', 0x01F0},
    {15, 'k', 0x01E9}, {15, 'l', 0x013E}, {15, 'n', 0x0148}, {15, 'o', 0x01D2}, {15, 'r', 0x0159}, {15, 's', 0x0161},
    {15, 't', 0x0165}, {15, 'u', 0x01D4}, {15, 'z', 0x017E},
};

struct Designation {
  uint8_t code;
  uint8_t set;
};
// Each code appears once; several codes select the same set.
constexpr Designation kDesignations[] = {
    {0, 1},   {16, 1},  {64, 1},  {3, 2},   {11, 2},  {19, 2},  {1, 3},   {9, 3},   {17, 3},  {33, 3},
    {4, 4},   {12, 4},  {20, 4},  {68, 4},  {5, 5},   {21, 5},  {29, 6},  {6, 7},   {14, 7},  {38, 7},
    {2, 8},   {10, 8},  {18, 8},  {8, 9},   {22, 10}, {54, 10}, {31, 11}, {34, 12}, {35, 13}, {36, 14},
    {85, 15}, {7, 16},  {55, 16}, {71, 17}, {87, 17}, {32, 18}, {37, 19}};

// The candidate sets of each national option, lowest first.
constexpr uint8_t kOptionSets[8][4] = {{1, 9, 18, 0}, {3, 0, 0, 0},  {8, 12, 0, 0}, {2, 13, 0, 0},
                                       {4, 14, 0, 0}, {5, 6, 15, 19}, {7, 10, 0, 0}, {11, 16, 17, 0}};

// 0x7F is the block character, codes at the national positions take the set's national character,
// and every other code stays ASCII. Example: set 3 (the German row) maps 0x5B to Ä; a set number
// outside 1–13 gives plain ASCII.
char32_t LatinG0(int set, uint8_t code) {
  if (code == 0x7F) return U'■';
  if (set >= 1 && set <= 13)
    for (size_t i = 0; i < kNationalPositions.size(); ++i)
      if (kNationalPositions[i] == code) return kNational[set - 1][i];
  return code;
}

}  // namespace

// Linear lookup; an unlisted code or -1 gives 0, which Store reads as no designation and falls
// back to the national option.
int SetOfDesignation(int code) {
  for (const Designation& d : kDesignations)
    if (d.code == code) return d.set;
  return 0;
}

// Tries the option's candidates lowest first and returns the first whose bit 1 << set is in the
// mask; zero entries only pad the rows. Example: option 5 lists 5, 6, 15, 19, so a mask with only
// bit 6 gives 6; no allowed candidate, or an option outside 0–7, gives English.
int SetOfNationalOption(int option, uint32_t regionMask) {
  if (option < 0 || option > 7) return kSetEnglish;
  for (uint8_t set : kOptionSets[option])
    if (set != 0 && (regionMask & (1u << set))) return set;
  return kSetEnglish;
}

char32_t G0Char(int set, uint8_t code) {
  // The top bit is dropped, so 8-bit codes index the same tables; codes below 0x20 become spaces
  // in every set.
  code &= 0x7F;
  if (code < 0x20) return U' ';
  switch (set) {
    case kSetRussian:
    case kSetUkrainian:
    case kSetSerbianCyrillic: {
      // 0x7F is a letter in the Ukrainian and Serbian sets; the Russian set takes it from its
      // table like other codes.
      if (code == 0x7F && set != kSetRussian) return set == kSetUkrainian ? U'ї' : U'џ';
      // Below 0x40 the Cyrillic sets are ASCII.
      if (code < 0x40) return code == 0x24 ? U'$' : code;
      if (set == kSetSerbianCyrillic) return kSerbianCyrillic[code - 0x40];
      // Ukrainian is the Russian table with five codes replaced.
      if (set == kSetUkrainian) {
        switch (code) {
          case 0x59: return U'І';
          case 0x5C: return U'Є';
          case 0x5F: return U'Ї';
          case 0x79: return U'і';
          case 0x7C: return U'є';
          default: break;
        }
      }
      return kRussian[code - 0x40];
    }
    case kSetGreek:
      // The upper half of ISO 8859-7 shifted down: 0x40 ΐ … 0x7E ώ.
      if (code == 0x7F) return U'■';
      if (code < 0x40) return code;
      if (code == 0x52) return U'ʹ';
      return static_cast<char32_t>(0x0390 + (code - 0x40));
    case kSetHebrew:
      // Hebrew letters run from U+05D0 at 0x60 to 0x7A; other codes fall back to the English Latin
      // set, so 0x23 still gives £.
      if (code >= 0x60 && code <= 0x7A) return static_cast<char32_t>(0x05D0 + (code - 0x60));
      if (code == 0x7B) return U'₪';
      return LatinG0(kSetEnglish, code);
    case kSetArabic:
      // Arabic letters in their isolated forms; the shaping of joined forms
      // is not done.
      if (code >= 0x41 && code <= 0x5A) return static_cast<char32_t>(0x0621 + (code - 0x41));
      if (code >= 0x60 && code <= 0x6A) return static_cast<char32_t>(0x0640 + (code - 0x60));
      return LatinG0(kSetEnglish, code);
    default:
      // Latin sets and any unknown set number go through LatinG0.
      return LatinG0(set, code);
  }
}

// The set argument is ignored: every set uses the one Latin G2 table, indexed by code − 0x20.
char32_t G2Char(int /*set*/, uint8_t code) {
  code &= 0x7F;
  if (code < 0x20) return U' ';
  return kLatinG2[code - 0x20];
}

// Matches the diacritic number and the exact base letter; 0 means no precomposed form is listed,
// for example for a digit or a letter from a non-Latin set.
char32_t Compose(int diacritic, char32_t letter) {
  for (const Combination& c : kCombinations)
    if (c.diacritic == diacritic && static_cast<char32_t>(c.letter) == letter) return c.result;
  return 0;
}

}  // namespace vantoro::subtitles
