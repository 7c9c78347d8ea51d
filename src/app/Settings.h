#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/IniDocument.h"
#include "core/Status.h"

namespace vantoro::core {
class TLog;
}

namespace vantoro::app {

inline constexpr const char* kSettingsFile = "dvboptions.ini";

// A key of "dvboptions.ini" with its type and its default.
template <class T>
struct SettingKey {
  const char* section;
  const char* key;
  T def;
};

// The user's options: the whole of "dvboptions.ini" in memory from first use
// to program end. Reads answer the default for a missing or unreadable value;
// writes change memory only; Save writes the file atomically.
class TSettings {
 public:
  // Loads the file if it exists. A file that exists but cannot be read is
  // never overwritten by Save, so a passing fault does not wipe the options.
  explicit TSettings(std::filesystem::path file, core::TLog* log = nullptr);

  std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;
  double ReadFloat(std::string_view section, std::string_view key, double def) const;
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int64_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);
  void WriteFloat(std::string_view section, std::string_view key, double value);

  std::string Read(const SettingKey<const char*>& k) const { return ReadString(k.section, k.key, k.def); }
  int32_t Read(const SettingKey<int32_t>& k) const { return ReadInteger(k.section, k.key, k.def); }
  bool Read(const SettingKey<bool>& k) const { return ReadBool(k.section, k.key, k.def); }
  double Read(const SettingKey<double>& k) const { return ReadFloat(k.section, k.key, k.def); }
  void Write(const SettingKey<const char*>& k, std::string_view v) { WriteString(k.section, k.key, v); }
  void Write(const SettingKey<int32_t>& k, int64_t v) { WriteInteger(k.section, k.key, v); }
  void Write(const SettingKey<bool>& k, bool v) { WriteBool(k.section, k.key, v); }
  void Write(const SettingKey<double>& k, double v) { WriteFloat(k.section, k.key, v); }

  // Writes the file (temporary file, flush, rename); a failure is logged and
  // leaves the old file as it was.
  core::Status Save();
  const std::filesystem::path& path() const { return path_; }
  bool loadFailed() const { return loadFailed_; }

 private:
  std::filesystem::path path_;
  core::TLog* log_;
  mutable std::mutex mutex_;
  core::IniDocument doc_;
  bool loadFailed_ = false;
};

// The process-wide settings: created on first use from the configuration
// folder (a factory copy in the program folder is the starting file), written
// by SaveSettings at program end.
TSettings& Settings();
void SaveSettings();

