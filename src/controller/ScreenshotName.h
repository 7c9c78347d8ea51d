#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace vantoro::controller {

// The name without the characters a file name may not hold: control
// characters, U+0081..U+00C7, and " ' * + / : < > ? \ |.
std::string StripForbiddenNameChars(std::string_view name);

// folder (a "/" is added when missing) + "MM-DD hh-mm-ss" of the local time
// + " " + the cleaned name, its extension replaced by ".jpg".
std::string ScreenshotFileName(std::string_view folder, const std::tm& localTime, std::string_view name);

}  // namespace vantoro::controller
