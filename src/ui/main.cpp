#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "app/ConfigLocation.h"
#include "core/Version.h"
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

constexpr const char* kUsage =
    "Usage: vantoro [OPTION]... [FILE|URL]\n"
    "Watch, record and browse digital TV and radio, and play recordings and media files.\n"
    "\n"
    "A second start with the same configuration folder hands its arguments to the\n"
    "running copy and ends.\n"
    "\n"
    "Options:\n"
    "  -c                stop playback\n"
    "  -cNUMBER          switch to the channel at this position of the list (from 0)\n"
    "  -cNAME            switch to the channel of this name\n"
    "  -cNAME:ID         switch to the channel of this name and identifier\n"
    "  -xNUMBER          carry out the command of this number (may be repeated)\n"
    "  -f                full screen\n"
    "  -m                minimized\n"
    "  -nopopup          the channel list never pops out over the picture\n"
    "  -osddebug         write the detailed lines of the log as well\n"
    "  -dshow            show the expert pages of the options\n"
    "      --help        show this help and end\n"
    "      --version     show the version and end\n"
    "\n"
    "FILE is a transport stream (.ts, .m2ts), a program stream, an audio file or\n"
    "another media file; a channel list (.ini, .dat) is imported. URL is a network\n"
    "stream (http, https, rtsp, udp, rtp) or a file: URL.\n"
    "\n"
    "The configuration folder is named by \"UserMode.ini\" in the program's folder\n"
    "or its parent; without one it is Orlan/CorvelInt in the machine-wide folder\n"
    "/var/lib when that can be written, else in $XDG_CONFIG_HOME (~/.config).\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace vantoro;
  // Only as the whole and only argument: anything else is a file or switch.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::cout << "vantoro " << kVersion << "\n";
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::cout << kUsage;
    return 0;
  }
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