// Every key of "dvboptions.ini" whose default is fixed. Keys with defaults
// that depend on the machine have functions below.
namespace keys {
inline constexpr SettingKey<bool> Fullscreen{"General", "Fullscreen", false};
inline constexpr SettingKey<bool> WidgetMode{"General", "WidgetMode", false};
inline constexpr SettingKey<bool> OnTop{"General", "OnTop", false};
inline constexpr SettingKey<double> LastAudio{"General", "LastAudio", 100.0};
inline constexpr SettingKey<const char*> LastChannel{"General", "LastChannel", ""};
inline constexpr SettingKey<int32_t> Ratio{"General", "Ratio", 0};
inline constexpr SettingKey<const char*> Shader{"General", "Shader", "None"};
inline constexpr SettingKey<bool> UseSkin{"General", "UseSkin", false};
inline constexpr SettingKey<const char*> EPGLanguage{"General", "EPGLanguage", ""};  // default: LocaleLanguageCode()
inline constexpr SettingKey<bool> SSaver{"General", "SSaver", true};
inline constexpr SettingKey<int32_t> ProcessMask{"General", "ProcessMask", -1};
inline constexpr SettingKey<bool> SingleCPU{"General", "SingleCPU", false};
inline constexpr SettingKey<bool> UpdateCheck{"General", "UpdateCheck", true};
inline constexpr SettingKey<bool> WaveOut{"General", "WaveOut", true};
inline constexpr SettingKey<const char*> Language{"General", "Language", "English"};
inline constexpr SettingKey<bool> DVBEPGAsAnsi{"EPG", "DVBEPGAsAnsi", false};
inline constexpr SettingKey<bool> DVBEPGAsISO6937{"EPG", "DVBEPGAsISO6937", false};
inline constexpr SettingKey<bool> Big5Old{"EPG", "Big5_old", false};
// The 8-bit code page of texts that are not UTF-8 (files of older builds,
// broadcast text tables that name the host code page), as iconv names it.
inline constexpr SettingKey<const char*> LegacyCodePage{"General", "LegacyCodePage", "WINDOWS-1252"};
inline constexpr SettingKey<const char*> RecorderPath{"Recorder", "Path", ""};  // default: DefaultRecordingFolder()
inline constexpr SettingKey<const char*> TimeshiftPath{"Recorder", "TimshiftPath", ""};  // default: as Path
inline constexpr SettingKey<int32_t> EPGBefore{"Recorder", "EPGBefore", 2};
inline constexpr SettingKey<int32_t> EPGAfter{"Recorder", "EPGAfter", 5};
inline constexpr SettingKey<bool> RecAllAudio{"Recorder", "RecAllAudio", true};
inline constexpr SettingKey<bool> RecTeletext{"Recorder", "RecTeletext", true};
inline constexpr SettingKey<bool> RecDVBSub{"Recorder", "RecDVBSub", true};
inline constexpr SettingKey<int32_t> City{"DiSEqC", "City", 319};
inline constexpr SettingKey<bool> UseAVID{"Channellist", "UseAVID", true};
inline constexpr SettingKey<bool> ShowEPG{"Channellist", "ShowEPG", true};
inline constexpr SettingKey<bool> ShowChannelNr{"Channellist", "ShowChannelNr", false};
inline constexpr SettingKey<bool> SortChannels{"Channellist", "SortChannels", false};
inline constexpr SettingKey<bool> SortCategorie{"Channellist", "SortCategorie", false};
inline constexpr SettingKey<int32_t> ItemIndex{"Channellist", "ItemIndex", 2};
inline constexpr SettingKey<bool> FilterTV{"Channellist", "ftTV", false};
inline constexpr SettingKey<bool> FilterRadio{"Channellist", "ftRadio", false};
inline constexpr SettingKey<bool> FilterFTA{"Channellist", "ftFTA", false};
inline constexpr SettingKey<bool> FilterEncrypted{"Channellist", "ftEncrypted", false};
inline constexpr SettingKey<bool> FilterAC3{"Channellist", "ftAC3", false};
inline constexpr SettingKey<bool> FilterFavorite{"Channellist", "ftFavorite", false};
inline constexpr SettingKey<bool> FilterCanTune{"Channellist", "ftCanTune", false};
inline constexpr SettingKey<bool> DetectVideo{"MPEG", "DetectVideo", true};
inline constexpr SettingKey<bool> DetectAudio{"MPEG", "DetectAudio", false};
inline constexpr SettingKey<bool> EqualizerActive{"Equalizer", "Active", false};
inline constexpr SettingKey<int32_t> EqualizerPreAmp{"Equalizer", "PreAmp", 0};
inline constexpr SettingKey<bool> IgnoreFilters{"Ignore", "Filters", true};
inline constexpr SettingKey<bool> ShowConfirmation{"Show", "Confirmation", false};
inline constexpr SettingKey<int32_t> BlacklistCount{"Blacklist", "Count", 0};
inline constexpr SettingKey<int32_t> MediaTypeGroupCount{"MTG", "Count", 0};
// Subtitles in this ISO 639-2 language come on by themselves when a channel
// starts (empty: none do); those for the hard of hearing first when set.
inline constexpr SettingKey<const char*> SubtitleLanguage{"General", "SubtitleLanguage", ""};
inline constexpr SettingKey<bool> SubtitleHearingImpaired{"General", "SubtitleHearingImpaired", false};
}  // namespace keys

// Ten equalizer bands, "Band0" … "Band9", default 0.
SettingKey<int32_t> EqualizerBand(int band);

// Place and size of a top-level window, in the section named after it.
struct WindowPlace {
  int32_t left, top, width, height;
};
WindowPlace ReadWindowPlace(const TSettings& s, std::string_view windowName, const WindowPlace& current,
                            bool sizeable);
void WriteWindowPlace(TSettings& s, std::string_view windowName, const WindowPlace& place);

// Three-letter language code of the user's locale ("deu" for de_DE.UTF-8),
// the EPG language default; "eng" when the locale says nothing.
std::string LocaleLanguageCode();
// The EPG language as used: lower case, at most three characters.
std::string EPGLanguageOf(const TSettings& s);

// Folders the recording-folder default is chosen from.
struct UserFolders {
  std::filesystem::path home;
  std::filesystem::path configHome;    // where user-dirs.dirs lives
  std::filesystem::path configFolder;  // the program's configuration folder
  static UserFolders FromSystem(const std::filesystem::path& configFolder);
};
// The user's videos folder, else documents folder (each only if it exists and
// is not the home folder itself), else configuration folder + "Capture/"
// (created), else empty.
std::string DefaultRecordingFolder(const UserFolders& folders);

// What loading and applying the options does at start-up for the frame's own
// keys: each is read with its default and written back, so a first start
// stores them all ("EPGBefore" 2, "EPGAfter" 5, the recording folders, …).
void ApplyFrameOptions(TSettings& s, const UserFolders& folders);

// The processor mask to apply, or nullopt to leave the current one: with
// SingleCPU the first processor; otherwise the stored mask limited to the
// processors the system has (a mask that leaves none is ignored).
std::optional<uint64_t> AffinityMaskToApply(uint32_t processMask, bool singleCpu, uint64_t systemMask,
                                            uint64_t currentMask);
// Reads both keys and applies the mask to this process; logs what it did.
void ApplyProcessorAffinity(const TSettings& s, core::TLog& log);

}  // namespace vantoro::app
