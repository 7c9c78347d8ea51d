/*
 * Chooses the configuration folder once per process and builds file paths inside it. ReadUserMode
 * reads the mode and root from "UserMode.ini", and PlatformFolders::FromSystem finds the
 * executable's folder plus the user and shared bases. TConfigLocation combines the two lazily: the
 * first ConfigFolder or FallbackNote call runs Resolve under a once_flag. Resolve tries the shared
 * base, then the user base, and otherwise keeps the program folder, recording why in note_.
 * ConfigFilePath then creates missing sub-folders and copies default files on first use, and
 * ConfigLocation builds the process-wide instance from the system when none was set.
 */
#include "app/ConfigLocation.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/IniDocument.h"
#include "core/Text.h"

namespace vantoro::app {

namespace {

// Appends "/" so that later comparisons with programFolder_ match; an empty path becomes "/".
fs::path WithSlash(const fs::path& p) {
  std::string s = p.string();
  if (s.empty() || s.back() != '/') s.push_back('/');
  return s;
}

// "Orlan\CorvelInt" → "Orlan/CorvelInt"; empty and "." parts dropped, ".."
// refused so the folder always stays below its base.
std::vector<std::string> RelativeParts(std::string_view rel, bool* escapes = nullptr) {
  std::vector<std::string> parts;
  std::string cur;
  auto flush = [&] {
    // The ".." part is dropped and only flagged, so "a/../b" gives {"a","b"} with escapes set, and
    // the caller decides whether to refuse it.
    if (cur == "..") {
      if (escapes) *escapes = true;
    } else if (!cur.empty() && cur != ".") {
      parts.push_back(cur);
    }
    cur.clear();
  };
  for (char c : rel) {
    if (c == '\\' || c == '/') flush();
    else cur.push_back(c);
  }
  flush();
  return parts;
}

// These are the characters fnmatch treats as special; a name without any of them is looked up
// directly instead of listing the folder.
bool HasWildcard(std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; }

// Ordinary files in folder whose names match the pattern.
std::vector<fs::path> MatchingFiles(const fs::path& folder, const std::string& pattern) {
  std::vector<fs::path> found;
  std::error_code ec;
  // A plain name costs one check, and a missing folder or file simply yields an empty list.
  if (!HasWildcard(pattern)) {
    if (fs::is_regular_file(folder / pattern, ec)) found.push_back(folder / pattern);
    return found;
  }
  // A folder that cannot be opened sets ec and yields no entries instead of throwing.
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.is_regular_file(ec) && fnmatch(pattern.c_str(), e.path().filename().c_str(), 0) == 0)
      found.push_back(e.path());
  }
  return found;
}

bool IsWritableFolder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(p.c_str(), W_OK) == 0;
}

// Creates the parts below base one by one; a shared folder is never made world-writable.
bool CreateBelow(const fs::path& base, const std::vector<std::string>& parts, bool shared) {
  fs::path p = base;
  for (const auto& part : parts) {
    p /= part;
    // EEXIST is accepted so that existing parts are reused; the stat that follows rejects a name
    // that exists but is not a folder.
    if (::mkdir(p.c_str(), shared ? 0775 : 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // Only the owner may chmod, so the mask 07775 clears the other-write bit only on folders this
    // user owns.
    if (shared && (st.st_mode & S_IWOTH) && st.st_uid == ::geteuid())
      ::chmod(p.c_str(), st.st_mode & 07775);
  }
  return IsWritableFolder(p);
}

// Copies through a temporary name so that a failed copy never leaves a partial file.
bool CopyFileSafely(const fs::path& from, const fs::path& to) {
  // The six X's become a unique suffix in the target's own folder, so the final rename stays on
  // one filesystem.
  std::string temp = to.string() + ".part.XXXXXX";
  int out = ::mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) return false;
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = in >= 0;
  char buf[4096];
  while (ok) {
    ssize_t n = ::read(in, buf, sizeof buf);
    // A zero read means end of file and success; a negative read other than EINTR means failure.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      // A write of zero bytes counts as failure, so the loop cannot spin.
      ok = w > 0;
      done += w > 0 ? w : 0;
    }
  }
  if (in >= 0) ::close(in);
  // fsync runs before the rename so the new name never points at unwritten data; close runs
  // whatever ok is.
  ok = ok && ::fchmod(out, 0644) == 0 && ::fsync(out) == 0;
  ok = (::close(out) == 0) && ok;
  ok = ok && ::rename(temp.c_str(), to.c_str()) == 0;
  // On any failure the temporary file is removed and the target is left as it was.
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

std::unique_ptr<TConfigLocation>& GlobalLocation() {
  static std::unique_ptr<TConfigLocation> location;
  return location;
}

}  // namespace

UserModeSetting ReadUserMode(const fs::path& programFolder) {
  UserModeSetting setting;
  fs::path folder = programFolder;
  // A path ending in "/" has an empty filename; dropping the slash makes the parent lookup go one
  // real level up, so "/opt/v/" becomes "/opt/v".
  if (!folder.has_filename()) folder = folder.parent_path();
  // The first file that loads wins, so one in the program folder shadows one in its parent.
  for (const fs::path& candidate : {folder / kUserModeFile, folder.parent_path() / kUserModeFile}) {
    core::IniDocument doc;
    if (!core::LoadIniFile(candidate, doc)) continue;
    // Values are capped as the setting always was.
    const std::string mode = doc.ReadString("Mode", "UserMode", "2").substr(0, 2047);
    // A missing Mode key reads as "2"; text that does not parse gives 0, the program folder.
    setting.mode = core::ParseInt32(mode).value_or(0);
    setting.root = doc.ReadString("Mode", "Root", kDefaultRoot).substr(0, 2047);
    return setting;
  }
  return setting;
}

