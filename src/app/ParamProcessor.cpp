/*
 * Carries out a parameter text on the main window. ProcessParams decodes and logs the text, shows
 * and raises the window, parses it with TParamParser, runs one action (import or open a file, stop
 * playback, switch channel, or run commands), then applies fullscreen and minimize.
 * LocalPathOfFileUrl turns a file URL into a local path before the file action. IsProgramSwitch,
 * ProgramSwitches::Read and OwnCommandLineText split the command line into the program's switches
 * and the rest, which becomes a "\r"-separated parameter text.
 */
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
  // The size check keeps substr from starting before the text. Example: "a.INI" with ".ini" has
  // size 5 ≥ 4, and its tail ".INI" matches.
  return s.size() >= suffix.size() && core::EqualsIgnoreCase(s.substr(s.size() - suffix.size()), suffix);
}
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string LocalPathOfFileUrl(std::string_view text) {
  constexpr std::string_view kScheme = "file://";
  constexpr std::string_view kLocalHost = "localhost";
  if (text.size() < kScheme.size() || !core::EqualsIgnoreCase(text.substr(0, kScheme.size()), kScheme))
    return std::string(text);
  std::string_view rest = text.substr(kScheme.size());
  if (rest.size() >= kLocalHost.size() && core::EqualsIgnoreCase(rest.substr(0, kLocalHost.size()), kLocalHost))
    rest.remove_prefix(kLocalHost.size());
  if (rest.empty() || rest.front() != '/') return std::string(text);
  // A query or fragment is no part of a file's name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string path;
  path.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path.push_back(rest[i]);
      continue;
    }
    // hi is read only when two characters follow the '%', so a trailing "%" or "%4" gives -1 and
    // the whole text comes back.
    const int hi = i + 2 < rest.size() ? HexDigit(rest[i + 1]) : -1;
    const int lo = hi >= 0 ? HexDigit(rest[i + 2]) : -1;
    // Rejects a bad escape and "%00", so the path never holds a NUL byte. Example: "%20" gives hi
    // 2, lo 0, character 32.
    if (lo < 0 || (hi == 0 && lo == 0)) return std::string(text);
    path.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return path;
}

void ProcessParams(std::string_view raw, IParamTarget& target, core::TLog& log) {
  const std::string text = core::DecodeLegacyText(raw);
  log.LogText(2, kMainWindow, "params", text);
  // Such a text is logged but not acted on, and the window is not raised.
  if (text.starts_with("-i")) return;
  try {
    if (target.IsHidden()) target.ShowWindow();
    target.BringToFront();
    const TParamParser p(text);
    // The branches exclude each other in this order: file, stop, channel by identifier, channel by
    // number. Commands run only when none of these is given.
    if (!p.FileName.empty()) {
      const std::string file = LocalPathOfFileUrl(p.FileName);
      if (EndsWithIgnoreCase(file, ".ini") || EndsWithIgnoreCase(file, ".dat"))
        target.ImportChannelFile(file);
      else
        target.OpenMedia(file);
    } else if (p.StopOnly) {
      target.StopPlayback(true);
    } else if (!p.ChannelName.empty() || p.ChannelId != 0) {
      // ChannelId 12 with name "News" gives "12|News". A name alone gives "0|News".
      target.SwitchChannelById(std::to_string(p.ChannelId) + "|" + p.ChannelName);
    } else if (p.ChannelNumber >= 0) {
      target.SwitchChannelByIndex(p.ChannelNumber);
    } else {
      // ExecuteCommand's result is ignored, so an unknown number is skipped and the rest still
      // run.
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
  // Exactly one of four names after '-' or '/', case ignored: "/Debug" matches, "-debugx" does
  // not.
  if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) return false;
  const std::string_view name = arg.substr(1);
  for (const char* s : {"debug", "osddebug", "nopopup", "dshow"})
    if (core::EqualsIgnoreCase(name, s)) return true;
  return false;
}

ProgramSwitches ProgramSwitches::Read(const std::vector<std::string>& args) {
  // An empty program name goes in front so ReadLogSwitches sees the arguments from index 1.
  std::vector<const char*> argv = {""};
  for (const auto& a : args) argv.push_back(a.c_str());
  const core::LogSwitches log = core::ReadLogSwitches(static_cast<int>(argv.size()), argv.data());
  ProgramSwitches s;
  s.debug = log.debug;
  s.osddebug = log.osddebug;
  for (const auto& a : args) {
    if (!IsProgramSwitch(a)) continue;
    // |= keeps a switch on once any argument names it.
    s.nopopup |= core::EqualsIgnoreCase(std::string_view(a).substr(1), "nopopup");
    s.dshow |= core::EqualsIgnoreCase(std::string_view(a).substr(1), "dshow");
  }
  return s;
}

std::string OwnCommandLineText(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) {
    if (IsProgramSwitch(a)) continue;
    // Example: {"-debug", "a.ts"} builds "\ra.ts" before trimming.
    text += '\r';
    text += a;
  }
  return std::string(core::Trim(text));
}

}  // namespace vantoro::app
