// Merging what a scan found into the channel list: new channels with their
// audio variants, a rescan that refreshes instead of adding again, the
// user's settings kept, free-to-air only.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "channels/ChannelList.h"
#include "core/Sleeper.h"
#include "hardware/FileDevice.h"
#include "scan/ScanController.h"
#include "scan/ScanMerge.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro;
using namespace vantoro::scan;
using test::TempDir;
using test::WriteText;

const std::filesystem::path kData = std::filesystem::path(VANTORO_TEST_DATA_DIR) / "broadcast";

// Each test gets a fresh temporary directory whose map file binds 1000, 1001 and 1002 MHz to three
// captures, so every scan below sees the same broadcast content.
class ScanMerge : public ::testing::Test {
 protected:
  TempDir dir;
  core::SystemSleeper sleeper;
  hardware::TFileDeviceClass deviceClass{dir.path()};
  // Declared after deviceClass, so it is destroyed before the device class that created it.
  std::unique_ptr<hardware::TDVBHardware> device;

  void SetUp() override {
    // One "frequency;path" entry per line, CRLF-terminated: 1000 plays test-108-psi, 1001 plays
    // test-018 and 1002 plays test-026.
    WriteText(dir.path() / hardware::kFileDeviceMapFile,
              "1000;" + (kData / "test-108-psi.ts").string() + "\r\n" + "1001;" + (kData / "test-018.ts").string() +
                  "\r\n" + "1002;" + (kData / "test-026.ts").string() + "\r\n");
    hardware::TDeviceConfig entry;
    deviceClass.InitEntry(entry);
    device = deviceClass.CreateDevice(entry, {});
    // A fatal failure here stops Google Test from running the test body.
    ASSERT_TRUE(device->Open());
  }

  // Builds a new request and controller on each call and passes no observer, so a rescan walks the
  // same three frequencies afresh.
  std::vector<TTransponderResult> Scan() {
    TScanRequest request;
    for (uint32_t f : {1000u, 1001u, 1002u}) request.Add(TuningForFrequency(channels::kSatellite, f));
    TScanController controller(*device, sleeper);
    return controller.Run(request, nullptr);
  }

  // Compares names exactly and returns the first channel found by ChannelAt, or nullptr, which the
  // tests use to show a channel is absent.
  static channels::TBaseChannel* Named(const channels::TChannelList& list, const std::string& name) {
    for (size_t i = 0; i < list.Count(); ++i)
      if (list.ChannelAt(static_cast<int>(i))->Name() == name) return list.ChannelAt(static_cast<int>(i));
    return nullptr;
  }
};

TEST_F(ScanMerge, NewChannelsWithVariantsThenARescanRefreshesThem) {
  channels::TChannelList list;
  const auto found = Scan();
  // The empty braces take the default options; under them the second merge below refreshes
  // channels instead of adding them again.
  const TMergeCounts first = MergeScan(list, found, {});
  // 8 + 20 + 1 programs, each with audio or video.
  EXPECT_EQ(first.Added, 29);
  EXPECT_EQ(first.Updated, 0);
  // The count is one per program, not per track: Rai 1's three audio tracks add only one to it.
  ASSERT_EQ(list.Count(), 29u);
  EXPECT_TRUE(list.Modified);

  channels::TBaseChannel* rai1 = Named(list, "Rai 1 (ita)");
  ASSERT_TRUE(rai1);
  // rfind from position 0 returning 0 is a prefix test for "Scan ".
  EXPECT_EQ(rai1->Root().rfind("Scan ", 0), 0u);  // the capture has no NIT
  EXPECT_EQ(rai1->Category(), "Rai");
  EXPECT_EQ(rai1->Rec.SID, 3401);
  EXPECT_EQ(rai1->Rec.VPID, 512);
  EXPECT_EQ(rai1->Rec.APID, 650);
  EXPECT_EQ(rai1->Rec.PMTPID, 258);
  EXPECT_EQ(rai1->Rec.StreamID, 18432);
  EXPECT_EQ(rai1->Rec.NetworkID, 318);
  EXPECT_EQ(rai1->Rec.Frequency, 1000u);
  EXPECT_EQ(channels::KindOf(rai1->Rec), channels::ChannelKind::TV);
  // One per audio PID (650, 694 and 699); indices 1 and 2 are the extra tracks checked below.
  ASSERT_EQ(rai1->SubchannelCount(), 3u);
  EXPECT_EQ(rai1->Subchannel(1)->Rec.APID, 694);
  EXPECT_EQ(rai1->Subchannel(2)->Rec.APID, 699);
  // Each variant points back to its parent and keeps the parent's video PID.
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(rai1->Subchannel(i)->Owner, rai1);
    EXPECT_EQ(rai1->Subchannel(i)->Rec.VPID, 512);
  }
  EXPECT_EQ(rai1->Subchannel(1)->Name(), "Rai 1 (Oth)");
  EXPECT_EQ(rai1->Subchannel(2)->Name(), "Rai 1 (eng)");
  // Cut to 25 characters, without the blank the cut leaves.
  EXPECT_TRUE(Named(list, "Rai 3 TGR Emilia Romagna"));
  channels::TBaseChannel* radio = Named(list, "Rai Radio1");
  ASSERT_TRUE(radio);
  EXPECT_EQ(channels::KindOf(radio->Rec), channels::ChannelKind::Radio);
  channels::TBaseChannel* france = Named(list, "France 2 (fre)");
  ASSERT_TRUE(france);
  EXPECT_EQ(france->Rec.AudioType(), 1);  // E-AC-3 counts as AC3
  EXPECT_EQ(france->Rec.VideoType(), 1);  // H.264
  // The Mediaset multiplex names its network.
  EXPECT_EQ(Named(list, "Italia 1 (ita)")->Root(), "Mediaset");

  // The user regroups a channel; the broadcaster moves Rai 1's video.
  rai1->Rec.Group = 3;
  rai1->Rec.VPID = 4000;
  // Cleared so that the check after the rescan shows the merge itself marked the list.
  list.Modified = false;
  // Only Rai 1 differs from the captures, giving 1 updated and 28 unchanged; VPID goes back to 512
  // while the user's Group 3 stays.
  const TMergeCounts second = MergeScan(list, Scan(), {});
  EXPECT_EQ(second.Added, 0);
  EXPECT_EQ(second.Updated, 1);
  EXPECT_EQ(second.Unchanged, 28);
  EXPECT_EQ(list.Count(), 29u);
  EXPECT_EQ(rai1->Rec.VPID, 512);
  EXPECT_EQ(rai1->Rec.Group, 3);
  EXPECT_EQ(rai1->SubchannelCount(), 3u);
  EXPECT_TRUE(list.Modified);

  // Saved and read back, the rescan still finds everything it merged.
  ASSERT_TRUE(list.SaveChannels(dir.path() / "channels.dat").ok());
  channels::TChannelList again;
  again.LoadChannels(dir.path() / "channels.dat");
  ASSERT_EQ(again.Count(), 29u);
  // No updates on a reloaded list means every merged field survives a save and a load, and
  // matching still finds each channel.
  const TMergeCounts third = MergeScan(again, Scan(), {});
  EXPECT_EQ(third.Added, 0);
  EXPECT_EQ(third.Updated, 0);
  EXPECT_EQ(again.Count(), 29u);
}

