/*
 * Keeps the options file in memory as an IniDocument guarded by a mutex. The constructor loads it
 * once, every typed read and write takes the lock, and Save serializes under the lock but writes
 * outside it. Settings lazily creates one process-wide object; SaveSettings saves and destroys it,
 * so a later Settings call reloads the file. Helpers derive machine-dependent defaults, write
 * start-up defaults back, and turn the stored processor mask into a CPU affinity. The defaults are
 * the language code from locale variables and the recording folder from user-dirs.dirs or the
 * configuration folder.
 */
#include "app/Settings.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/ConfigLocation.h"
#include "core/Log.h"
#include "core/AtomicFile.h"
#include "core/Text.h"

namespace vantoro::app {

namespace fs = std::filesystem;

namespace {
constexpr const char* kOrigin = "TSettings";

// A function-local static shared by Settings and SaveSettings; it stays null until the first
// Settings call.
std::unique_ptr<TSettings>& GlobalSettings() {
  static std::unique_ptr<TSettings> settings;
  return settings;
}

// Reads one entry of user-dirs.dirs: XDG_VIDEOS_DIR="$HOME/Videos".
std::string UserDir(const UserFolders& f, std::string_view name) {
  std::string text;
  // An unreadable file gives an empty result, so callers fall back to other folders.
  if (!core::ReadWholeFile(f.configHome / "user-dirs.dirs", text, 1 << 20)) return {};
  for (std::string_view line : core::SplitLines(text)) {
    line = core::Trim(line);
    // The name must be followed directly by '=', so "XDG_VIDEOS_DIR_X=" does not match
    // XDG_VIDEOS_DIR. Only the first matching line counts.
    if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != '=') continue;
    std::string_view value = line.substr(name.size() + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    std::string out(value);
    // Only a leading "$HOME" is replaced: "$HOME/Videos" with home "/home/u" gives
    // "/home/u/Videos".
    if (out.starts_with("$HOME")) out = f.home.string() + out.substr(5);
    return out;
  }
  return {};
}

bool IsFolder(const fs::path& p) {
  std::error_code ec;
  // The error_code overload makes a missing or inaccessible path give false instead of throwing.
  return !p.empty() && fs::is_directory(p, ec);
}

std::string WithSlash(std::string s) {
  if (!s.empty() && s.back() != '/') s.push_back('/');
  return s;
}
}  // namespace

TSettings::TSettings(fs::path file, core::TLog* log) : path_(std::move(file)), log_(log) {
  std::error_code ec;
  // A missing file is no error: doc_ stays empty and a later Save creates the file.
  if (!fs::exists(path_, ec)) return;
  if (core::Status s = core::LoadIniFile(path_, doc_); !s) {
    // Once set, every Save of this object returns an error without writing.
    loadFailed_ = true;
    if (log_) log_->LogText(2, kOrigin, "Load", s.message() + "; the file will not be overwritten");
  }
}

std::string TSettings::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  // Every accessor locks, so doc_ may be used from several threads.
  std::lock_guard lock(mutex_);
  return doc_.ReadString(section, key, def);
}

int32_t TSettings::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
  std::lock_guard lock(mutex_);
  return doc_.ReadInteger(section, key, def);
}

bool TSettings::ReadBool(std::string_view section, std::string_view key, bool def) const {
  std::lock_guard lock(mutex_);
  return doc_.ReadBool(section, key, def);
}

double TSettings::ReadFloat(std::string_view section, std::string_view key, double def) const {
  std::lock_guard lock(mutex_);
  return doc_.ReadFloat(section, key, def);
}

void TSettings::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  std::lock_guard lock(mutex_);
  doc_.WriteString(section, key, value);
}

void TSettings::WriteInteger(std::string_view section, std::string_view key, int64_t value) {
  std::lock_guard lock(mutex_);
  doc_.WriteInteger(section, key, value);
}

void TSettings::WriteBool(std::string_view section, std::string_view key, bool value) {
  std::lock_guard lock(mutex_);
  doc_.WriteBool(section, key, value);
}

void TSettings::WriteFloat(std::string_view section, std::string_view key, double value) {
  std::lock_guard lock(mutex_);
  doc_.WriteFloat(section, key, value);
}

