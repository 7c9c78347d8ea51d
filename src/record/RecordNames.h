#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

// Where recordings go and what they are called: "08-15 20-15-00_News Today.ts",
// a free variant "…_01.ts" when that exists, "…-01.ts" for the second part of
// a split recording.

namespace vantoro::record {

// Recording formats.
inline constexpr uint8_t kRecordAudioES = 0;
inline constexpr uint8_t kRecordPS = 1;
inline constexpr uint8_t kRecordTS = 2;

// The most bytes a name may take on Linux file systems.
inline constexpr size_t kMaxNameBytes = 255;

// The recording folder from the "Path" setting: empty gives the default
// folder; a setting beginning with "\" lies in the program's folder (the
// settings file's own convention); backslashes become slashes. The folder
// and its missing parents are created; `created` tells whether that worked.
std::filesystem::path RecordingFolder(std::string_view setting, const std::filesystem::path& programFolder,
                                      const std::filesystem::path& defaultFolder, bool* created = nullptr);

// Removes what a file name cannot hold or would mislead a shell: control
// characters and " ' * + / : < > ? \ | — character by character, so names
// in any script survive.
std::string CleanFileName(std::string_view name);

// "MM-DD HH-MM-SS", then "_" channel and " " title when given, cleaned.
std::string RecordingBaseName(const std::tm& localTime, std::string_view channel, std::string_view title);

// ".mp2" (".ac3" for AC-3 audio), ".mpg" or ".ts".
std::string RecordingExtension(uint8_t format, bool ac3Audio);

// folder/base+extension, or with "_01", "_02", … before the extension when
// a file of that name exists; the name is cut (on a character boundary) so
// that it fits kMaxNameBytes with its suffix.
std::filesystem::path FreeRecordingName(const std::filesystem::path& folder, std::string_view base,
                                        std::string_view extension);

// The name of part n (1, 2, …) of a split recording: "-01", "-02", … before
// the extension of the first part's name.
std::filesystem::path SplitPartName(const std::filesystem::path& first, int part);

}  // namespace vantoro::record
