#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vantoro::app {

namespace fs = std::filesystem;

inline constexpr const char* kUserModeFile = "UserMode.ini";
inline constexpr const char* kDefaultRoot = "Orlan\\CorvelInt";

// Where the configuration folder lives, from "UserMode.ini":
// 0 the program folder, 1 the user's folder, 2 the folder shared by all users.
struct UserModeSetting {
  int mode = 2;
  std::string root = kDefaultRoot;
};

// Looks for "UserMode.ini" in the program folder, then in its parent; the
// defaults apply when neither has one. A mode that is not a number counts as 0.
UserModeSetting ReadUserMode(const fs::path& programFolder);

// The system folders the configuration folder is built on.
struct PlatformFolders {
  fs::path programFolder;   // folder of the running executable
  fs::path userDataBase;    // $XDG_CONFIG_HOME, else ~/.config
  fs::path sharedDataBase;  // machine-wide data, /var/lib
  static PlatformFolders FromSystem();
};

// The program's folders for one run: chosen once, then fixed.
class TConfigLocation {
 public:
  TConfigLocation(PlatformFolders folders, UserModeSetting mode);

  // Both end with "/".
  const fs::path& ProgramFolder() const { return programFolder_; }
  const fs::path& ConfigFolder() const;
  // Why the configuration folder is not the one the mode asks for, or empty.
  std::string FallbackNote() const;

  // Full path of a configuration file given relative to the configuration
  // folder ("\" or "/" separated; the last part may hold wildcards). The first
  // time it is asked for, its sub-folders are created and, with copyDefaults,
  // the factory files of the program folder are copied in.
  fs::path ConfigFilePath(std::string_view relName, bool copyDefaults) const;

 private:
  void Resolve() const;

  fs::path programFolder_;
  PlatformFolders folders_;
  UserModeSetting mode_;
  mutable std::once_flag resolved_;
  mutable fs::path configFolder_;
  mutable std::string note_;
};

// The process-wide location, set once at start-up (the desktop program and the
// command-line front both do so before anything reads a configuration file).
void SetConfigLocation(std::unique_ptr<TConfigLocation> location);
const TConfigLocation& ConfigLocation();

}  // namespace vantoro::app
