#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro::core {
class TLog;
}

namespace vantoro::app {

// What carrying out a parameter text asks of the main window.
class IParamTarget {
 public:
  virtual ~IParamTarget() = default;
  virtual bool IsHidden() const = 0;
  virtual void ShowWindow() = 0;
  virtual void BringToFront() = 0;
  virtual void OpenMedia(const std::string& fileOrUrl) = 0;
  // A ".ini" or ".dat" file: import it as a channel file and tune its first channel.
  virtual void ImportChannelFile(const std::string& file) = 0;
  virtual void StopPlayback(bool releaseDevice) = 0;
  // Looks the identifier text up in the channel list and switches to it (remembered).
  virtual void SwitchChannelById(const std::string& idText) = 0;
  // Switches to the channel at this zero-based position, if there is one.
  virtual void SwitchChannelByIndex(int32_t index) = 0;
  // False when no command has this number.
  virtual bool ExecuteCommand(int32_t number) = 0;
  virtual void EnterFullscreen() = 0;
  virtual void MinimizeWindow() = 0;
};

// The local path a "file:" URL names, as file managers pass opened files
// ("file:///videos/News%20at%209.ts" → "/videos/News at 9.ts"); other texts
// are returned as they are. A file URL for another host, or one that does not
// decode to an absolute path without NUL bytes, stays as it is too (and
// fails to open with its own name).
std::string LocalPathOfFileUrl(std::string_view text);

// Carries out a parameter text (arguments separated by "\r"): the own command
// line once at start, and every text a second start hands over.
void ProcessParams(std::string_view text, IParamTarget& target, core::TLog& log);

// Switches read straight from the command line, not by the parameter parser.
struct ProgramSwitches {
  bool debug = false;
  bool osddebug = false;
  bool nopopup = false;
  bool dshow = false;
  static ProgramSwitches Read(const std::vector<std::string>& args);
};
bool IsProgramSwitch(std::string_view arg);

// The own command line as a parameter text: the arguments, each preceded by
// "\r", trimmed; the program's own switches are left out, since they are not
// files to open.
std::string OwnCommandLineText(const std::vector<std::string>& args);

}  // namespace vantoro::app
