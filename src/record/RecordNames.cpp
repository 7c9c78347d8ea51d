/*
 * Builds the names and folders of recordings. RecordingFolder resolves the folder setting and
 * creates it. RecordingBaseName forms a time/channel/title stem, which CleanFileName reduces to
 * allowed characters. FreeRecordingName joins that stem with a RecordingExtension and adds "_NN"
 * until no file is found. SplitPartName derives "-NN" names from the first part's path.
 */
#include "record/RecordNames.h"

#include <cstdio>
#include <system_error>

#include "core/Utf8.h"

namespace vantoro::record {

namespace {

constexpr std::u32string_view kForbidden = U"\"'*+/:<>?\\|";

bool Exists(const std::filesystem::path& p) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link counts as taken. An error leaves
  // no known type and reads as free.
  return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

}  // namespace

std::filesystem::path RecordingFolder(std::string_view setting, const std::filesystem::path& programFolder,
                                      const std::filesystem::path& defaultFolder, bool* created) {
  std::filesystem::path folder = defaultFolder;
  if (!setting.empty()) {
    std::string path(setting);
    for (char& c : path)
      if (c == '\\') c = '/';
    // A leading backslash anchors the path in the program folder: "\Rec\TV" becomes "/Rec/TV" and,
    // without its first character, programFolder/"Rec/TV".
    folder = setting.front() == '\\' ? programFolder / path.substr(1) : std::filesystem::path(path);
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // An already existing folder also reports true, since create_directories then succeeds without
  // creating anything.
  if (created) *created = !ec && std::filesystem::is_directory(folder, ec);
  return folder;
}

std::string CleanFileName(std::string_view name) {
  std::string out;
  for (size_t pos = 0; pos < name.size();) {
    const char32_t c = core::NextCodePoint(name, pos);
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    // Undecodable input that arrives as U+FFFD is dropped along with control and forbidden
    // characters.
    if (control || c == core::kReplacementChar || kForbidden.find(c) != std::u32string_view::npos) continue;
    core::AppendUtf8(out, c);
  }
  return out;
}

std::string RecordingBaseName(const std::tm& t, std::string_view channel, std::string_view title) {
  char stamp[32];
  // tm_mon counts from 0, so 15 August 20:15:00 gives "08-15 20-15-00".
  std::snprintf(stamp, sizeof stamp, "%02d-%02d %02d-%02d-%02d", t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                t.tm_sec);
  std::string name = stamp;
  if (!channel.empty()) name += "_" + std::string(channel);
  if (!title.empty()) name += " " + std::string(title);
  return CleanFileName(name);
}

std::string RecordingExtension(uint8_t format, bool ac3Audio) {
  switch (format) {
    case kRecordAudioES: return ac3Audio ? ".ac3" : ".mp2";
    case kRecordPS: return ".mpg";
    default: return ".ts";
  }
}

std::filesystem::path FreeRecordingName(const std::filesystem::path& folder, std::string_view base,
                                        std::string_view extension) {
  // Room for "_NN" (or "-NN" of a later part) and the extension.
  const size_t room = kMaxNameBytes - extension.size() - 4;
  const std::string stem(core::TruncateUtf8(base, room));
  std::filesystem::path candidate = folder / (stem + std::string(extension));
  // At most 99 suffixes are tried; if "_99" is also taken, that name is returned as is.
  for (int n = 1; Exists(candidate) && n < 100; ++n) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "_%02d", n);
    candidate = folder / (stem + suffix + std::string(extension));
  }
  return candidate;
}

std::filesystem::path SplitPartName(const std::filesystem::path& first, int part) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "-%02d", part);
  // "a.ts" with part 1 becomes "a-01.ts" in the same folder.
  return first.parent_path() / (first.stem().string() + suffix + first.extension().string());
}

}  // namespace vantoro::record
