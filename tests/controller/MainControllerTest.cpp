// The main window's controller over recording fakes of its ports and a real
// channel list, PMT parser and notification hub.

#include "controller/MainController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ControllerFakes.h"
#include "ControllerRig.h"
#include "core/Log.h"
#include "app/ParamProcessor.h"
#include "support/TempDir.h"
#include "ts/PsiTestSupport.h"

namespace {

using namespace vantoro;
using namespace vantoro::controller;
using namespace vantoro::controller::test;
using channels::TBaseChannel;
using channels::TTuningRecord;

// Records each hub notification as code, value and extra; the bool argument is ignored.
struct NotifyLog final : app::INotifyClient {
  std::vector<std::tuple<uint8_t, int32_t, int32_t>> events;
  void Notify(uint8_t code, int32_t value, bool&, int32_t extra) override { events.emplace_back(code, value, extra); }
};


// --- Channel switch ---

TEST(MainControllerSwitch, SwitchingToTheWatchedChannelKeepsTheDeviceAndRestartsThePlayer) {
  Rig rig;
  ASSERT_TRUE(rig.ctl->SwitchChannel(rig.At(0), true));
  rig.calls.clear();
  ASSERT_TRUE(rig.ctl->SwitchChannel(rig.ctl->CurrentChannel(), true));
  // The device is claimed again before the old channel is left and released, so the claim count
  // never reaches zero and the device is not closed. The new player gets id 2.
  EXPECT_EQ(rig.calls, (Calls{"Allocate 1", "Leave 1", "Release", "~player 1", "CreateDevice 1", "SetTuner 1",
                              "Run 2"}));
  EXPECT_EQ(rig.devices.claims, 1);
  EXPECT_EQ(rig.CurrentSID(), 1);
  EXPECT_EQ(rig.view.title, "Channel 1");
  // One outcome per switch, the first coming from the initial switch.
  ASSERT_EQ(rig.outcomes.size(), 2u);
  EXPECT_TRUE(rig.outcomes.back().tuned && rig.outcomes.back().playing);
}

// With tunes false the factory skips the tune callback. SetTuner still follows CreateDevice, so
// the test expects the controller to tune after the player is made.
TEST(MainControllerSwitch, APlayerThatDoesNotTuneHasTheDeviceTunedAfterItIsMade) {
  Rig rig;
  rig.players.tunes = false;
  ASSERT_TRUE(rig.ctl->SwitchChannel(rig.At(1), true));
  EXPECT_EQ(rig.calls, (Calls{"Allocate 2", "CreateDevice 2", "SetTuner 2", "Run 1"}));
  ASSERT_EQ(rig.outcomes.size(), 1u);
  EXPECT_TRUE(rig.outcomes.back().tuned);
}

TEST(MainControllerSwitch, AnotherChannelGivesTheOldPlayerUpBeforeTheNewOneIsMade) {
  Rig rig;
  rig.ctl->SwitchChannel(rig.At(0), true);
  rig.ctl->SwitchChannel(rig.At(1), true);
  // The old player must be destroyed before the new one is created, while the new channel's device
  // is allocated before the old claim is released.
  EXPECT_LT(rig.IndexOf("~player 1"), rig.IndexOf("CreateDevice 2"));
  EXPECT_LT(rig.IndexOf("Allocate 2"), rig.IndexOf("Release"));
  EXPECT_EQ(rig.ctl->PreviousChannel(), rig.At(0)->IDString());
  // The PMT parser listens on PID 0 and the new PMT PID only.
  ASSERT_EQ(rig.devices.filters[0].size(), 1u);
  EXPECT_EQ(rig.devices.PIDsOf(rig.devices.filters[0].front()), (std::vector<uint16_t>{0, Record(2).PMTPID}));
}

TEST(MainControllerSwitch, WithoutADeviceNothingChangesAndTheNoticeNamesTheReason) {
  struct Case {
    bool recording;
    std::string notice;
  };
  // Both cases refuse SID 2. The notice names a recording in progress when one runs, otherwise
  // that no device is free. The test expects only the allocation attempt, the first channel still
  // current with its player, and no busy state.
  for (const Case& c : {Case{false, kTextNoFreeDevice}, Case{true, kTextRecordInProgress}}) {
    SCOPED_TRACE(c.recording);
    Rig rig;
    rig.ctl->SwitchChannel(rig.At(0), true);
    rig.recordings.runs = c.recording;
    rig.devices.refused = {2};
    rig.calls.clear();
    EXPECT_FALSE(rig.ctl->SwitchChannel(rig.At(1), true));
    EXPECT_EQ(rig.calls, Calls{"Allocate 2"});
    ASSERT_EQ(rig.view.notices.size(), 1u);
    EXPECT_EQ(rig.view.notices[0], std::make_pair(c.notice, kNoticeMs));
    EXPECT_TRUE(rig.view.noDevice);
    EXPECT_EQ(rig.CurrentSID(), 1);
    EXPECT_NE(rig.ctl->Player(), nullptr);
    EXPECT_FALSE(rig.ctl->Busy());
  }
}

// With defer on, the first switch leaves one task pending and the controller busy. A second switch
// and opening a file add no work until RunAll completes the first switch.
TEST(MainControllerSwitch, NoChannelOrABusyWindowIsRefused) {
  Rig rig;
  EXPECT_FALSE(rig.ctl->SwitchChannel(nullptr, true));
  rig.runner.defer = true;
  ASSERT_TRUE(rig.ctl->SwitchChannel(rig.At(0), true));
  EXPECT_TRUE(rig.ctl->Busy());
  EXPECT_FALSE(rig.ctl->SwitchChannel(rig.At(1), true));
  rig.ctl->OpenMedia("/media/film.ts");
  EXPECT_EQ(rig.Count("Allocate 2"), 0u);
  EXPECT_EQ(rig.runner.deferred.Pending(), 1u);
  EXPECT_TRUE(rig.outcomes.empty());
  rig.runner.deferred.RunAll();
  EXPECT_FALSE(rig.ctl->Busy());
  EXPECT_EQ(rig.outcomes.size(), 1u);
  EXPECT_EQ(rig.CurrentSID(), 1);
  EXPECT_TRUE(rig.ctl->SwitchChannel(rig.At(1), true));
}

// The suspend arrives while the tune task is still queued. The release is expected only after
// RunAll, and after that both the player and the device are gone.
TEST(MainControllerSwitch, AStopWhileTheWorkerTunesWaitsForIt) {
  Rig rig;
  rig.runner.defer = true;
  rig.ctl->SwitchChannel(rig.At(0), true);
  rig.ctl->PowerEvent(kPowerSuspend);
  EXPECT_EQ(rig.Count("Release"), 0u);  // the worker still uses the device
  rig.runner.deferred.RunAll();
  EXPECT_EQ(rig.Count("Release"), 1u);
  EXPECT_EQ(rig.ctl->Player(), nullptr);
  EXPECT_EQ(rig.ctl->Device(), TDeviceHandle::None);
}

TEST(MainControllerSwitch, ThePlayersPIDsAreFilteredUntilTheChannelIsLeft) {
  struct Case {
    TPlayerPIDs pids;
    std::vector<uint16_t> expected;
  };
  // Each case gives the reported PIDs after the handler slot and the filtered set expected,
  // ascending and with each PID once. So a PCR on the video or audio PID adds nothing, and 8191
  // never appears.
  const std::vector<Case> cases = {
      {{nullptr, 201, 301, 101, 201, 0}, {0, 101, 201, 301}},        // PCR on the video PID
      {{nullptr, 201, 301, 101, 250, 401}, {0, 101, 201, 250, 301, 401}},
      {{nullptr, 0, 301, 101, 301, 8191}, {0, 101, 301}},           // radio, PCR on audio
      {{nullptr, 201, 301, 0, 0, 0}, {0, 201, 301}},
      {{nullptr, 201, 301, 101, 201, 401, 512}, {0, 101, 201, 301, 401, 512}},  // a chosen DVB subtitle stream
      {{nullptr, 201, 301, 101, 201, 401, 401}, {0, 101, 201, 301, 401}},       // a teletext subtitle page
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.ctl->SwitchChannel(rig.At(0), true);
    TPlayerPIDs pids = c.pids;
    pids.handler = rig.players.last->PacketHandler();
    rig.players.pidCallback(pids);
    EXPECT_EQ(rig.devices.PIDsOf(pids.handler), c.expected);
    rig.players.pidCallback(pids);  // reported again: still once each
    EXPECT_EQ(rig.devices.PIDsOf(pids.handler), c.expected);
    // Switching away must remove every filter of the old player's handler.
    rig.ctl->SwitchChannel(rig.At(1), true);
    EXPECT_TRUE(rig.devices.PIDsOf(pids.handler).empty());
    // A late report from the old player reaches the device no more.
    rig.players.pidCallback(pids);
  }
}

// --- PMT follow-up ---

using vantoro::ts::test::Bytes;
using vantoro::ts::test::Packetizer;

// Uses the first three characters of l, so l must have at least three.
Bytes Lang(const std::string& l) { return {0x0A, 4, uint8_t(l[0]), uint8_t(l[1]), uint8_t(l[2]), 0}; }

struct PMTStreams {
  uint16_t pcr, vpid, apid;
  std::string language;
};

// Lays out the PCR PID, then a video entry and an audio entry, with the language bytes attached
// only to the audio entry, whose info length is their size.
Bytes MakePMT(uint16_t sid, uint8_t version, const PMTStreams& s) {
  const Bytes lang = Lang(s.language);
  Bytes body = {uint8_t(0xE0 | s.pcr >> 8), uint8_t(s.pcr), 0xF0, 0x00,
                0x02, uint8_t(0xE0 | s.vpid >> 8), uint8_t(s.vpid), 0xF0, 0x00,
                0x03, uint8_t(0xE0 | s.apid >> 8), uint8_t(s.apid), 0xF0, uint8_t(lang.size())};
  body.insert(body.end(), lang.begin(), lang.end());
  return ts::test::MakeSection({0x02, sid, version}, body);
}

// Registers a hub client for channel notifications and switches to SID 1 before any PAT or PMT is
// sent, so the parser's filters are in place when packets are delivered.
struct PMTRig : Rig {
  Packetizer pat{0};
  std::map<uint16_t, Packetizer> pmt;
  NotifyLog hub;
  // Incremented for each PMT sent, so consecutive sections carry different versions.
  uint8_t version = 0;