core::Status TSettings::Save() {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    if (loadFailed_) return core::Status::Error("not saved: " + path_.string() + " could not be read at start");
    // Only serializing happens under the lock; the disk write below does not block readers.
    // Changes made after this point are not in this save.
    text = doc_.Serialize();
  }
  core::Status s = core::WriteFileAtomically(path_, text);
  // Logs the path on success and the error text on failure. The loadFailed_ refusal returns before
  // this line and is not logged here.
  if (log_) log_->LogText(2, kOrigin, "Save", s ? path_.string() : s.message());
  return s;
}

TSettings& Settings() {
  auto& s = GlobalSettings();
  // Built on first use with the application log. Any later call returns the same object until
  // SaveSettings resets it.
  if (!s) s = std::make_unique<TSettings>(ConfigLocation().ConfigFilePath(kSettingsFile, true), &core::AppLog());
  return *s;
}

void SaveSettings() {
  if (auto& s = GlobalSettings()) {
    (void)s->Save();
    s.reset();
  }
}

SettingKey<int32_t> EqualizerBand(int band) {
  static const char* const kBands[] = {"Band0", "Band1", "Band2", "Band3", "Band4",
                                       "Band5", "Band6", "Band7", "Band8", "Band9"};
  // Out-of-range bands are clamped: -3 gives "Band0", 12 gives "Band9".
  return {"Equalizer", kBands[band < 0 ? 0 : band > 9 ? 9 : band], 0};
}

WindowPlace ReadWindowPlace(const TSettings& s, std::string_view windowName, const WindowPlace& current,
                            bool sizeable) {
  // Missing keys keep the values of current. Width and height are read only for sizeable windows,
  // though WriteWindowPlace always writes all four.
  WindowPlace p = current;
  p.left = s.ReadInteger(windowName, "Left", current.left);
  p.top = s.ReadInteger(windowName, "Top", current.top);
  if (sizeable) {
    p.width = s.ReadInteger(windowName, "Width", current.width);
    p.height = s.ReadInteger(windowName, "Height", current.height);
  }
  return p;
}

void WriteWindowPlace(TSettings& s, std::string_view windowName, const WindowPlace& place) {
  s.WriteInteger(windowName, "Left", place.left);
  s.WriteInteger(windowName, "Top", place.top);
  s.WriteInteger(windowName, "Width", place.width);
  s.WriteInteger(windowName, "Height", place.height);
}

std::string LocaleLanguageCode() {
  // ISO 639-2 codes as broadcasters use them in their guides.
  static const std::pair<const char*, const char*> kCodes[] = {
      {"en", "eng"}, {"de", "deu"}, {"fr", "fra"}, {"it", "ita"}, {"es", "spa"}, {"nl", "nld"},
      {"pl", "pol"}, {"cs", "ces"}, {"sk", "slk"}, {"hu", "hun"}, {"ru", "rus"}, {"uk", "ukr"},
      {"sv", "swe"}, {"da", "dan"}, {"nb", "nor"}, {"no", "nor"}, {"fi", "fin"}, {"pt", "por"},
      {"el", "ell"}, {"tr", "tur"}, {"ja", "jpn"}, {"zh", "zho"}, {"ko", "kor"}, {"ar", "ara"},
      {"he", "heb"}, {"ro", "ron"}, {"bg", "bul"}, {"hr", "hrv"}, {"sl", "slv"}, {"sr", "srp"},
  };
  // The first non-empty variable decides, by its first two letters in lower case: "de_DE.UTF-8"
  // gives "de", then "deu". The break means an unlisted first value such as "C" gives "eng"
  // without the later variables being looked at.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    const std::string lang = core::ToLowerAscii(std::string_view(v).substr(0, 2));
    for (const auto& [two, three] : kCodes)
      if (lang == two) return three;
    break;
  }
  return "eng";
}

std::string EPGLanguageOf(const TSettings& s) {
  // The locale default applies only when the key yields no stored value. A stored "German" becomes
  // "ger".
  std::string v = core::ToLowerAscii(s.ReadString(keys::EPGLanguage.section, keys::EPGLanguage.key, LocaleLanguageCode()));
  return v.substr(0, 3);
}