// With Update off, no existing channel is matched, so all 29 programs are appended under the given
// root: 29 + 29 = 58, and the last is at index 57.
TEST_F(ScanMerge, WithoutUpdateEveryProgramIsAddedAgain) {
  channels::TChannelList list;
  const auto found = Scan();
  MergeScan(list, found, {});
  TMergeOptions options;
  options.Update = false;
  options.Root = "Second";
  EXPECT_EQ(MergeScan(list, found, options).Added, 29);
  EXPECT_EQ(list.Count(), 58u);
  EXPECT_EQ(list.ChannelAt(57)->Root(), "Second");
}

TEST_F(ScanMerge, FreeToAirOnlyLeavesTheEncryptedServicesOut) {
  channels::TChannelList list;
  TMergeOptions options;
  options.FreeToAirOnly = true;
  const TMergeCounts counts = MergeScan(list, Scan(), options);
  // 29 programs minus the 2 encrypted ones gives 27.
  EXPECT_EQ(counts.Added, 27);
  EXPECT_EQ(counts.Skipped, 2);  // Italia 1 and Canale 5 carry CA descriptors
  EXPECT_FALSE(Named(list, "Italia 1 (ita)"));
}

// Track names follow the languages or types that tell the tracks apart.
TEST(ScanMergeNames, TracksAreNamedByWhatTellsThemApart) {
  // The entry is built by hand, so naming is tested without a device.
  TTransponderResult t;
  t.Tuning = TuningForFrequency(channels::kSatellite, 11000);
  TScanEntry e;
  e.SID = 7;
  // This is 38 characters; at this length the first two tracks get the 25-character cut with no
  // suffix.
  e.ServiceName = "A rather long service name for a test";
  e.Streams.VideoPID = 100;
  e.Streams.AddAudio(101, 0);
  e.Streams.AddAudio(102, 0);
  // The third track has type 1 and no language set, so its type names it "(AC3)".
  e.Streams.AddAudio(103, 1);
  e.Streams.AudioLanguages[0] = {'d', 'e', 'u'};
  e.Streams.AudioLanguages[1] = {'e', 'n', 'g'};
  e.Flags = kScanHasVideo | kScanHasAudio | kScanLanguagesDiffer | kScanTypesDiffer;
  const auto tracks = RecordsOf(e, t);
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[0].Name, "A rather long service nam");
  EXPECT_EQ(tracks[1].Name, "A rather long service nam");
  e.ServiceName = "News";
  const auto named = RecordsOf(e, t);
  EXPECT_EQ(named[0].Name, "News (deu)");
  EXPECT_EQ(named[1].Name, "News (eng)");
  EXPECT_EQ(named[2].Name, "News (AC3)");
  EXPECT_EQ(named[2].Rec.AudioType(), 1);
  EXPECT_EQ(named[1].Rec.Language, (std::array<char, 3>{'e', 'n', 'g'}));
  e.ServiceName.clear();
  // Without the differ flags the tracks are numbered, and an empty service name falls back to the
  // SID.
  e.Flags = kScanHasVideo | kScanHasAudio;
  const auto plain = RecordsOf(e, t);
  EXPECT_EQ(plain[0].Name, "Service 7");
  EXPECT_EQ(plain[1].Name, "Service 7 (1)");
  EXPECT_EQ(plain[2].Name, "Service 7 (2)");

  TScanEntry locked = e;
  locked.Flags |= kScanEncrypted;
  // The second argument is the free-to-air filter: an encrypted entry passes only when it is
  // false.
  EXPECT_TRUE(IsChannelCandidate(locked, false));
  EXPECT_FALSE(IsChannelCandidate(locked, true));
  TScanEntry data;
  data.SID = 9;
  data.Flags = kScanServiceOnly;
  // A service-only entry is never a channel, even without the free-to-air filter.
  EXPECT_FALSE(IsChannelCandidate(data, false));
}

}  // namespace
