#include <cstdlib>
#include <iostream>
#include <string>

#include "app/ConfigLocation.h"
#include "core/Log.h"
#include "app/Settings.h"
#include "app/Startup.h"
#include "channels/ChannelList.h"
#include "media/FilePlayback.h"
#include "ui/Application.h"
#include "ui/MainWindow.h"

namespace {

// Qt aborts with a terse message when it finds no display; say what is wrong.
bool HaveDisplay() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantoro;
  int exitCode = 0;
  std::string message;
  auto startup = app::TStartup::Begin(argc, argv, exitCode, message);
  if (!startup) {
    if (!message.empty()) std::cerr << "vantoro: " << message << "\n";
    return exitCode;
  }
  if (!HaveDisplay()) {
    std::cerr << "vantoro: no display found (DISPLAY and WAYLAND_DISPLAY are not set).\n"
                 "Start Vantoro inside a desktop session, or use vantoro-cli without one.\n";
    return 1;
  }
  // Window placement, staying on top and full screen need X11; under Wayland
  // the program runs through XWayland.
  if (!std::getenv("QT_QPA_PLATFORM") && std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "xcb", 1);

  // Damaged pictures at the start of a stream are normal; libavcodec need
  // not say so on the terminal.
  media::SilenceLibraryLog();

  // Loading and applying the options, as the options window does at start.
  app::ApplyFrameOptions(app::Settings(), app::UserFolders::FromSystem(app::ConfigLocation().ConfigFolder()));
  app::ApplyProcessorAffinity(app::Settings(), core::AppLog());

  // The channel list is loaded before the window is built; the window saves it when it goes.
  const auto channelFile = app::ConfigLocation().ConfigFilePath("channels.dat", true);
  channels::ChannelList().LoadChannels(channelFile);
  core::AppLog().LogText(2, "TChannelList", "LoadChannels",
                        std::to_string(channels::ChannelList().Count()) + " channels from " + channelFile.string());

  int result;
  {
    ui::Application application(argc, argv);
    ui::QuitOnTerminationSignals();
    ui::MainWindow window(*startup);
    window.show();
    result = application.exec();
  }  // the window saves the channel list as it goes
  startup->Finish();
  return result;
}
