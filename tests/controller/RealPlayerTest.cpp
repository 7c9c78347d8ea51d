// The controller with the real players: a file that plays to its end is
// stopped by the controller, as the players announce it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>

#include "ControllerFakes.h"
#include "core/Log.h"
#include "controller/MainController.h"
#include "controller/PlayerFactory.h"
#include "media/SoftwarePresenter.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro;
using namespace vantoro::controller;
using namespace vantoro::controller::test;
using namespace std::chrono_literals;

TEST(MainControllerWithRealPlayers, AFileThatPlaysToItsEndIsStopped) {
  vantoro::test::TempDir dir;
  // SDL's disk audio driver writes the sound into a file in the temporary directory, so playback
  // needs no sound card and leaves nothing behind once the directory is removed.
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", (dir.path() / "sound.raw").c_str(), 1);
  const auto file = dir.path() / "short.ts";
  // The one-second MPEG-2 stream with a test picture and a sine tone is made fresh for each run;
  // if ffmpeg exits with anything but zero, its error output is printed with the failed assertion.
  auto [made, says] = vantoro::test::RunProgram(
      {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1",
       "-f", "lavfi", "-i", "sine=duration=1", "-c:v", "mpeg2video", "-c:a", "mp2", file.string()});
  ASSERT_EQ(made, 0) << says;

  Calls calls;
  FakeDevices devices{calls};
  FakeView view;
  TNoEpg epg;
  FakeRecordings recordings;
  TInlineRunner runner;
  channels::TChannelList list;
  core::QueueMessagePort port;
  app::TNotifier notifier;
  core::TLog log{dir.path(), {}};
  media::TSoftwarePresenter presenter;
  player::TPlayerEnvironment environment;
  // The players post their messages to this port, so the end of the file reaches the controller
  // only when the loop below drains the port into HandleMessage.
  environment.owner = &port;
  environment.presenter = &presenter;
  TPlayerFactory players(environment);
  TMainController controller(TMainController::TPorts{devices, players, view, epg, recordings, runner, list, port,
                                                     notifier, log, core::SystemMonotonic()});

  controller.OpenMedia(file.string());
  ASSERT_NE(controller.Player(), nullptr);
  ASSERT_EQ(controller.Player()->State(), player::kStateRunning);
  // Messages are handled as the window would, until the player stops.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (controller.Player()->State() != player::kStateStopped && std::chrono::steady_clock::now() < deadline) {
    // take waits up to one second, so the deadline and the state are checked again at least once a
    // second even when no message arrives.
    if (auto m = port.take(1s)) controller.HandleMessage(*m);
  }
  EXPECT_EQ(controller.Player()->State(), player::kStateStopped);
}

}  // namespace
