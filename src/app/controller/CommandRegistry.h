#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantoro::app::controller {

// Command numbers of the commands the main window offers (the number space
// shared by skins, the command line and input plug-ins).
inline constexpr int32_t kCmdPause = 0;
inline constexpr int32_t kCmdExit = 6;
inline constexpr int32_t kCmdChannelDown = 8;
inline constexpr int32_t kCmdChannelUp = 9;
inline constexpr int32_t kCmdVolumeUp = 14;
inline constexpr int32_t kCmdVolumeDown = 15;
inline constexpr int32_t kCmdPlayPause = 16;
inline constexpr int32_t kCmdFastForward = 17;
inline constexpr int32_t kCmdRewind = 18;
inline constexpr int32_t kCmdMute = 25;
inline constexpr int32_t kCmdLastChannel = 63;
inline constexpr int32_t kCmdPlay = 92;
inline constexpr int32_t kCmdStop = 93;
inline constexpr int32_t kCmdFullscreen = 14000;

// Commands by number and by name ("actChUp"). A command runs only while it
// is enabled. UI thread only.
class TCommandRegistry {
 public:
  using Action = std::function<void()>;
  using EnabledRule = std::function<bool()>;

  // A second registration of a number or name replaces the first.
  void Register(int32_t number, const std::string& name, Action action, EnabledRule enabled = {});

  bool Has(int32_t number) const { return commands_.contains(number); }
  std::optional<int32_t> NumberOf(std::string_view name) const;
  bool IsEnabled(int32_t number) const;
  // False when no command has the number; a disabled command does nothing.
  bool Execute(int32_t number) const;
  bool Execute(std::string_view name) const;

 private:
  struct Command {
    std::string name;
    Action action;
    EnabledRule enabled;
  };
  std::map<int32_t, Command> commands_;
  std::map<std::string, int32_t, std::less<>> numbers_;
};

}  // namespace vantoro::app::controller
