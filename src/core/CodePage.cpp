#include "core/CodePage.h"

#include <iconv.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "core/Utf8.h"

namespace vantoro::core {

namespace {

// One open iconv descriptor. iconv keeps shift state inside the descriptor, so
// a conversion holds the descriptor's lock from reset to the last byte.
struct Converter {
  iconv_t cd = reinterpret_cast<iconv_t>(-1);
  std::mutex mutex;
  ~Converter() {
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
};

Converter* Lookup(const std::string& to, const std::string& from) {
  static std::mutex cacheMutex;
  static std::map<std::pair<std::string, std::string>, std::unique_ptr<Converter>> cache;
  std::lock_guard lock(cacheMutex);
  auto& slot = cache[{to, from}];
  if (!slot) {
    slot = std::make_unique<Converter>();
    slot->cd = iconv_open(to.c_str(), from.c_str());
  }
  return slot->cd == reinterpret_cast<iconv_t>(-1) ? nullptr : slot.get();
}

// With replaceInvalid (for conversions to UTF-8 only) a byte that is not
// valid in the source character set becomes U+FFFD instead of failing the
// whole conversion.
std::optional<std::string> Convert(std::string_view in, const std::string& to,
                                   const std::string& from, bool replaceInvalid = false) {
  Converter* c = Lookup(to, from);
  if (!c) return std::nullopt;
  std::lock_guard lock(c->mutex);
  iconv(c->cd, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  out.resize(in.size() * 4 + 16);
  char* inPtr = const_cast<char*>(in.data());
  size_t inLeft = in.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  auto grow = [&] {
    const size_t used = out.size() - outLeft;
    out.resize(out.size() * 2);
    outPtr = out.data() + used;
    outLeft = out.size() - used;
  };
  while (inLeft > 0) {
    if (iconv(c->cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) continue;
    const int err = errno;
    if (err == E2BIG) {
      grow();
      continue;
    }
    if (!replaceInvalid || (err != EILSEQ && err != EINVAL)) return std::nullopt;
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    while (outLeft < kReplacement.size()) grow();
    kReplacement.copy(outPtr, kReplacement.size());
    outPtr += kReplacement.size();
    outLeft -= kReplacement.size();
    ++inPtr;
    --inLeft;
  }
  // Flush any shift state.
  while (iconv(c->cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
    if (errno != E2BIG) return std::nullopt;
    grow();
  }
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace

std::optional<std::string> ToUtf8(std::string_view bytes, const char* charset) {
  return Convert(bytes, "UTF-8", charset);
}

std::optional<std::string> FromUtf8(std::string_view utf8, const char* charset) {
  return Convert(utf8, charset, "UTF-8");
}

namespace {

std::mutex legacyMutex;
std::string legacyName = kLegacyCodePage;

}  // namespace

std::string LegacyCodePage() {
  std::lock_guard lock(legacyMutex);
  return legacyName;
}

bool SetLegacyCodePage(std::string_view charset) {
  const std::string name(charset);
  // An 8-bit code page over ASCII turns "A" and the letter 0xE9 into one
  // character each.
  const auto ascii = ToUtf8("A", name.c_str());
  const auto high = Convert(std::string_view("\xE9", 1), "UTF-8", name, true);
  if (!ascii || *ascii != "A" || !high || high->empty()) return false;
  size_t pos = 0;
  NextCodePoint(*high, pos);
  if (pos != high->size()) return false;
  std::lock_guard lock(legacyMutex);
  legacyName = name;
  return true;
}

std::string DecodeLegacyText(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  // Bytes that are undefined in the legacy code page (0x81 in Windows-1252)
  // become U+FFFD; the letters around them still convert.
  if (auto s = Convert(bytes, "UTF-8", LegacyCodePage(), true)) return *s;
  // No converter for the code page at all: keep what is valid UTF-8.
  std::string out;
  size_t pos = 0;
  while (pos < bytes.size()) AppendUtf8(out, NextCodePoint(bytes, pos));
  return out;
}

}  // namespace vantoro::core