PlatformFolders PlatformFolders::FromSystem() {
  PlatformFolders f;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // If /proc/self/exe cannot be read, the current directory stands in.
  f.programFolder = ec ? fs::current_path(ec) : exe.parent_path();
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Only an absolute XDG_CONFIG_HOME is used, as the XDG rules require.
  if (xdg && xdg[0] == '/') {
    f.userDataBase = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      if (const passwd* pw = ::getpwuid(::getuid())) home = pw->pw_dir;
    }
    // If neither HOME nor the passwd entry gives a home, userDataBase stays empty, and tryBase
    // refuses an empty base.
    if (home && *home) f.userDataBase = fs::path(home) / ".config";
  }
  f.sharedDataBase = "/var/lib";
  return f;
}

// programFolder_ is declared first, so it reads folders before folders is moved into folders_.
TConfigLocation::TConfigLocation(PlatformFolders folders, UserModeSetting mode)
    : programFolder_(WithSlash(folders.programFolder)), folders_(std::move(folders)), mode_(std::move(mode)) {}

const fs::path& TConfigLocation::ConfigFolder() const {
  // call_once runs Resolve exactly once even when threads race, and every caller waits until it
  // finishes.
  std::call_once(resolved_, [this] { Resolve(); });
  return configFolder_;
}

std::string TConfigLocation::FallbackNote() const {
  // Called only for its side effect, since note_ is filled in by Resolve.
  ConfigFolder();
  return note_;
}

void TConfigLocation::Resolve() const {
  bool escapes = false;
  const auto parts = RelativeParts(mode_.root, &escapes);
  // Mode 0, any other number, or a blank root keep the program folder with no note; mode 1 with
  // root "Orlan\CorvelInt" uses the parts {"Orlan","CorvelInt"}.
  const bool useBase = (mode_.mode == 1 || mode_.mode == 2) && !core::Trim(mode_.root).empty();
  configFolder_ = programFolder_;
  if (!useBase) return;
  // A root containing "..", or one made only of separators and dots, is refused outright.
  if (escapes || parts.empty()) {
    note_ = "Root \"" + mode_.root + "\" is not a folder below the base; using the program folder";
    return;
  }
  auto tryBase = [&](const fs::path& base, bool shared) {
    if (base.empty()) return false;
    fs::path folder = base;
    for (const auto& p : parts) folder /= p;
    // An existing writable folder is used as it is; otherwise each missing part is created.
    if (IsWritableFolder(folder) || CreateBelow(base, parts, shared)) {
      configFolder_ = WithSlash(folder);
      return true;
    }
    return false;
  };
  // Mode 2 falls back to the user's base with a note; mode 1 goes straight there.
  if (mode_.mode == 2) {
    if (tryBase(folders_.sharedDataBase, true)) return;
    // Machine-wide folders are not writable by ordinary users here; the user's
    // own folder is the nearest place that works.
    note_ = "shared folder " + (folders_.sharedDataBase / parts.front()).string() +
            " cannot be used; using the user's folder";
  }
  // The user's own base may not exist yet on a fresh account.
  std::error_code ec;
  if (!folders_.userDataBase.empty()) fs::create_directories(folders_.userDataBase, ec);
  if (tryBase(folders_.userDataBase, false)) return;
  // Reached when the user base is empty or unusable; configFolder_ still holds the program folder.
  note_ = "configuration folder cannot be created; using the program folder";
}

fs::path TConfigLocation::ConfigFilePath(std::string_view relName, bool copyDefaults) const {
  fs::path base = ConfigFolder();
  const auto parts = RelativeParts(relName);
  // An empty or all-dot name returns the configuration folder itself.
  if (parts.empty()) return base;
  fs::path relative;
  for (const auto& p : parts) relative /= p;
  // When the configuration folder is the program folder there is nothing to create or copy.
  if (base != programFolder_) {
    const fs::path subFolder = relative.parent_path();
    // Any existing match, even one file for a wildcard, marks first use as over, so files already
    // there are never overwritten.
    if (MatchingFiles(base / subFolder, parts.back()).empty()) {
      std::error_code ec;
      fs::create_directories(base / subFolder, ec);
      if (copyDefaults) {
        // Every default matching the last part is copied; for "Sub\*.ini", each .ini file in
        // programFolder/Sub is copied.
        for (const auto& source : MatchingFiles(programFolder_ / subFolder, parts.back())) {
          if (!CopyFileSafely(source, base / subFolder / source.filename())) {
            // The remaining defaults are used from the program folder.
            base = programFolder_;
            break;
          }
        }
      }
    }
  }
  // After a failed copy, base is the program folder, so the path points at the factory file.
  return base / relative;
}

void SetConfigLocation(std::unique_ptr<TConfigLocation> location) {
  // Replaces any instance already held.
  GlobalLocation() = std::move(location);
}

const TConfigLocation& ConfigLocation() {
  auto& loc = GlobalLocation();
  // FromSystem runs twice: once for the folders and once for the folder ReadUserMode searches.
  if (!loc) loc = std::make_unique<TConfigLocation>(PlatformFolders::FromSystem(),
                                                    ReadUserMode(PlatformFolders::FromSystem().programFolder));
  return *loc;
}

}  // namespace vantoro::app
