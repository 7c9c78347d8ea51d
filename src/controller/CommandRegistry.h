#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantoro::controller {

// Command numbers of the commands the main window offers (the number space
// shared by skins, the command line and input plug-ins).
inline constexpr int32_t kCmdPause = 0;
inline constexpr int32_t kCmdExit = 6;
inline constexpr int32_t kCmdChannelDown = 8;
inline constexpr int32_t kCmdChannelUp = 9;
inline constexpr int32_t kCmdNextSubtitle = 12;
inline constexpr int32_t kCmdPreviousSubtitle = 13;
inline constexpr int32_t kCmdVolumeUp = 14;
inline constexpr int32_t kCmdVolumeDown = 15;
inline constexpr int32_t kCmdPlayPause = 16;
inline constexpr int32_t kCmdFastForward = 17;
inline constexpr int32_t kCmdRewind = 18;
inline constexpr int32_t kCmdMute = 25;
inline constexpr int32_t kCmdLastChannel = 63;
inline constexpr int32_t kCmdPlay = 92;
inline constexpr int32_t kCmdStop = 93;
inline constexpr int32_t kCmdFileOpen = 11000;
inline constexpr int32_t kCmdVCR = 11003;
inline constexpr int32_t kCmdOptions = 11006;
inline constexpr int32_t kCmdTeletext = 11008;
inline constexpr int32_t kCmdFullscreen = 14000;

// Commands by number and by name ("actChUp"), each with the caption a menu
// shows for it ("Play/Pause"; a "&" marks the access key). A command runs
// only while it is enabled; one with a checked rule is an on/off command
// (full screen, mute) and its rule tells whether it is on. The shell builds
// its menu entries from here, so a menu entry and the command line's -xN
// run the same command under the same rule. UI thread only.
class TCommandRegistry {
 public:
  using Action = std::function<void()>;
  using Rule = std::function<bool()>;

  // A second registration of a number or name replaces the first.
  void Register(int32_t number, const std::string& name, const std::string& caption, Action action,
                Rule enabled = {}, Rule checked = {});

  bool Has(int32_t number) const { return commands_.contains(number); }
  std::optional<int32_t> NumberOf(std::string_view name) const;
  // Empty when no command has the number.
  std::string NameOf(int32_t number) const;
  std::string CaptionOf(int32_t number) const;
  bool IsEnabled(int32_t number) const;
  bool IsCheckable(int32_t number) const;
  bool IsChecked(int32_t number) const;
  // False when no command has the number; a disabled command does nothing.
  bool Execute(int32_t number) const;
  bool Execute(std::string_view name) const;

 private:
  struct Command {
    std::string name;
    std::string caption;
    Action action;
    Rule enabled;
    Rule checked;
  };
  const Command* Find(int32_t number) const;

  std::map<int32_t, Command> commands_;
  std::map<std::string, int32_t, std::less<>> numbers_;
};

}  // namespace vantoro::controller
