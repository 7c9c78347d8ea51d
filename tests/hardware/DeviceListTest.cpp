/*
 * Tests how the device list arbitrates tuners among owners. Helpers build satellite and cable
 * tuning records, and Client wraps a TDeviceOwner that holds at most one device, records every
 * notification and releases its device when told. ArbitrationTest adds BDA entries backed by a
 * TFakeDeviceClass. It passes the list a claim callback that logs claims and releases and refuses
 * InstIDs listed in claimedElsewhere. The cases cover which entry is chosen, preemption by owner
 * kind and priority, sharing a transponder, shared LNBs, twin entries of one card, CAM limits,
 * failed opens, release order and entry bookkeeping.
 */
#include "hardware/DeviceList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/Log.h"
#include "hardware/FakeDevice.h"
#include "support/TempDir.h"

namespace vantoro::hardware {
namespace {

using channels::TTuningRecord;
using test::TFakeDeviceClass;

constexpr uint16_t kPCR = 100;

// The tests tune 11000 with polarity 1 as the held transponder and switch polarity to 0 to change
// the LNB state. Every record also carries kPCR.
TTuningRecord Sat(uint32_t frequency, uint8_t polarity, uint16_t sid = 1) {
  TTuningRecord r;
  r.TunerType = channels::kSatellite;
  r.Frequency = frequency;
  r.Symbolrate = 27500;
  r.LNB = 9750;
  r.Polarity = polarity;
  r.OrbitalPos = 192;
  r.SID = sid;
  r.PCRPID = kPCR;
  return r;
}

TTuningRecord Cable(uint32_t frequency, uint16_t sid = 1) {
  TTuningRecord r;
  r.TunerType = channels::kCable;
  r.Frequency = frequency;
  r.Symbolrate = 6900;
  r.OrbitalPos = channels::DefaultOrbitalPos(channels::kCable);
  r.SID = sid;
  return r;
}

// Takes the record by value and returns a copy with the encrypted flag added.
TTuningRecord Encrypted(TTuningRecord r) {
  r.Flags |= channels::kFlagEncrypted;
  return r;
}

// A client as the main window or a timer is one: it keeps its device, tunes
// it, and gives it up when told to.
struct Client {
  Client(TDVBDevice& list, std::string name, uint8_t kind, int32_t priority = 0)
      : list(list), owner(std::move(name), kind) {
    owner.OnGetPriority = [priority] { return priority; };
    // The handler captures this, which is why copying is deleted: a copy would still report to the
    // original's notes.
    owner.OnNotify = [this](uint8_t reason, TDeviceOwner* taker) {
      notes.push_back({reason, taker});
      // ReleaseHardware takes device by reference and nulls it, which the preemption checks read
      // afterwards.
      if (releaseWhenTold && device) this->list.ReleaseHardware(device, owner);
      return true;
    };
  }
  Client(const Client&) = delete;
  // Releases on scope exit, so each loop iteration's holds are gone before the next list.Clear().
  ~Client() {
    if (device) list.ReleaseHardware(device, owner);
  }

  // Allocates and tunes, keeping one hold on the device; false when none
  // was given. The old device is let go only after the new one is held.
  bool Watch(const TTuningRecord& t) {
    TDVBHardware* d = list.AllocateHardware(t, owner);
    if (!d) return false;
    // When d is the same device, the owner briefly holds it twice and this release drops only the
    // older hold.
    if (device) list.ReleaseHardware(device, owner);
    device = d;
    // SetTuner's result is ignored, so Watch reports only whether a device was allocated.
    device->SetTuner(t, true);
    return true;
  }

  TDVBDevice& list;
  TDeviceOwner owner;
  TDVBHardware* device = nullptr;
  bool releaseWhenTold = true;
  std::vector<std::pair<uint8_t, TDeviceOwner*>> notes;
};

class ArbitrationTest : public ::testing::Test {
 protected:
  // Only the BDA slot has a class, so every entry added by Add uses cls.
  ArbitrationTest() { table.Set(kDeviceTypeBDA, &cls); }

  TDeviceEntry& Add(const std::string& key, uint8_t tunerType, uint32_t options = 0) {
    TDeviceEntry* e = list.NewEntry(kDeviceTypeBDA);
    e->Key = e->Name = e->InstID = key;
    e->TunerType = tunerType;
    // Count already includes the new entry, so entries get DeviceNr 1, 2 and so on, each its own
    // card unless a test sets the same number.
    e->DeviceNr = static_cast<int32_t>(list.Count());
    e->Options = options;
    return *e;
  }

