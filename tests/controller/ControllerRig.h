/*
 * Builds one TMainController over the recording ports, a real channel list and message queue, with
 * helpers that tests query. The channels are added before the controller is made. Every port
 * member is declared before ctl, so each one exists when the controller is given a reference to it
 * and is destroyed after the controller.
 */
#pragma once

// The controller over the recording stand-ins of its ports, with a real
// channel list, log, notification hub and a manual clock: what the
// controller's and the menu's tests start from.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ControllerFakes.h"
#include "app/Notifier.h"
#include "channels/ChannelList.h"
#include "controller/MainController.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "core/MessagePort.h"
#include "support/TempDir.h"

namespace vantoro::controller::test {

// Every record shares this transport stream id, which the PAT in the PMT tests also carries.
inline constexpr uint16_t kTSID = 1101;

// Derives the PIDs from the SID so that channels differ: SID 2 gives PMT 102, video and PCR 202,
// and audio 302.
inline channels::TTuningRecord Record(uint16_t sid) {
  channels::TTuningRecord r;
  r.TunerType = 1;
  r.Frequency = 11836000;
  r.SID = sid;
  r.StreamID = kTSID;
  r.PMTPID = static_cast<uint16_t>(100 + sid);
  r.VPID = static_cast<uint16_t>(200 + sid);
  r.PCRPID = r.VPID;
  r.APID = static_cast<uint16_t>(300 + sid);
  r.Language = {'d', 'e', 'u'};
  return r;
}

struct Rig {
  Calls calls;
  FakeDevices devices{calls};
  FakePlayers players{calls};
  FakeView view;
  FakeEpg epg;
  FakeRecordings recordings;
  SwitchableRunner runner;
  channels::TChannelList list;
  core::QueueMessagePort port;
  app::TNotifier notifier;
  vantoro::test::TempDir dir;
  core::TLog log{dir.path(), {}};
  core::ManualClock clock;
  // The observer set in the constructor appends each switch outcome here.
  std::vector<TSwitchOutcome> outcomes;
  std::unique_ptr<TMainController> ctl;

  // Channel i+1 sits at list position i, so At(0) has SID 1.
  explicit Rig(int channelCount = 4) {
    for (int i = 0; i < channelCount; ++i) AddChannel(static_cast<uint16_t>(i + 1));
    ctl = std::make_unique<TMainController>(TMainController::TPorts{
        devices, players, view, epg, recordings, runner, list, port, notifier, log, clock.monotonic()});
    ctl->SetSwitchObserver([this](const TSwitchOutcome& o) { outcomes.push_back(o); });
  }
  channels::TBaseChannel* AddChannel(uint16_t sid) {
    return list.AddChannel(
        std::make_unique<channels::TBaseChannel>(Record(sid), "Astra", "Channel " + std::to_string(sid), "TV"));
  }
  channels::TBaseChannel* At(int i) { return list.ChannelAt(i); }
  // -1 when no channel is current.
  int CurrentSID() const { return ctl->CurrentChannel() ? ctl->CurrentChannel()->Rec.SID : -1; }
  void Drain() {
    port.drain([this](const core::Message& m) { ctl->HandleMessage(m); });
  }
  size_t Count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }
  // Position of the first matching log entry, or -1, so tests check order by comparing indexes.
  ptrdiff_t IndexOf(const std::string& call) const {
    auto it = std::find(calls.begin(), calls.end(), call);
    return it == calls.end() ? -1 : it - calls.begin();
  }
};

}  // namespace vantoro::controller::test
