/*
 * Builds screenshot file paths. The name is cleaned code point by code point, then joined to the
 * folder after a month-day time stamp, with its extension swapped for ".jpg".
 */
#include "controller/ScreenshotName.h"

#include <cstdio>

#include "core/Utf8.h"

namespace vantoro::controller {

namespace {
bool Forbidden(char32_t c) {
  if (c < 0x20 || c == 0x7F) return true;
  if (c >= 0x81 && c <= 0xC7) return true;
  switch (c) {
    case U'"':
    case U'\'':
    case U'*':
    case U'+':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
      return true;
    default:
      return false;
  }
}
}  // namespace

std::string StripForbiddenNameChars(std::string_view name) {
  std::string out;
  size_t pos = 0;
  while (pos < name.size()) {
    const char32_t c = core::NextCodePoint(name, pos);
    // A code point read as U+FFFD is dropped along with the forbidden ones, so it never reaches
    // the file name.
    if (c == 0xFFFD || Forbidden(c)) continue;
    core::AppendUtf8(out, c);
  }
  return out;
}

std::string ScreenshotFileName(std::string_view folder, const std::tm& t, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  char stamp[32];
  // Each field is taken modulo 100 to keep every field at two digits within stamp; 3 March at
  // 14:05:09 gives "03-03 14-05-09".
  std::snprintf(stamp, sizeof stamp, "%02d-%02d %02d-%02d-%02d", (t.tm_mon + 1) % 100, t.tm_mday % 100,
                t.tm_hour % 100, t.tm_min % 100, t.tm_sec % 100);
  const size_t nameStart = path.size();
  path += stamp;
  path += ' ';
  path += StripForbiddenNameChars(name);
  // The extension of the name, if it has one, gives way to ".jpg".
  const size_t dot = path.rfind('.');
  // Only a dot after nameStart counts, and the stamp has none, so a dot in the folder never cuts
  // the path: "clip.ts" ends as "clip.jpg", and "a.b.c" loses only ".c".
  if (dot != std::string::npos && dot > nameStart) path.resize(dot);
  path += ".jpg";
  return path;
}

}  // namespace vantoro::controller