  TFakeDeviceClass cls;
  TDeviceClassTable table;
  std::set<std::string> claimedElsewhere;  // InstIDs another copy holds
  std::vector<std::string> claimLog;
  // Called on each claim and release. Returning false for an Add makes the list pass over that
  // entry, while a Remove is always accepted.
  TDVBDevice list{table, {}, [this](const TDeviceConfig& e, core::ClaimOp op) {
                    if (op == core::ClaimOp::Remove) claimLog.push_back("release " + e.InstID);
                    if (op == core::ClaimOp::Add) claimLog.push_back("claim " + e.InstID);
                    return op == core::ClaimOp::Remove || !claimedElsewhere.contains(e.InstID);
                  }};
};

TEST_F(ArbitrationTest, CandidateNeedsAMatchingUsableEntry) {
  constexpr uint32_t kCI = OptionBit(THardwareOption::HasCI);
  constexpr uint32_t kS2 = OptionBit(THardwareOption::DVBS2);
  TTuningRecord s2 = Sat(11000, 1);
  s2.SatModulation = channels::kModSecondGeneration;
  TTuningRecord t2 = Cable(0);
  t2.TunerType = channels::kTerrestrial;
  t2.Frequency = 506000;
  t2.SatModulation = channels::kModSecondGeneration | channels::kModPilotOrT2;
  TTuningRecord group3 = Sat(11000, 1);
  group3.Group = 3;
  TTuningRecord group8 = Sat(11000, 1);
  group8.Group = 8;

  struct Case {
    const char* what;
    TTuningRecord tuning;
    uint8_t entryTunerType;
    uint32_t options;
    uint8_t status;
    bool present;
    uint8_t groups;
    int32_t ownerIndex;
    bool selected;
  };
  // groups is a bit mask indexed by the record's Group: group 3 needs bit 0x08, which 0xF7 lacks,
  // and group 8 has no bit at all. ownerIndex -1 leaves the owner unbound, 0 binds it to this
  // entry and 1 to an entry that does not exist. T2, like S2, needs the DVBS2 option.
  const Case cases[] = {
      {"plain", Sat(11000, 1), 1, 0, kStatusNormal, true, 0xFF, -1, true},
      {"do not use", Sat(11000, 1), 1, 0, kStatusDoNotUse, true, 0xFF, -1, false},
      {"not present", Sat(11000, 1), 1, 0, kStatusPreferred, false, 0xFF, -1, false},
      {"other tuner type", Cable(346000), 1, 0, kStatusNormal, true, 0xFF, -1, false},
      {"S2 without DVBS2", s2, 1, 0, kStatusNormal, true, 0xFF, -1, false},
      {"S2 with DVBS2", s2, 1, kS2, kStatusNormal, true, 0xFF, -1, true},
      {"T2 without DVBS2", t2, 2, 0, kStatusNormal, true, 0xFF, -1, false},
      {"group in groups", group3, 1, 0, kStatusNormal, true, 0x08, -1, true},
      {"group not in groups", group3, 1, 0, kStatusNormal, true, 0xF7, -1, false},
      {"group beyond 7", group8, 1, 0, kStatusNormal, true, 0xFF, -1, false},
      {"encrypted without CI", Encrypted(Sat(11000, 1)), 1, 0, kStatusNormal, true, 0xFF, -1, false},
      {"encrypted with CI", Encrypted(Sat(11000, 1)), 1, kCI, kStatusNormal, true, 0xFF, -1, true},
      {"owner bound to it", Sat(11000, 1), 1, 0, kStatusNormal, true, 0xFF, 0, true},
      {"owner bound elsewhere", Sat(11000, 1), 1, 0, kStatusNormal, true, 0xFF, 1, false},
  };
  for (const Case& c : cases) {
    list.Clear();
    TDeviceEntry& e = Add("dev", c.entryTunerType, c.options);
    e.Status = c.status;
    e.Present = c.present;
    e.Groups = c.groups;
    TDeviceOwner owner("TfrmMain", kOwnerLive);
    owner.DeviceIndex = c.ownerIndex;
    // SelectDevice gives the chosen entry's index or -1, and AllocateHardware must agree with it.
    EXPECT_EQ(list.SelectDevice(c.tuning, owner), c.selected ? 0 : -1) << c.what;
    TDVBHardware* d = list.AllocateHardware(c.tuning, owner);
    EXPECT_EQ(d != nullptr, c.selected) << c.what;
    if (d) list.ReleaseHardware(d, owner);
  }
}

TEST_F(ArbitrationTest, OwnerKindsAndPrioritiesDecidePreemption) {
  struct Case {
    uint8_t holderKind;
    int32_t holderPriority;
    uint8_t requesterKind;
    int32_t requesterPriority;
    TTuningRecord request;
    bool granted;
    bool holderTold;
  };
  // The holder always tunes 11000 polarity 1. A recording outranks live, and live outranks preview
  // whatever the priorities. Between equal kinds only a strictly higher priority wins, so 3
  // against 3 is refused.
  const Case cases[] = {
      // Another transponder: only an outranking requester takes the device.
      {kOwnerRecording, 0, kOwnerLive, 0, Sat(12000, 1), false, false},
      {kOwnerLive, 0, kOwnerRecording, 0, Sat(12000, 1), true, true},
      {kOwnerLive, 0, kOwnerLive, 0, Sat(12000, 1), false, false},
      {kOwnerLive, 3, kOwnerLive, 3, Sat(12000, 1), false, false},
      {kOwnerLive, 3, kOwnerLive, 4, Sat(12000, 1), true, true},
      {kOwnerPreview, 9, kOwnerLive, 0, Sat(12000, 1), true, true},
      // The same transponder is shared without telling anybody.
      {kOwnerRecording, 0, kOwnerLive, 0, Sat(11000, 1, 2), true, false},
  };
  for (const Case& c : cases) {
    list.Clear();
    Add("dev", channels::kSatellite);
    Client holder(list, "THolder", c.holderKind, c.holderPriority);
    Client requester(list, "TRequester", c.requesterKind, c.requesterPriority);
    ASSERT_TRUE(holder.Watch(Sat(11000, 1)));

    const bool granted = requester.Watch(c.request);
    const std::string what = "holder kind " + std::to_string(c.holderKind) + " requester kind " +
                             std::to_string(c.requesterKind) + " priority " +
                             std::to_string(c.requesterPriority);
    EXPECT_EQ(granted, c.granted) << what;
    if (c.holderTold) {
      ASSERT_EQ(holder.notes.size(), 1u) << what;
      EXPECT_EQ(holder.notes[0].first, kNotifyTaken);
      EXPECT_EQ(holder.notes[0].second, &requester.owner);
      EXPECT_EQ(holder.device, nullptr) << what;
      ASSERT_NE(requester.device, nullptr);
      // After a takeover, the requester must be the device's only owner.
      EXPECT_EQ(requester.device->Owners(), std::vector<TDeviceOwner*>{&requester.owner}) << what;
    } else {
      EXPECT_TRUE(holder.notes.empty()) << what;
      EXPECT_NE(holder.device, nullptr) << what;
    }
    if (granted && !c.holderTold) {
      // A grant without a takeover means the two share one device.
      EXPECT_EQ(requester.device, holder.device) << what;
    }
  }
}

TEST_F(ArbitrationTest, SameOwnerTwiceOnOneTransponderNeedsTwoReleases) {
  Add("dev", channels::kSatellite);
  TDeviceOwner owner("TfrmMain", kOwnerLive);
  TDVBHardware* first = list.AllocateHardware(Sat(11000, 1, 10), owner);
  ASSERT_NE(first, nullptr);
  first->SetTuner(Sat(11000, 1, 10), true);

  // The same owner at 11001 gets the same device back with a second hold rather than a new device.
  TDVBHardware* second = list.AllocateHardware(Sat(11001, 1, 20), owner);
  EXPECT_EQ(second, first);
  EXPECT_EQ(first->Owners(), (std::vector<TDeviceOwner*>{&owner, &owner}));

  list.ReleaseHardware(first, owner);
  EXPECT_EQ(first, nullptr);
  EXPECT_NE(list.EntryAt(0).Hardware, nullptr);
  list.ReleaseHardware(second, owner);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(list.EntryAt(0).Hardware, nullptr);
  // One hardware object was created and claimed once, and it is released only after the last hold
  // is gone.
  EXPECT_EQ(cls.created.size(), 1u);
  EXPECT_EQ(claimLog, (std::vector<std::string>{"claim dev", "release dev"}));
}

TEST_F(ArbitrationTest, DeviceTunedToTheTransponderIsShared) {
  struct Case {
    TTuningRecord request;
    int expectedEntry;
  };
  // Entry 1 is open on 11000 H; entry 0 is closed and would come first.
  const Case cases[] = {{Sat(11000, 1, 7), 1}, {Sat(11500, 1), 0}};
  for (const Case& c : cases) {
    list.Clear();
    Add("a", channels::kSatellite);
    Add("b", channels::kSatellite);
    Client live(list, "TfrmMain", kOwnerLive);
    // Binding live to entry 1 makes 11000 open on the later entry. For another frequency, preview
    // then takes closed entry 0 instead of preempting.
    live.owner.DeviceIndex = 1;
    ASSERT_TRUE(live.Watch(Sat(11000, 1)));
    Client preview(list, "TPreview", kOwnerPreview);

    ASSERT_TRUE(preview.Watch(c.request)) << c.request.Frequency;
    EXPECT_EQ(list.IndexOfHardware(preview.device), c.expectedEntry) << c.request.Frequency;
    EXPECT_TRUE(live.notes.empty());
  }
}

TEST_F(ArbitrationTest, SharedLNBOnAnotherPolarityTellsTheOtherDevice) {
  constexpr uint32_t kShared = OptionBit(THardwareOption::SharedLNB);
  struct Case {
    const char* what;
    uint32_t otherOptions;
    TTuningRecord request;
    uint8_t requesterKind;
    bool granted;
    bool otherTold;
  };
  // Entry a holds live on 11000 polarity 1, and the requester lands on entry b. Live is told only
  // when a also shares the LNB and the polarity differs. A preview cannot take that LNB from live.
  const Case cases[] = {
      {"other polarity", kShared, Sat(11500, 0), kOwnerRecording, true, true},
      {"same LNB state", kShared, Sat(11500, 1), kOwnerRecording, true, false},
      {"other device not shared", 0, Sat(11500, 0), kOwnerRecording, true, false},
      {"cannot preempt", kShared, Sat(11500, 0), kOwnerPreview, false, false},
  };
  for (const Case& c : cases) {
    list.Clear();
    Add("a", channels::kSatellite, c.otherOptions);
    Add("b", channels::kSatellite, kShared);
    Client live(list, "TfrmMain", kOwnerLive);
    ASSERT_TRUE(live.Watch(Sat(11000, 1)));
    ASSERT_EQ(list.IndexOfHardware(live.device), 0);
    Client other(list, "TRequester", c.requesterKind);

    EXPECT_EQ(other.Watch(c.request), c.granted) << c.what;
    if (c.granted) {
      EXPECT_EQ(list.IndexOfHardware(other.device), 1) << c.what;
    }
    ASSERT_EQ(live.notes.size(), c.otherTold ? 1u : 0u) << c.what;
    if (c.otherTold) {
      EXPECT_EQ(live.notes[0], std::make_pair(kNotifyTaken, &other.owner));
    }
  }
}

TEST_F(ArbitrationTest, TwinEntryOfTheSameHardwareIsPreempted) {
  struct Case {
    uint8_t requesterKind;
    bool granted;
  };
  for (const Case& c : {Case{kOwnerRecording, true}, Case{kOwnerPreview, false}}) {
    list.Clear();
    Add("sat", channels::kSatellite);
    // Equal DeviceNr marks sat and cab as one card. Cable on cab therefore needs live's hold on
    // sat gone: a recording may take it, a preview may not.
    Add("cab", channels::kCable).DeviceNr = list.EntryAt(0).DeviceNr;  // one card, two tuner types
    Client live(list, "TfrmMain", kOwnerLive);
    ASSERT_TRUE(live.Watch(Sat(11000, 1)));
    Client other(list, "TRequester", c.requesterKind);

    EXPECT_EQ(other.Watch(Cable(346000)), c.granted);
    EXPECT_EQ(live.notes.size(), c.granted ? 1u : 0u);
    EXPECT_EQ(live.device == nullptr, c.granted);
  }
}

TEST_F(ArbitrationTest, EncryptedServicesShareOnlyWhatTheCAMCanDecrypt) {
  constexpr uint32_t kCI = OptionBit(THardwareOption::HasCI);
  constexpr uint32_t kMulti = kCI | OptionBit(THardwareOption::MultiPID);
  struct Case {
    const char* what;
    uint32_t options;
    uint16_t requestSID;
    uint8_t holderKind;
    bool granted;
    bool holderTold;
  };
  // With HasCI alone, the CAM serves one service, so another SID needs preemption. MultiPID lets a
  // second SID share the device. The list sets each owner's SID.
  const Case cases[] = {
      {"same service", kCI, 10, kOwnerLive, true, false},
      {"CAM decrypts several", kMulti, 20, kOwnerLive, true, false},
      {"other service, holder outranks", kCI, 20, kOwnerLive, false, false},
      {"other service, holder outranked", kCI, 20, kOwnerPreview, true, true},
  };
  for (const Case& c : cases) {
    list.Clear();
    Add("ci", channels::kSatellite, c.options);
    Client holder(list, "THolder", c.holderKind);
    ASSERT_TRUE(holder.Watch(Encrypted(Sat(11000, 1, 10))));
    EXPECT_EQ(holder.owner.SID, 10);
    Client live(list, "TfrmMain", kOwnerLive);

    EXPECT_EQ(live.Watch(Encrypted(Sat(11000, 1, c.requestSID))), c.granted) << c.what;
    EXPECT_EQ(holder.notes.size(), c.holderTold ? 1u : 0u) << c.what;
    if (c.granted) {
      EXPECT_EQ(live.owner.SID, c.requestSID) << c.what;
    }
  }
}

TEST_F(ArbitrationTest, OpenFailureFallsBackAndLeavesTheEntrySelectable) {
  vantoro::test::TempDir dir;
  core::SetAppLog(std::make_unique<core::TLog>(dir.path(), core::LogSwitches{}));
  Add("a", channels::kSatellite);
  Add("b", channels::kSatellite);
  // Opening entry a fails. The list must release a's claim, log "Open failed" and fall back to b,
  // leaving a present and without hardware.
  cls.failOpen = {"a"};

  TDeviceOwner owner("TfrmMain", kOwnerLive);
  TDVBHardware* d = list.AllocateHardware(Sat(11000, 1), owner);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(list.IndexOfHardware(d), 1);
  EXPECT_TRUE(list.EntryAt(0).Present);
  EXPECT_EQ(list.EntryAt(0).Hardware, nullptr);
  EXPECT_EQ(claimLog, (std::vector<std::string>{"claim a", "release a", "claim b"}));
  // The log is removed before its file is read back.
  core::SetAppLog(nullptr);
  EXPECT_NE(vantoro::test::ReadText(dir / core::kMainLogFile).find("Open failed"), std::string::npos);

  cls.failOpen.clear();
  list.ReleaseHardware(d, owner);
  // With opening fixed, a is chosen again, which shows the failure did not disable the entry.
  d = list.AllocateHardware(Sat(11000, 1), owner);
  EXPECT_EQ(list.IndexOfHardware(d), 0);
  list.ReleaseHardware(d, owner);  // the owner ends with this test, before the list
}

TEST_F(ArbitrationTest, DeviceClaimedByAnotherCopyIsSkippedUnlessOpenHere) {
  Add("a", channels::kSatellite);
  Add("b", channels::kSatellite);
  Client live(list, "TfrmMain", kOwnerLive);
  claimedElsewhere = {"a"};
  ASSERT_TRUE(live.Watch(Sat(11000, 1)));
  EXPECT_EQ(list.IndexOfHardware(live.device), 1);

  // Once this copy has a device open, another copy's claim does not hide it.
  claimedElsewhere = {"a", "b"};
  Client preview(list, "TPreview", kOwnerPreview);
  // b is open here, so preview may share it even though it is now claimed elsewhere.
  ASSERT_TRUE(preview.Watch(Sat(11000, 1, 5)));
  EXPECT_EQ(preview.device, live.device);
  Client other(list, "TPreview", kOwnerPreview);
  // Another transponder would need a device: b cannot be preempted by a preview and a is claimed
  // elsewhere, so nothing is given.
  EXPECT_FALSE(other.Watch(Sat(12000, 1)));
}

TEST_F(ArbitrationTest, ReleaseAllTellsOwnersFromLastToFirstAndFreesTheRest) {
  Add("a", channels::kSatellite);
  std::vector<std::string> order;
  Client first(list, "First", kOwnerLive);
  Client second(list, "Second", kOwnerPreview);
  Client third(list, "Third", kOwnerRecording);
  // All three tune the same transponder, so one device ends with three holds in First, Second,
  // Third order.
  for (Client* c : {&first, &second, &third}) {
    c->owner.OnNotify = [c, &order](uint8_t reason, TDeviceOwner* taker) {
      c->notes.push_back({reason, taker});
      order.push_back(c->owner.Name);
      // The first one keeps the device, as a client that hangs would.
      if (c->owner.Name != "First") c->list.ReleaseHardware(c->device, c->owner);
      return true;
    };
    ASSERT_TRUE(c->Watch(Sat(11000, 1)));
  }
  ASSERT_EQ(first.device->Owners().size(), 3u);

  // Holders are told newest first with kNotifyGoingAway. The hardware is freed and unclaimed even
  // though First kept its hold.
  list.ReleaseAll();
  EXPECT_EQ(order, (std::vector<std::string>{"Third", "Second", "First"}));
  for (Client* c : {&first, &second, &third})
    EXPECT_EQ(c->notes, (std::vector<std::pair<uint8_t, TDeviceOwner*>>{{kNotifyGoingAway, &c->owner}}));
  EXPECT_EQ(list.EntryAt(0).Hardware, nullptr);
  EXPECT_EQ(claimLog.back(), "release a");
}

TEST(DeviceListTest, EntriesComeFromTheClassTable) {
  TFakeDeviceClass bda(kDeviceTypeBDA);
  TDeviceClassTable table;
  table.Set(kDeviceTypeBDA, &bda);
  TDVBDevice list(table, {});

  // Type 2 has no class in the table, so no entry is made.
  EXPECT_EQ(list.NewEntry(2), nullptr);  // a placeholder slot
  TDeviceEntry* a = list.NewEntry(kDeviceTypeBDA);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->DeviceClass, &bda);
  EXPECT_EQ(a->DeviceType, kDeviceTypeBDA);
  EXPECT_TRUE(a->Present);
  EXPECT_EQ(a->Status, kStatusNormal);
  a->Key = "A";
  // The second argument is the index to insert at; an index past the end appends.
  list.NewEntry(kDeviceTypeBDA, 0)->Key = "B";   // before A
  list.NewEntry(kDeviceTypeBDA, 99)->Key = "C";  // out of range: appended
  TDeviceConfig d;
  d.Key = "D";
  list.Insert(d, 1);
  std::vector<std::string> keys;
  for (size_t i = 0; i < list.Count(); ++i) keys.push_back(list.EntryAt(i).Key);
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "D", "A", "C"}));
  // Key lookup ignores letter case; an unknown key gives -1.
  EXPECT_EQ(list.IndexOfKey("c"), 3);
  EXPECT_EQ(list.IndexOfKey("E"), -1);
}

TEST(DeviceListTest, RemovingAnEntryReleasesItsDeviceFirst) {
  TFakeDeviceClass bda(kDeviceTypeBDA);
  TDeviceClassTable table;
  table.Set(kDeviceTypeBDA, &bda);
  TDVBDevice list(table, {});
  TDeviceEntry* e = list.NewEntry(kDeviceTypeBDA);
  e->Key = "A";
  e->TunerType = channels::kSatellite;
  list.NewEntry(kDeviceTypeBDA)->Key = "B";

  Client live(list, "TfrmMain", kOwnerLive);
  ASSERT_TRUE(live.Watch(Sat(11000, 1)));

  // The holder is told with kNotifyGoingAway before the entry goes, so its handler can still
  // release the device.
  list.Remove(0);
  EXPECT_EQ(live.notes, (std::vector<std::pair<uint8_t, TDeviceOwner*>>{{kNotifyGoingAway, &live.owner}}));
  EXPECT_EQ(live.device, nullptr);  // released from its handler, while the entry still existed
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.EntryAt(0).Key, "B");
}

}  // namespace
}  // namespace vantoro::hardware
