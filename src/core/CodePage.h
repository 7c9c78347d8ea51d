#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantoro::core {

// The legacy 8-bit code page assumed for configuration and channel files
// that are not valid UTF-8 (files written by older builds) and for broadcast
// texts that name the host's code page, until the user chooses another.
inline constexpr const char* kLegacyCodePage = "WINDOWS-1252";

// The code page in use (iconv's name), and choosing another: false, and the
// old one kept, when iconv does not know it or it is not an 8-bit code page
// over ASCII. Any thread.
std::string LegacyCodePage();
bool SetLegacyCodePage(std::string_view charset);

// Converts between UTF-8 and another character set named as iconv names it.
// Descriptors are opened once per pair and kept; each is used under its own
// lock, so the functions may be called from any thread. nullopt when the
// character set is unknown or the input is not valid in it.
std::optional<std::string> ToUtf8(std::string_view bytes, const char* charset);
std::optional<std::string> FromUtf8(std::string_view utf8, const char* charset);

// Text from a file boundary: taken as UTF-8 when valid, else read in the
// legacy code page (and, if even that fails, with U+FFFD for bad bytes).
std::string DecodeLegacyText(std::string_view bytes);

}  // namespace vantoro::core
