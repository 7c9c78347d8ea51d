#include "app/ParamProcessor.h"

#include <exception>

#include "core/Log.h"
#include "app/ParamParser.h"
#include "core/CodePage.h"
#include "core/Text.h"

namespace vantoro::app {

namespace {
constexpr const char* kMainWindow = "TfrmMain";

bool EndsWithIgnoreCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && core::EqualsIgnoreCase(s.substr(s.size() - suffix.size()), suffix);
}
}  // namespace

void ProcessParams(std::string_view raw, IParamTarget& target, core::TLog& log) {
  const std::string text = core::DecodeLegacyText(raw);
  log.LogText(2, kMainWindow, "params", text);
  if (text.starts_with("-i")) return;
  try {
    if (target.IsHidden()) target.ShowWindow();
    target.BringToFront();
    const TParamParser p(text);
    if (!p.FileName.empty()) {
      if (EndsWithIgnoreCase(p.FileName, ".ini") || EndsWithIgnoreCase(p.FileName, ".dat"))
        target.ImportChannelFile(p.FileName);
      else
        target.OpenMedia(p.FileName);
    } else if (p.StopOnly) {
      target.StopPlayback(true);
    } else if (!p.ChannelName.empty() || p.ChannelId != 0) {
      target.SwitchChannelById(std::to_string(p.ChannelId) + "|" + p.ChannelName);
    } else if (p.ChannelNumber >= 0) {
      target.SwitchChannelByIndex(p.ChannelNumber);
    } else {
      for (int32_t command : p.Commands) target.ExecuteCommand(command);
    }
    if (p.Fullscreen) target.EnterFullscreen();
    if (p.Minimize) target.MinimizeWindow();
  } catch (const std::exception& e) {
    // A parameter that cannot be carried out must not take the program down.
    log.LogException(2, kMainWindow, "params", e);
  }
}

bool IsProgramSwitch(std::string_view arg) {
  if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) return false;
  const std::string_view name = arg.substr(1);
  for (const char* s : {"debug", "osddebug", "nopopup", "dshow"})
    if (core::EqualsIgnoreCase(name, s)) return true;
  return false;
}

ProgramSwitches ProgramSwitches::Read(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {""};
  for (const auto& a : args) argv.push_back(a.c_str());
  const core::LogSwitches log = core::ReadLogSwitches(static_cast<int>(argv.size()), argv.data());
  ProgramSwitches s;
  s.debug = log.debug;
  s.osddebug = log.osddebug;
  for (const auto& a : args) {
    if (!IsProgramSwitch(a)) continue;
    s.nopopup |= core::EqualsIgnoreCase(std::string_view(a).substr(1), "nopopup");
    s.dshow |= core::EqualsIgnoreCase(std::string_view(a).substr(1), "dshow");
  }
  return s;
}

std::string OwnCommandLineText(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) {
    if (IsProgramSwitch(a)) continue;
    text += '\r';
    text += a;
  }
  return std::string(core::Trim(text));
}

}  // namespace vantoro::app
