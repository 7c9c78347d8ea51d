#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro::core {

// White space as the configuration files understand it: ASCII controls and space.
std::string_view Trim(std::string_view s);
std::string ToLowerAscii(std::string_view s);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix);
// Position of needle in haystack without regard to ASCII case, or npos.
size_t FindIgnoreCase(std::string_view haystack, std::string_view needle);

// Strict decimal integers: optional sign, digits, nothing else; out of range is nullopt.
std::optional<int64_t> ParseInt64(std::string_view s);
std::optional<int32_t> ParseInt32(std::string_view s);

// Splits at "\n", dropping a "\r" before it; a final line without "\n" counts.
std::vector<std::string_view> SplitLines(std::string_view text);

// Replaces the user information of every "scheme://user:password@host" in the
// text with "***", so that log files never hold credentials.
std::string MaskUrlUserInfo(std::string_view text);

}  // namespace vantoro::core
