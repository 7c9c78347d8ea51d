#include "core/Utf8.h"

#include <cstdint>

namespace vantoro::core {

namespace {

// Length of the sequence starting at pos and its code point, or 0 when malformed
// (overlong forms, surrogates and values above U+10FFFF are malformed).
size_t DecodeAt(std::string_view s, size_t pos, char32_t& cp) {
  const auto b0 = static_cast<uint8_t>(s[pos]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (len > s.size() - pos) return 0;
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<uint8_t>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

bool IsValidUtf8(std::string_view s) {
  size_t pos = 0;
  char32_t cp;
  while (pos < s.size()) {
    size_t n = DecodeAt(s, pos, cp);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

char32_t NextCodePoint(std::string_view s, size_t& pos) {
  if (pos >= s.size()) return kReplacementChar;
  char32_t cp;
  size_t n = DecodeAt(s, pos, cp);
  if (n == 0) {
    ++pos;
    return kReplacementChar;
  }
  pos += n;
  return cp;
}

size_t CodePointCount(std::string_view s) {
  size_t count = 0, pos = 0;
  while (pos < s.size()) {
    NextCodePoint(s, pos);
    ++count;
  }
  return count;
}

std::string_view TruncateUtf8(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  size_t pos = 0, last = 0;
  while (pos < s.size()) {
    NextCodePoint(s, pos);
    if (pos > maxBytes) break;
    last = pos;
  }
  return s.substr(0, last);
}

std::string_view PrefixCodePoints(std::string_view s, size_t maxChars) {
  size_t pos = 0;
  for (size_t i = 0; i < maxChars && pos < s.size(); ++i) NextCodePoint(s, pos);
  return s.substr(0, pos);
}

}  // namespace vantoro::core