  PMTRig() {
    app::NotifyCodeSet codes;
    codes.set(app::kNotifyChannels);
    notifier.RegisterClient(&hub, codes);
    ctl->SwitchChannel(At(0), true);
  }
  // Packs a PAT that lists service 1 on pmtPid, delivers it to the registered handlers, then
  // drains the message queue into the controller.
  void SendPAT(uint16_t pmtPid, uint8_t v = 0) {
    for (auto& p : pat.Pack({ts::test::MakePAT(kTSID, v, {{1, pmtPid}})})) devices.Deliver(p);
    Drain();
  }
  void SendPMT(uint16_t pmtPid, const PMTStreams& s) {
    // Keeps one packetizer per PMT PID, created with that PID on first use.
    for (auto& p : pmt.try_emplace(pmtPid, pmtPid).first->second.Pack({MakePMT(1, version++, s)}))
      devices.Deliver(p);
    Drain();
  }
};

TEST(MainControllerPMT, ChangesRetuneOnlyWhenThePlayedStreamsMove) {
  const TTuningRecord r = Record(1);
  struct Case {
    std::string what;
    PMTStreams streams;
    bool retunes;
  };
  // Only a changed video PID should reallocate the device and send the hub one notification with
  // code 4 and -1 for value and extra. A change of PCR or language alone updates the channel
  // without retuning.
  const std::vector<Case> cases = {
      {"nothing new", {r.PCRPID, r.VPID, r.APID, "deu"}, false},
      {"PCR only", {250, r.VPID, r.APID, "deu"}, false},
      {"language only", {r.PCRPID, r.VPID, r.APID, "eng"}, false},
      {"video PID", {r.PCRPID, 222, r.APID, "deu"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PMTRig rig;
    rig.SendPAT(r.PMTPID);
    rig.calls.clear();
    rig.SendPMT(r.PMTPID, c.streams);
    EXPECT_EQ(rig.Count("Allocate 1"), c.retunes ? 1u : 0u);
    EXPECT_EQ(rig.hub.events.size(), c.retunes ? 1u : 0u);
    if (c.retunes) {
      EXPECT_EQ(rig.hub.events[0], std::make_tuple(uint8_t{4}, -1, -1));
    }
    // The list entry and the playing copy both follow the PMT.
    const TBaseChannel* entry = rig.At(0);
    EXPECT_EQ(entry->Rec.PCRPID, c.streams.pcr);
    EXPECT_EQ(entry->Rec.VPID, c.streams.vpid);
    EXPECT_EQ(std::string(entry->Rec.Language.data(), 3), c.streams.language);
    EXPECT_EQ(rig.ctl->CurrentChannel()->Rec.PCRPID, c.streams.pcr);
    EXPECT_EQ(rig.ctl->CurrentChannel()->Rec.VPID, c.streams.vpid);
    // In every case the parser must have stopped waiting once the PMT is handled.
    EXPECT_FALSE(rig.ctl->PMTParser().Waiting());
  }
}

// A PAT naming PMT PID 0x120 moves the parser's second filter from 101 to 0x120 and updates both
// the list entry and the current copy. The device is allocated once more, and the next PMT is read
// on the new PID.
TEST(MainControllerPMT, AMovedPMTPIDMovesTheParsersFilter) {
  PMTRig rig;
  const uint16_t oldPid = Record(1).PMTPID;
  hardware::IPacketHandler* feed = rig.devices.filters[0].front();
  EXPECT_EQ(rig.devices.PIDsOf(feed), (std::vector<uint16_t>{0, oldPid}));
  rig.SendPAT(0x120);
  EXPECT_EQ(rig.devices.PIDsOf(feed), (std::vector<uint16_t>{0, 0x120}));
  EXPECT_EQ(rig.ctl->CurrentChannel()->Rec.PMTPID, 0x120);
  EXPECT_EQ(rig.At(0)->Rec.PMTPID, 0x120);
  EXPECT_EQ(rig.Count("Allocate 1"), 1u);
  // The PMT on the new PID is read.
  rig.SendPMT(0x120, {250, Record(1).VPID, Record(1).APID, "deu"});
  EXPECT_EQ(rig.At(0)->Rec.PCRPID, 250);
}

// --- Source and graph events ---

TEST(MainControllerEvents, SourceNoticesRestartARunningPlayer) {
  struct Case {
    uintptr_t code;
    int state;
    bool restarts;
    std::string logText;
  };
  // Codes 1, 3 and 0x20004 restart a running player and log a line containing the given text. Code
  // 2, or any code while the player is paused, restarts nothing.
  const std::vector<Case> cases = {
      {1, player::kStateRunning, true, "Run"},
      {3, player::kStateRunning, true, "erPTSAbove, erPTSBelow"},
      {0x20004, player::kStateRunning, true, "erPTSAbove, erPTSBelow"},
      {2, player::kStateRunning, false, ""},
      {1, player::kStatePaused, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Rig rig;
    rig.ctl->SwitchChannel(rig.At(0), true);
    rig.players.last->state = c.state;
    rig.ctl->HandleMessage({player::kMsgSourceNotice, c.code, 1});
    EXPECT_EQ(rig.Count("Restart 1"), c.restarts ? 1u : 0u);
    rig.log.Close();
    const std::string logText = vantoro::test::ReadText(rig.log.FilePath(0));
    if (c.restarts) {
      EXPECT_NE(logText.find("WMDVBSOURCE"), std::string::npos);
      EXPECT_NE(logText.find(c.logText), std::string::npos);
    }
  }
}

// The first event comes without completed set and must not stop the player. The second finds
// completed, stops player 1, and TakeCompleted consumes the flag.
TEST(MainControllerEvents, AGraphCompleteEventStopsThePlayer) {
  Rig rig;
  rig.ctl->OpenMedia("/media/film.mkv");
  // The players post their events with wParam 0; what happened is in their queue.
  rig.ctl->HandleMessage({player::kMsgGraphEvent, 0, player::kGraphEventData});
  EXPECT_EQ(rig.Count("Stop 1"), 0u);
  rig.players.last->completed = true;
  rig.ctl->HandleMessage({player::kMsgGraphEvent, 0, player::kGraphEventData});
  EXPECT_EQ(rig.Count("Stop 1"), 1u);
  EXPECT_FALSE(rig.players.last->completed);
}

// --- Device owners and the hub ---

TEST(MainControllerOwners, ReactionsToTheDeviceBeingTaken) {
  enum Expect { Nothing, ReleaseOnly, Stop, FollowRecording };
  struct Case {
    std::string what;
    uint8_t reason;
    int takerKind;  // -1: this controller's own owner
    bool recordingChannelReceivable;
    Expect expect;
  };
  // Own owner: only the device is released and the player kept. A scanner, a recording whose
  // channel cannot be allocated, or a going-away notice stops everything. A recording whose
  // channel (SID 3, list position 2) can be allocated is followed after timeshift is turned off. A
  // preview taking the device changes nothing.
  const std::vector<Case> cases = {
      {"own owner", hardware::kNotifyTaken, -1, true, ReleaseOnly},
      {"scanner", hardware::kNotifyTaken, hardware::kOwnerScanner, true, Stop},
      {"recording", hardware::kNotifyTaken, hardware::kOwnerRecording, true, FollowRecording},
      {"recording, no device", hardware::kNotifyTaken, hardware::kOwnerRecording, false, Stop},
      {"preview", hardware::kNotifyTaken, hardware::kOwnerPreview, true, Nothing},
      {"going away", hardware::kNotifyGoingAway, hardware::kOwnerPreview, true, Stop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.ctl->SwitchChannel(rig.At(0), true);
    // Kind 0 only fills the own-owner case, where other is not the taker.
    hardware::TDeviceOwner other("other", c.takerKind < 0 ? 0 : static_cast<uint8_t>(c.takerKind));
    hardware::TDeviceOwner* taker = c.takerKind < 0 ? &rig.ctl->Owner() : &other;
    rig.recordings.channel = rig.At(2);
    // Refusing SID 3 leaves the recording's channel unreachable.
    if (!c.recordingChannelReceivable) rig.devices.refused = {3};
    rig.calls.clear();
    EXPECT_TRUE(rig.ctl->Owner().Notify(c.reason, taker));
    switch (c.expect) {
      case Nothing:
        EXPECT_TRUE(rig.calls.empty());
        break;
      case ReleaseOnly:
        EXPECT_EQ(rig.calls, (Calls{"Leave 1", "Release", "Close"}));
        EXPECT_NE(rig.ctl->Player(), nullptr);
        EXPECT_EQ(rig.ctl->Device(), TDeviceHandle::None);
        break;
      case Stop:
        EXPECT_EQ(rig.Count("Release"), 1u);
        EXPECT_EQ(rig.ctl->Player(), nullptr);
        EXPECT_EQ(rig.ctl->CurrentChannel(), nullptr);
        break;
      case FollowRecording:
        EXPECT_LT(rig.IndexOf("Timeshift off 1"), rig.IndexOf("Allocate 3"));
        EXPECT_EQ(rig.CurrentSID(), 3);
        break;
    }
  }
}

TEST(MainControllerOwners, TheHubsReleaseEventStopsWhenItNamesThisDevice) {
  for (int32_t extra : {-1, 0, 1}) {
    SCOPED_TRACE(extra);
    Rig rig;
    rig.ctl->SwitchChannel(rig.At(0), true);
    EXPECT_EQ(rig.notifier.Broadcast(app::kNotifyDevices, app::kNotifyDevicesRelease, extra), 1);
    // Expected to stop for extra -1, or for 0, the index EntryIndexOf always returns; extra 1
    // names another device.
    EXPECT_EQ(rig.ctl->Device() == TDeviceHandle::None, extra != 1);  // the fake device is entry 0
  }
}

// --- Channel step ---

TEST(MainControllerStep, ChannelUpAndDownWrapAndSkipWhatCannotBeReceived) {
  struct Case {
    std::string what;
    int channels;
    int from;  // -1: a channel not in the list
    int step;
    bool recording;
    std::vector<uint16_t> receivable;
    int expected;  // list position, -1: no switch
  };
  // With no recording, every step lands and wraps at both ends. During a recording only the SIDs
  // in receivable count: up from SID 1 skips to SID 4, down wraps to SID 2, and none receivable
  // means no switch. A single channel, a channel outside the list or an empty list never switch.
  const std::vector<Case> cases = {
      {"up", 4, 1, +1, false, {}, 2},
      {"up from the last", 4, 3, +1, false, {}, 0},
      {"down from the first", 4, 0, -1, false, {}, 3},
      {"one channel", 1, 0, +1, false, {}, -1},
      {"not in the list", 4, -1, +1, false, {}, -1},
      {"empty list", 0, -1, +1, false, {}, -1},
      {"recording: skips", 4, 0, +1, true, {4}, 3},
      {"recording: down wraps", 4, 0, -1, true, {2}, 1},
      {"recording: none", 4, 1, +1, true, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(c.channels);
    // Lives outside the list and is made current for the not-in-the-list case.
    TBaseChannel outside(Record(99), "Astra", "Outside", "TV");
    rig.ctl->SwitchChannel(c.from < 0 ? &outside : rig.At(c.from), true);
    rig.recordings.runs = c.recording;
    rig.devices.receivable = c.receivable;
    rig.calls.clear();
    // ChannelStep reports whether it switched; when it does not, no release may have happened.
    EXPECT_EQ(rig.ctl->ChannelStep(c.step), c.expected >= 0);
    if (c.expected >= 0)
      EXPECT_EQ(rig.CurrentSID(), c.expected + 1);
    else
      EXPECT_EQ(rig.Count("Release"), 0u);
  }
}

// --- Volume ---

TEST(MainControllerVolume, VolumeIsClampedAndMuteIsLeftByVolumeUp) {
  struct Case {
    double set;
    float stored;
  };
  // Each case gives the value set and the percent expected back; the player gets that percent
  // divided by 100.
  for (const Case& c : {Case{103, 100}, Case{-5, 0}, Case{std::numeric_limits<double>::quiet_NaN(), 0},
                        Case{42.5, 42.5f}}) {
    SCOPED_TRACE(c.set);
    Rig rig;
    rig.ctl->SwitchChannel(rig.At(0), true);
    rig.ctl->SetVolume(c.set);
    EXPECT_EQ(rig.ctl->Volume(), c.stored);
    EXPECT_FLOAT_EQ(rig.players.last->volume, c.stored / 100);
  }
  Rig rig;
  rig.ctl->SwitchChannel(rig.At(0), true);
  rig.ctl->SetVolume(50);
  // Muting sets the player to 0 but keeps the stored 50. The first VolumeUp only leaves mute and
  // restores 50, and the next one adds 5, giving 55.
  rig.ctl->ToggleMute();
  EXPECT_EQ(rig.players.last->volume, 0);
  rig.ctl->VolumeUp();
  EXPECT_FALSE(rig.ctl->Muted());
  EXPECT_EQ(rig.ctl->Volume(), 50);
  EXPECT_FLOAT_EQ(rig.players.last->volume, 0.5f);
  rig.ctl->VolumeUp();
  EXPECT_EQ(rig.ctl->Volume(), 55);
  // A new player starts muted when the window is muted.
  rig.ctl->ExecuteCommand(kCmdMute);
  rig.ctl->SwitchChannel(rig.At(1), true);
  EXPECT_EQ(rig.players.last->volume, 0);
}

// --- Parameters and commands ---

TEST(MainControllerParams, ParameterTextsReachTheController) {
  struct Case {
    std::string what;
    std::string text;  // "{id}" stands for the second channel's -c value
    Calls firstCalls;
  };
  // -c1 selects list position 1 (SID 2), and a name with the id's first part selects SID 3. With a
  // channel and a file in one text only the file is opened. -x9, run while SID 1 plays, also ends
  // on SID 2.
  const std::vector<Case> cases = {
      {"channel number", "-c1", {"Allocate 2", "CreateDevice 2"}},
      {"channel id", "{id}", {"Allocate 3", "CreateDevice 3"}},
      {"file before channel", "-c1\r/media/clip.ts", {"CreateFile /media/clip.ts"}},
      {"media file", "/media/clip.mkv", {"CreateMedia /media/clip.mkv"}},
      {"command", "-x9", {"Allocate 2", "CreateDevice 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.ctl->SwitchChannel(rig.At(0), true);
    rig.calls.clear();
    std::string text = c.text;
    if (text == "{id}") {
      const auto id = rig.At(2)->IDString();
      // Builds "-c" + name + ":" + the id up to its first '|'.
      text = "-c" + rig.At(2)->Name() + ":" + id.substr(0, id.find('|'));
    }
    app::ProcessParams(text, *rig.ctl, rig.log);
    std::vector<std::string> interesting;
    for (const auto& call : rig.calls)
      if (call.starts_with("Allocate") || call.starts_with("Create")) interesting.push_back(call);
    EXPECT_EQ(interesting, c.firstCalls);
  }
}

TEST(MainControllerParams, StopAndExitCommands) {
  Rig rig;
  rig.ctl->SwitchChannel(rig.At(0), true);
  // A bare -c stops playback and releases the device once, and an unknown command number returns
  // false.
  app::ProcessParams("-c", *rig.ctl, rig.log);
  EXPECT_EQ(rig.ctl->Player(), nullptr);
  EXPECT_EQ(rig.Count("Release"), 1u);
  EXPECT_FALSE(rig.ctl->ExecuteCommand(4711));
  EXPECT_EQ(rig.ctl->Commands().NumberOf("actLastChannel"), kCmdLastChannel);
}

// The commands the pop-up menu shows, as the menu reads them.
TEST(MainControllerCommands, TheMenusCommandsCarryCaptionsAndRules) {
  struct Case {
    int32_t number;
    std::string name;
    std::string caption;
    bool needsPlayer;
    bool checkable;
  };
  // Per menu command: name, caption, whether it needs a player to be enabled, and whether it
  // carries a check mark.
  const std::vector<Case> cases = {
      {kCmdPlayPause, "actPlayPause", "Play/Pause", true, false},
      {kCmdStop, "actStop", "Stop", true, false},
      {kCmdVolumeUp, "actRemoteVolumeUp", "Volume Up", false, false},
      {kCmdVolumeDown, "actRemoteVolumeDown", "Volume Down", false, false},
      {kCmdMute, "actMute", "Mute", false, true},
      {kCmdFullscreen, "actFullscreen", "Full Screen", false, true},
      {kCmdExit, "actExit", "E&xit", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    const TCommandRegistry& commands = rig.ctl->Commands();
    EXPECT_EQ(commands.NameOf(c.number), c.name);
    EXPECT_EQ(commands.CaptionOf(c.number), c.caption);
    EXPECT_EQ(commands.IsCheckable(c.number), c.checkable);
    // Before any switch, only the commands that need no player are enabled.
    EXPECT_EQ(commands.IsEnabled(c.number), !c.needsPlayer);
    rig.ctl->SwitchChannel(rig.At(0), true);
    EXPECT_TRUE(commands.IsEnabled(c.number));
    if (!c.checkable) continue;
    // On and off again by the command, and the mark follows the state set
    // from elsewhere (the key, the window manager).
    EXPECT_FALSE(commands.IsChecked(c.number));
    EXPECT_TRUE(commands.Execute(c.number));
    EXPECT_TRUE(commands.IsChecked(c.number));
    EXPECT_TRUE(commands.Execute(c.number));
    EXPECT_FALSE(commands.IsChecked(c.number));
  }
  // Mute and fullscreen set outside the commands must show as checked.
  Rig rig;
  rig.ctl->ToggleMute();
  rig.ctl->FullscreenChanged(true);
  EXPECT_TRUE(rig.ctl->Commands().IsChecked(kCmdMute));
  EXPECT_TRUE(rig.ctl->Commands().IsChecked(kCmdFullscreen));
}

// The exit command (-x6, the menu's Exit) waits for a recording or a switch.
TEST(MainControllerCommands, ExitIsRefusedWhileARecordingRunsOrASwitchIsUnderWay) {
  struct Case {
    std::string what;
    bool recording;
    bool switching;
    bool allowed;
  };
  // Exit is expected to be disabled while a recording runs or the deferred switch task is pending.
  // After RunAll, with the recording stopped, it goes through and adds one close request.
  const std::vector<Case> cases = {
      {"idle", false, false, true},
      {"recording", true, false, false},
      {"switching", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.recordings.runs = c.recording;
    rig.runner.defer = c.switching;
    rig.ctl->SwitchChannel(rig.At(0), true);
    EXPECT_EQ(rig.ctl->Commands().IsEnabled(kCmdExit), c.allowed);
    app::ProcessParams("-x6", *rig.ctl, rig.log);
    EXPECT_EQ(rig.view.closeRequests, c.allowed ? 1 : 0);
    // Once the switch is done the command goes through.
    rig.runner.deferred.RunAll();
    rig.recordings.runs = false;
    EXPECT_TRUE(rig.ctl->ExecuteCommand(kCmdExit));
    EXPECT_EQ(rig.view.closeRequests, c.allowed ? 2 : 1);
  }
}

// --- Power ---

TEST(MainControllerPower, SleepReleasesAndTheFirstResumeTunesTheLastChannel) {
  Rig rig;
  rig.ctl->SwitchChannel(rig.At(1), true);
  // Query-suspend already closes the device. After suspend, two resume events in a row tune SID 2
  // once; a later standby and critical resume tune it a second time.
  rig.ctl->PowerEvent(kPowerQuerySuspend);
  EXPECT_EQ(rig.Count("Close"), 1u);
  rig.ctl->PowerEvent(kPowerSuspend);
  rig.calls.clear();
  rig.ctl->PowerEvent(kPowerResumeSuspend);
  rig.ctl->PowerEvent(kPowerResumeAutomatic);
  EXPECT_EQ(rig.calls, (Calls{"Allocate 2", "CreateDevice 2", "SetTuner 2", "Run 2"}));
  EXPECT_EQ(rig.CurrentSID(), 2);
  rig.ctl->PowerEvent(kPowerStandby);
  rig.ctl->PowerEvent(kPowerResumeCritical);
  EXPECT_EQ(rig.Count("Allocate 2"), 2u);
}

// --- Start ---

TEST(MainControllerStart, TunesTheStoredChannelElseTheFirst) {
  // stored -1 leaves no previous channel and -2 names one not in the list; both fall back to the
  // first channel, and an empty list tunes nothing.
  const struct {
    const char* name;
    int channels;
    int stored;  // index of the stored channel; -1 none, -2 one that is gone
    int sid;     // tuned; -1 nothing
  } cases[] = {
      {"the stored channel", 4, 2, 3},
      {"none stored", 4, -1, 1},
      {"the stored one is gone", 4, -2, 1},
      {"an empty list", 0, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.channels);
    TMainController::TState state;
    if (c.stored >= 0) state.previousChannel = rig.At(c.stored)->IDString();
    if (c.stored == -2) state.previousChannel = "Gone Channel|1234";
    // Replaces the rig's controller with one built from the stored state; the assignment destroys
    // the old one.
    rig.ctl = std::make_unique<TMainController>(
        TMainController::TPorts{rig.devices, rig.players, rig.view, rig.epg, rig.recordings, rig.runner, rig.list,
                                rig.port, rig.notifier, rig.log, rig.clock.monotonic()},
        state);
    EXPECT_EQ(rig.ctl->TuneStartChannel(), c.sid > 0);
    EXPECT_EQ(rig.CurrentSID(), c.sid);
  }
}

// --- Status tick ---

TEST(MainControllerStatus, TheSignalIsShownAtOnceAfterASwitchThenEveryFiveSeconds) {
  Rig rig;
  rig.devices.signal = 73;
  rig.ctl->StatusTick();  // no player: nothing
  EXPECT_TRUE(rig.view.signalLevels.empty());
  rig.ctl->SwitchChannel(rig.At(0), true);
  for (int i = 0; i < 7; ++i) {
    rig.ctl->StatusTick();
    rig.clock.advance(kStatusInterval);
  }
  // The level 73 is shown as 0.73, once at the first tick after the switch and once more within
  // the seven ticks.
  EXPECT_EQ(rig.view.signalLevels, (std::vector<double>{0.73, 0.73}));
  EXPECT_EQ(rig.ctl->StatusTickCounter(), 7);
  EXPECT_EQ(rig.view.recordingIndicator, 2);  // the fake player has timeshift on
}

// Counts are passed on each tick once a device is held, even when empty: the first tick sends an
// empty value, the second the counts set before it.
TEST(MainControllerStatus, ANetworkDevicesCountsReachTheStatusLineOnEveryTick) {
  Rig rig;
  rig.ctl->StatusTick();  // no device: nothing
  EXPECT_TRUE(rig.view.receptionCounts.empty());
  rig.ctl->SwitchChannel(rig.At(0), true);
  rig.ctl->StatusTick();
  rig.devices.reception = hardware::TReceptionCounts{3, 1};
  rig.clock.advance(kStatusInterval);
  rig.ctl->StatusTick();
  ASSERT_EQ(rig.view.receptionCounts.size(), 2u);
  EXPECT_FALSE(rig.view.receptionCounts[0]) << "a device without counts clears them";
  EXPECT_EQ(rig.view.receptionCounts[1], (hardware::TReceptionCounts{3, 1}));
}

// --- Files ---

TEST(MainControllerFiles, AFileWithoutAGraphShowsTheNoDeviceNotice) {
  // A file player without a graph releases and closes the device and shows the no-free-device
  // notice, leaving the controller idle.
  Rig rig;
  rig.ctl->SwitchChannel(rig.At(0), true);
  rig.players.nextHasGraph = false;
  rig.ctl->OpenMedia("/media/broken.ts");
  EXPECT_EQ(rig.Count("Close"), 1u);
  ASSERT_EQ(rig.view.notices.size(), 1u);
  EXPECT_EQ(rig.view.notices[0].first, kTextNoFreeDevice);
  EXPECT_FALSE(rig.ctl->Busy());
}

// An .ini file is taken as a channel file: the list change is signalled once and no player is
// created.
TEST(MainControllerFiles, AChannelFileIsImportedNotPlayed) {
  Rig rig(0);
  const auto file = rig.dir / "import.ini";
  vantoro::test::WriteText(file, "");
  rig.ctl->OpenMedia(file.string());
  EXPECT_EQ(rig.view.listChanges, 1);
  for (const auto& call : rig.calls) EXPECT_FALSE(call.starts_with("Create")) << call;
}

TEST(MainControllerFiles, ScreenshotNamesCarryTheTimeAndTheCleanedName) {
  Rig rig;
  std::tm t{};
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  TBaseChannel odd(Record(7), "Astra", "Sky: \"News\"/24?", "TV");
  rig.ctl->SwitchChannel(&odd, true);
  // Colon, quotes, slash and question mark are stripped from the channel name, and tm_mon 2 prints
  // as 03.
  EXPECT_EQ(rig.ctl->ScreenshotFileName("/shots", t), "/shots/03-07 09-05-03 Sky News24.jpg");
}

}  // namespace

namespace vantoro::controller::test {
namespace {

// The channel and its sub-channel make the two audio choices, tagged by audio PID.
TEST(MainControllerAudio, TheChannelsVariantsAreTheChoicesAndAnotherOneSwitchesWithRemember) {
  Rig rig(2);
  channels::TTuningRecord ac3 = Record(1);
  ac3.APID = 401;
  rig.At(0)->AddSubchannel(std::make_unique<channels::TBaseChannel>(ac3, "Astra", "Channel 1 AC3", "TV"));
  ASSERT_TRUE(rig.ctl->SwitchChannel(rig.At(0), true));
  auto choices = rig.ctl->AudioChoices();
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_EQ(choices[0].caption, "Channel 1");
  EXPECT_EQ(choices[0].tag, 301);
  EXPECT_TRUE(choices[0].current);
  EXPECT_EQ(choices[1].tag, 401);
  EXPECT_FALSE(choices[1].current);

  // Counting SetTuner calls before and after shows that choosing the audio already playing does
  // not retune. Choosing 401 switches to the variant, and an unknown tag changes nothing.
  const size_t tunes = rig.Count("SetTuner 1");
  rig.ctl->ChooseAudio(301);  // the one playing
  EXPECT_EQ(rig.Count("SetTuner 1"), tunes);
  rig.ctl->ChooseAudio(401);
  ASSERT_NE(rig.ctl->CurrentChannel(), nullptr);
  EXPECT_EQ(rig.ctl->CurrentChannel()->Rec.APID, 401);
  // From the variant the list is the same, now with the variant marked.
  choices = rig.ctl->AudioChoices();
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_TRUE(choices[1].current);
  rig.ctl->ChooseAudio(999);  // no such variant
  EXPECT_EQ(rig.ctl->CurrentChannel()->Rec.APID, 401);
}

TEST(MainControllerPortal, TheEntriesMarkTheWatchedSubChannelAndSwitchByKeyAndName) {
  Rig rig(3);
  const auto key = [](uint16_t sid) { return channels::TChannelKey::Of(Record(sid)); };
  channels::TChannelKey otherKind = key(3);
  otherKind.Kind = 5;
  // Kind 5 turns SID 3's key into a different key, and SID 9 is not in the list, so choosing that
  // entry does nothing.
  rig.epg.portal = {{"Channel 2", key(2)}, {"Channel 3", key(3)}, {"Channel 3", otherKind}, {"Gone", key(9)}};
  ASSERT_TRUE(rig.ctl->SwitchChannel(rig.At(1), true));
  auto choices = rig.ctl->PortalChoices();
  ASSERT_EQ(choices.size(), 4u);
  EXPECT_TRUE(choices[0].current);
  EXPECT_FALSE(choices[1].current);
  EXPECT_FALSE(choices[2].current);

  rig.ctl->ChoosePortal(choices[1]);
  EXPECT_EQ(rig.CurrentSID(), 3);
  rig.ctl->ChoosePortal(choices[3]);  // no such channel: nothing happens
  EXPECT_EQ(rig.CurrentSID(), 3);
  choices = rig.ctl->PortalChoices();
  EXPECT_TRUE(choices[1].current);
  EXPECT_FALSE(choices[2].current) << "the key must match exactly, kind included";
}

TEST(MainControllerAudio, NoPlayerNoChoices) {
  Rig rig(1);
  // Without a player there are no choices, and choosing one leaves no channel current.
  EXPECT_TRUE(rig.ctl->AudioChoices().empty());
  rig.ctl->ChooseAudio(301);
  EXPECT_EQ(rig.ctl->CurrentChannel(), nullptr);
}

}  // namespace
}  // namespace vantoro::controller::test
