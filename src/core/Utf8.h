#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantoro::core {

inline constexpr char32_t kReplacementChar = 0xFFFD;

bool IsValidUtf8(std::string_view s);
void AppendUtf8(std::string& out, char32_t cp);
// Decodes one code point at pos and moves pos past it. A malformed sequence
// gives U+FFFD and moves one byte; pos never passes the end.
char32_t NextCodePoint(std::string_view s, size_t& pos);
size_t CodePointCount(std::string_view s);
// The longest prefix of at most maxBytes bytes that ends on a code point boundary.
std::string_view TruncateUtf8(std::string_view s, size_t maxBytes);
// The first maxChars code points.
std::string_view PrefixCodePoints(std::string_view s, size_t maxChars);

}  // namespace vantoro::core