UserFolders UserFolders::FromSystem(const fs::path& configFolder) {
  UserFolders f;
  const char* home = std::getenv("HOME");
  // Without HOME, home stays empty and configHome becomes the relative path ".config".
  if (home) f.home = home;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Only an absolute XDG_CONFIG_HOME is used; a relative one falls back to home/.config.
  f.configHome = (xdg && xdg[0] == '/') ? fs::path(xdg) : f.home / ".config";
  f.configFolder = configFolder;
  return f;
}

std::string DefaultRecordingFolder(const UserFolders& f) {
  std::error_code ec;
  for (const char* name : {"XDG_VIDEOS_DIR", "XDG_DOCUMENTS_DIR"}) {
    const std::string dir = UserDir(f, name);
    // user-dirs.dirs names the home folder itself for a folder that is not set.
    if (dir.empty() || fs::equivalent(dir, f.home, ec)) continue;
    if (IsFolder(dir)) return WithSlash(dir);
  }
  if (f.configFolder.empty()) return {};
  const fs::path capture = f.configFolder / "Capture";
  // A creation error is ignored; IsFolder decides, which also accepts a folder that was already
  // there.
  fs::create_directories(capture, ec);
  return IsFolder(capture) ? WithSlash(capture.string()) : std::string();
}

void ApplyFrameOptions(TSettings& s, const UserFolders& folders) {
  // Reading with the default and writing back stores every missing key with its default and leaves
  // stored values as they are.
  s.Write(keys::WaveOut, s.Read(keys::WaveOut));
  std::string language = s.Read(keys::Language);
  s.Write(keys::Language, language.empty() ? "English" : language);
  std::string path = s.Read(keys::RecorderPath);
  // The folder default is computed only when no path is stored. Timeshift then defaults to that
  // result, so on a first start both are equal.
  if (path.empty()) path = DefaultRecordingFolder(folders);
  s.Write(keys::RecorderPath, path);
  const std::string timeshift = s.Read(keys::TimeshiftPath);
  s.Write(keys::TimeshiftPath, timeshift.empty() ? path : timeshift);
  s.Write(keys::EPGBefore, s.Read(keys::EPGBefore));
  s.Write(keys::EPGAfter, s.Read(keys::EPGAfter));
  s.Write(keys::UpdateCheck, s.Read(keys::UpdateCheck));
  s.Write(keys::City, s.Read(keys::City));
}

std::optional<uint64_t> AffinityMaskToApply(uint32_t processMask, bool singleCpu, uint64_t systemMask,
                                            uint64_t currentMask) {
  // SingleCPU selects processor 0 (mask 1), unless that is already the whole current mask.
  if (singleCpu) return currentMask == 1 ? std::nullopt : std::optional<uint64_t>(1);
  // -1 (all bits) means every processor the system has.
  const uint64_t wanted = processMask == 0xFFFFFFFFu ? systemMask : (uint64_t{processMask} & systemMask);
  if (wanted == 0 || wanted == currentMask) return std::nullopt;
  return wanted;
}

void ApplyProcessorAffinity(const TSettings& s, core::TLog& log) {
  cpu_set_t current;
  CPU_ZERO(&current);
  // If the current mask cannot be read, nothing is changed or logged.
  if (::sched_getaffinity(0, sizeof current, &current) != 0) return;
  uint64_t currentMask = 0, systemMask = 0;
  const long cpus = ::sysconf(_SC_NPROCESSORS_CONF);
  // Only processors 0–63 count. If sysconf fails with -1, systemMask stays 0, so only SingleCPU
  // can still apply a mask.
  for (int i = 0; i < 64; ++i) {
    if (CPU_ISSET(i, &current)) currentMask |= uint64_t{1} << i;
    if (i < cpus) systemMask |= uint64_t{1} << i;
  }
  // A stored int32 -1 cast to uint32 becomes 0xFFFFFFFF, the all-processors value.
  const auto mask = AffinityMaskToApply(static_cast<uint32_t>(s.Read(keys::ProcessMask)), s.Read(keys::SingleCPU),
                                        systemMask, currentMask);
  if (!mask) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i = 0; i < 64; ++i)
    if (*mask >> i & 1) CPU_SET(i, &set);
  if (::sched_setaffinity(0, sizeof set, &set) != 0)
    log.LogText(2, kOrigin, "Affinity", core::ErrnoText("sched_setaffinity", errno));
  else
    log.LogText(2, kOrigin, "Affinity", "processor mask " + std::to_string(*mask));
}

}  // namespace vantoro::app
