/*
 * Tests how the device list is saved to and loaded from its INI-style file, and how a scan merges
 * found tuners into it. A fixture fills every class slot except 2 and 9 with a TFakeDeviceClass
 * whose scanResult each test sets, so LoadDeviceList, SaveDeviceList and ScanDevices run against
 * known classes. Round-trip tests compare every TDeviceConfig field after a save and a load, and
 * they inspect the raw text for which keys are written, section naming, CRLF line ends and the
 * kept header. Further tests cover skipped sections, the scan fallback when nothing usable loads,
 * option and vendor merge rules, a throwing class scan and a failed write.
 */
#include "hardware/DeviceListFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Log.h"
#include "hardware/FakeDevice.h"
#include "support/TempDir.h"

namespace vantoro::hardware {
namespace {

using test::TFakeDeviceClass;
using vantoro::test::ReadText;
using vantoro::test::TempDir;
using vantoro::test::WriteText;

// Tuner type numbers as entries store them; the tests use only these three.
constexpr uint8_t kCable = 0;
constexpr uint8_t kSatellite = 1;
constexpr uint8_t kTerrestrial = 2;

// ORs together the bit of each option. For example, {HasCI, DVBS2} gives OptionBit(HasCI) |
// OptionBit(DVBS2), and an empty list gives 0.
uint32_t Bits(std::initializer_list<THardwareOption> options) {
  uint32_t bits = 0;
  for (auto o : options) bits |= OptionBit(o);
  return bits;
}

// What a scan of a tuner class reports.
TDeviceConfig Scanned(uint8_t deviceType, uint8_t tunerType, std::string key, std::string name, int32_t nr,
                      uint32_t options = 0, uint8_t vendor = 0) {
  TDeviceConfig c;
  c.DeviceType = deviceType;
  c.TunerType = tunerType;
  c.Key = std::move(key);
  c.Name = std::move(name);
  // InstID is the name plus nr minus one. For example, "Kept renamed" with nr 7 gives "Kept
  // renamed 6", which the merge test expects the kept entry to take over.
  c.InstID = c.Name + " " + std::to_string(nr - 1);
  c.DeviceNr = nr;
  c.Options = options;
  c.Vendor = vendor;
  return c;
}

// A class whose scan fails.
class TThrowingClass final : public TDeviceClass {
 public:
  using TDeviceClass::TDeviceClass;
  // Pushes one entry before throwing, so a scan that fails midway has already added to found. The
  // failing-scan test checks that this "half" entry never reaches the list.
  void ScanDevices(std::vector<TDeviceConfig>& found) const override {
    found.push_back(Scanned(DeviceType(), kCable, "half", "half", 1));
    throw std::runtime_error("no driver");
  }
};

// Every class slot but the placeholders (2 and 9) has a fake class.
class DeviceListFileTest : public ::testing::Test {
 protected:
  DeviceListFileTest() {
    // Slots 2 and 9 are left without a class, and the loading test expects sections of those types
    // to be skipped.
    for (uint8_t t : {0, 1, 3, 4, 5, 6, 7, 8}) {
      fakes[t] = std::make_unique<TFakeDeviceClass>(t);
      table.Set(t, fakes[t].get());
    }
  }

  // InitEntry gives the entry its class's defaults before the test fields are set. DeviceNr 1
  // keeps it clear of the negative or missing numbers that loading rejects.
  TDeviceConfig Entry(uint8_t deviceType, uint8_t tunerType, std::string key) {
    TDeviceConfig c;
    table.ClassOf(deviceType)->InitEntry(c);
    c.TunerType = tunerType;
    c.Key = key;
    c.Name = "Tuner " + key;
    c.InstID = "Inst " + key;
    c.DeviceNr = 1;
    return c;
  }

  // Returns the keys in list order, which is how most tests compare whole lists.
  std::vector<std::string> Keys(const TDVBDevice& l) const {
    std::vector<std::string> keys;
    for (size_t i = 0; i < l.Count(); ++i) keys.push_back(l.EntryAt(i).Key);
    return keys;
  }

  std::filesystem::path File() const { return dir / "hardware.ini"; }

  TempDir dir;
  // Indexed by device type and null in the placeholder slots, which is why the option test checks
  // each pointer before clearing it.
  std::unique_ptr<TFakeDeviceClass> fakes[kDeviceClassCount];
  TDeviceClassTable table;
  // Declared after table, so table is already constructed when the list is built from it.
  TDVBDevice list{table, {}};
};

// Compares field by field rather than whole structs, so a failure names the field; the trace adds
// the key.
void ExpectSameEntry(const TDeviceConfig& want, const TDeviceConfig& got) {
  SCOPED_TRACE(want.Key);
  EXPECT_EQ(want.DeviceType, got.DeviceType);
  EXPECT_EQ(want.TunerType, got.TunerType);
  EXPECT_EQ(want.Status, got.Status);
  EXPECT_EQ(want.Name, got.Name);
  EXPECT_EQ(want.InstID, got.InstID);
  EXPECT_EQ(want.Key, got.Key);
  EXPECT_EQ(want.DeviceNr, got.DeviceNr);
  EXPECT_EQ(want.Options, got.Options);
  EXPECT_EQ(want.Priority, got.Priority);
  EXPECT_EQ(want.Tag, got.Tag);
  EXPECT_EQ(want.Groups, got.Groups);
  EXPECT_EQ(want.Retune, got.Retune);
  EXPECT_EQ(want.SkipComponents, got.SkipComponents);
  EXPECT_EQ(want.MaxCIChannels, got.MaxCIChannels);
  EXPECT_EQ(want.DiSEqCCount, got.DiSEqCCount);
  EXPECT_EQ(want.SlotFrequency, got.SlotFrequency);
  EXPECT_EQ(want.Slot, got.Slot);
  EXPECT_EQ(want.UnicablePIN, got.UnicablePIN);
  EXPECT_EQ(want.CIName, got.CIName);
  EXPECT_EQ(want.CIID, got.CIID);
  EXPECT_EQ(want.CAMSleep, got.CAMSleep);
  EXPECT_EQ(want.MaxPIDs, got.MaxPIDs);
  EXPECT_EQ(want.Vendor, got.Vendor);
  EXPECT_EQ(want.ClassKeys, got.ClassKeys);
  EXPECT_EQ(want.DeviceClass, got.DeviceClass);
}

TEST_F(DeviceListFileTest, EveryFieldSurvivesSaveAndLoad) {
  // The key keeps its backslashes, '?', '&' and '#', which the section name must carry through
  // save and load unchanged.
  TDeviceConfig sat = Entry(kDeviceTypeBDA, kSatellite, "@device:pnp:\\\\?\\pci#ven_1131&dev_7146#sat");
  sat.Status = kStatusPreferred;
  sat.Options = Bits({THardwareOption::HasCI, THardwareOption::DVBS2, THardwareOption::ISDBTuner});
  sat.DeviceNr = 3;
  sat.Priority = -2;
  sat.Tag = 7;
  sat.Groups = 5;
  sat.Retune = 30;
  sat.SkipComponents = 2;
  sat.MaxCIChannels = 4;
  sat.DiSEqCCount = 3;
  sat.SlotFrequency = 1210;
  sat.Slot = 6;
  sat.UnicablePIN = 42;
  sat.CIName = "AlphaCrypt";
  sat.CIID = "ci-0";
  sat.CAMSleep = 500;
  sat.MaxPIDs = 32;
  sat.Vendor = 9;
  // A terrestrial network device with its own class keys and the
  // satellite-only fields at their defaults.
  TDeviceConfig net = Entry(kDeviceTypeRTSP, kTerrestrial, "satip-192.168.1.20");
  net.Status = kStatusDoNotUse;
  net.Options = Bits({THardwareOption::HasDialog});
  net.ClassKeys = {{"DVBServerIP", "192.168.1.20"}, {"ServerPort", "554"}};
  // Appended in this order, so they load back as entries 0 and 1.
  list.Insert(sat);
  list.Insert(net);

  ASSERT_TRUE(SaveDeviceList(list, File()));
  // The raw text is read before loading so that the written keys can be checked below.
  const std::string text = ReadText(File());
  TDVBDevice loaded(table, {});
  ASSERT_TRUE(LoadDeviceList(loaded, File()));

  ASSERT_EQ(2u, loaded.Count());
  ExpectSameEntry(sat, loaded.EntryAt(0));
  ExpectSameEntry(net, loaded.EntryAt(1));
  // Options only when set, as "1"; keys written only when they say something.
  EXPECT_NE(std::string::npos, text.find("HasCI=1"));
  EXPECT_NE(std::string::npos, text.find("ISDBTuner=1"));
  // Neither entry sets LowBandWidth, so its key must not appear at all. ClassID must not appear
  // either, as each section carries DeviceType instead.
  EXPECT_EQ(std::string::npos, text.find("LowBandWidth"));
  EXPECT_EQ(std::string::npos, text.find("ClassID"));
  // Searches only from the network section on, because it is written second and the satellite
  // section before it does hold these keys.
  const auto netSection = text.substr(text.find("[satip-192.168.1.20]"));
  for (const char* absent : {"MaxCIChannels", "CIName", "CIID", "DiSEqCCount", "Slot", "UnicablePIN", "CAMSleep",
                             "MaxPIDs"})
    EXPECT_EQ(std::string::npos, netSection.find(absent)) << absent;
  EXPECT_NE(std::string::npos, netSection.find("DVBServerIP=192.168.1.20"));
}

TEST_F(DeviceListFileTest, SectionNamePrefixes) {
  struct Case {
    uint8_t deviceType;
    std::string section;
    std::string key;
  };
  // For tuner types, a key starting with "@" loses the digits before it, and any other key loses
  // exactly one leading character, multi-byte ones whole. For example, "3/dev/dvb/adapter0" gives
  // "/dev/dvb/adapter0", and an empty section name gives an empty key.
  const Case cases[] = {
      {kDeviceTypeBDA, "@device:pnp:a", "@device:pnp:a"},
      {kDeviceTypeBDA, "2@device:pnp:a", "@device:pnp:a"},
      {kDeviceTypeBDA, "12@device:pnp:a", "@device:pnp:a"},
      {kDeviceTypeBDA, "x/dev/dvb/adapter0", "/dev/dvb/adapter0"},
      {kDeviceTypeBDA, "3/dev/dvb/adapter0", "/dev/dvb/adapter0"},
      {kDeviceTypeBDA, "", ""},
      {kDeviceTypeBDA, "\xE2\x80\xA6key", "key"},  // a prefix of several bytes goes whole
      // Only tuner sections carry the prefix: other keys may begin with digits.
      {kDeviceTypeRTSP, "2@device:pnp:a", "2@device:pnp:a"},
      {kDeviceTypeUnicast, "192.168.0.1", "192.168.0.1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.key, DeviceKeyOfSection(c.deviceType, c.section)) << c.section;
}

TEST_F(DeviceListFileTest, EntriesSharingAKeyGetNumberedSectionsAndLoadBackWithTheirKey) {
  struct Case {
    std::string key;
    size_t entries;
    std::vector<std::string> sections;  // the first ones, in file order
  };
  // The first section of a key keeps the bare key when it starts with "@", and later ones get 2, 3
  // and so on in front. Twelve entries check that two-digit prefixes load back too. A key without
  // "@" is prefixed from 2 on, even for its first entry.
  const Case cases[] = {
      // A hybrid tuner: satellite, terrestrial and cable on one device.
      {"@device:pnp:\\\\?\\usb#vid_2040&pid_0265", 3,
       {"[@device:pnp:\\\\?\\usb#vid_2040&pid_0265]", "[2@device:pnp:\\\\?\\usb#vid_2040&pid_0265]",
        "[3@device:pnp:\\\\?\\usb#vid_2040&pid_0265]"}},
      {"@d", 12, {"[@d]", "[2@d]", "[3@d]", "[4@d]", "[5@d]", "[6@d]", "[7@d]", "[8@d]", "[9@d]", "[10@d]",
                  "[11@d]", "[12@d]"}},
      // A key without "@" always carries one prefix character.
      {"/dev/dvb/adapter0/frontend0", 2, {"[2/dev/dvb/adapter0/frontend0]", "[3/dev/dvb/adapter0/frontend0]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    TDVBDevice saved(table, {});
    for (size_t i = 0; i < c.entries; ++i) {
      // Tuner types cycle 0, 1, 2 and DeviceNr counts up, so each loaded entry can be matched to
      // its position.
      TDeviceConfig e = Entry(kDeviceTypeBDA, static_cast<uint8_t>(i % 3), c.key);
      e.DeviceNr = static_cast<int32_t>(i);
      saved.Insert(e);
    }
    ASSERT_TRUE(SaveDeviceList(saved, File()));
    const std::string text = ReadText(File());
    size_t at = 0;
    for (const auto& s : c.sections) {
      // Searching on from the previous hit checks that the sections come in this order, each ended
      // by CRLF.
      at = text.find(s + "\r\n", at);
      ASSERT_NE(std::string::npos, at) << s << " in\n" << text;
    }

    TDVBDevice loaded(table, {});
    ASSERT_TRUE(LoadDeviceList(loaded, File()));
    ASSERT_EQ(c.entries, loaded.Count());
    for (size_t i = 0; i < c.entries; ++i) {
      EXPECT_EQ(c.key, loaded.EntryAt(i).Key);
      EXPECT_EQ(static_cast<int32_t>(i), loaded.EntryAt(i).DeviceNr);
      EXPECT_EQ(i % 3, loaded.EntryAt(i).TunerType);
    }
  }
}

TEST_F(DeviceListFileTest, ClassIDGivesTheTypeWhenDeviceTypeIsMissingOrOutOfRange) {
  struct Case {
    const char* keys;
    int expectedType;  // -1: section skipped
  };
  // Each case gives the first section's keys. -1 means only the following "other" section loads.
  // The ClassID matches with or without braces and in either letter case, and is used when
  // DeviceType is missing or out of range such as 12, while a valid DeviceType such as 5 wins over
  // it. Unknown or malformed ClassIDs, and a section with neither key, leave the section unloaded.
  const Case cases[] = {
      {"ClassID={A07C842F-2E5B-48FA-BCA5-40E6C163B312}", kDeviceTypeRTSP},
      {"ClassID=a07c842f-2e5b-48fa-bca5-40e6c163b312", kDeviceTypeRTSP},
      {"DeviceType=12\r\nClassID={EAFB3270-65C7-4662-99D6-C06D5E009FA3}", kDeviceTypeBDA},
      {"DeviceType=5\r\nClassID={EAFB3270-65C7-4662-99D6-C06D5E009FA3}", kDeviceTypeIPTV},
      {"ClassID={5F6DCDF6-5BA3-4EA6-9ABF-1C3A8A646797}", kDeviceTypeFile},
      {"ClassID={00000000-0000-0000-0000-000000000000}", -1},
      {"ClassID={11111111-2222-3333-4444-555555555555}", -1},
      {"ClassID={A07C842F-2E5B-48FA-BCA5-40E6C163B31}", -1},
      {"ClassID=A07C842F+2E5B-48FA-BCA5-40E6C163B312", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    // The first section has no DeviceType of its own unless the case gives one. The second is a
    // plain file-type section named other.
    WriteText(File(), std::string("[@dev]\r\n") + c.keys + "\r\nName=N\r\nInstID=I\r\nDeviceNr=0\r\n\r\n" +
                          "[other]\r\nDeviceType=8\r\nName=File\r\nInstID=F\r\nDeviceNr=0\r\n");
    // The fixture's list is reused for every case. The exact counts below show that each load
    // replaces what the previous case loaded.
    ASSERT_TRUE(LoadDeviceList(list, File()));
    if (c.expectedType < 0) {
      EXPECT_EQ(std::vector<std::string>{"other"}, Keys(list));
    } else {
      ASSERT_EQ(2u, list.Count());
      EXPECT_EQ(c.expectedType, list.EntryAt(0).DeviceType);
      // DeviceClass must be the table's class for the resolved type, not just the matching number.
      EXPECT_EQ(table.ClassOf(static_cast<uint8_t>(c.expectedType)), list.EntryAt(0).DeviceClass);
    }
  }
}

TEST_F(DeviceListFileTest, UnusableSectionsAreSkipped) {
  // Sections without Name or InstID, with a negative or missing DeviceNr, with a placeholder type
  // or with an unknown ClassID are dropped. The comment line is ignored, and loading still reports
  // success.
  WriteText(File(),
            "; written by hand\r\n"
            "[noname]\r\nDeviceType=4\r\nInstID=I\r\nDeviceNr=0\r\n"
            "[noinst]\r\nDeviceType=4\r\nName=N\r\nDeviceNr=0\r\n"
            "[negative]\r\nDeviceType=4\r\nName=N\r\nInstID=I\r\nDeviceNr=-1\r\n"
            "[nonumber]\r\nDeviceType=4\r\nName=N\r\nInstID=I\r\n"
            "[placeholder2]\r\nDeviceType=2\r\nName=N\r\nInstID=I\r\nDeviceNr=0\r\n"
            "[placeholder9]\r\nDeviceType=9\r\nName=N\r\nInstID=I\r\nDeviceNr=0\r\n"
            "[unknownclass]\r\nClassID={11111111-2222-3333-4444-555555555555}\r\nName=N\r\nInstID=I\r\nDeviceNr=0\r\n"
            "[good]\r\nDeviceType=4\r\nName=N\r\nInstID=I\r\nDeviceNr=0\r\n");
  EXPECT_TRUE(LoadDeviceList(list, File()));
  EXPECT_EQ(std::vector<std::string>{"good"}, Keys(list));
}

TEST_F(DeviceListFileTest, ClassKeysAndTheFileHeaderSurviveLoadAndSave) {
  // "hascI" shows that option names match regardless of case. LowBandWidth=0 sets nothing, and the
  // unknown keys become class keys.
  WriteText(File(),
            "; my tuners\r\n"
            "[net]\r\nDeviceType=6\r\nHasDialog=1\r\nLowBandWidth=0\r\nName=N\r\nInstID=I\r\nDeviceNr=0\r\n"
            "DVBServerIP=10.0.0.2\r\nMCBuffers=7\r\nhascI=1\r\n");
  ASSERT_TRUE(LoadDeviceList(list, File()));
  ASSERT_EQ(1u, list.Count());
  // Option names are options whatever their case, never class keys.
  EXPECT_EQ(Bits({THardwareOption::HasDialog, THardwareOption::HasCI}), list.EntryAt(0).Options);
  const std::map<std::string, std::string> classKeys = {{"DVBServerIP", "10.0.0.2"}, {"MCBuffers", "7"}};
  EXPECT_EQ(classKeys, list.EntryAt(0).ClassKeys);

  // A class key never overrides what the list writes itself.
  list.EntryAt(0).ClassKeys["name"] = "hijacked";
  ASSERT_TRUE(SaveDeviceList(list, File()));
  const std::string text = ReadText(File());
  // The hand-written comment line stays at the very start of the saved file.
  EXPECT_EQ(0u, text.find("; my tuners\r\n"));
  EXPECT_NE(std::string::npos, text.find("DVBServerIP=10.0.0.2\r\n"));
  EXPECT_NE(std::string::npos, text.find("MCBuffers=7\r\n"));
  EXPECT_EQ(std::string::npos, text.find("hijacked"));

  TDVBDevice again(table, {});
  ASSERT_TRUE(LoadDeviceList(again, File()));
  ASSERT_EQ(1u, again.Count());
  EXPECT_EQ("N", again.EntryAt(0).Name);
  EXPECT_EQ(classKeys, again.EntryAt(0).ClassKeys);
}

TEST_F(DeviceListFileTest, AListWithoutUsableEntriesIsScannedAndSaved) {
  // Every case must end with the fixture's BDA scan result in the list and in the file.
  // LoadDeviceList's return value tells only whether a file was read.
  fakes[kDeviceTypeBDA]->scanResult = {Scanned(kDeviceTypeBDA, kSatellite, "@found", "Found", 1)};
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    bool read;
  };
  const Case cases[] = {{"missing file", nullptr, false},
                        {"empty file", "", true},
                        {"only unusable sections", "[x]\r\nDeviceType=4\r\n", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(File());
    if (c.content) WriteText(File(), c.content);
    EXPECT_EQ(c.read, LoadDeviceList(list, File()));
    EXPECT_EQ(std::vector<std::string>{"@found"}, Keys(list));
    const std::string text = ReadText(File());
    // DeviceType=1 is the BDA type of the scanned entry, written right after its section header.
    EXPECT_NE(std::string::npos, text.find("[@found]\r\nDeviceType=1\r\n"));
    EXPECT_EQ(std::string::npos, text.find("[x]"));
  }
}

TEST_F(DeviceListFileTest, ScanKeepsConfiguredEntriesAndPutsNewTunersFirst) {
  TDeviceConfig kept = Entry(kDeviceTypeBDA, kSatellite, "@kept");
  kept.Priority = 5;
  kept.DiSEqCCount = 4;
  TDeviceConfig gone = Entry(kDeviceTypeBDA, kSatellite, "@gone");
  TDeviceConfig otherType = Entry(kDeviceTypeBDA, kSatellite, "@hybrid");  // now found as terrestrial only
  TDeviceConfig satip = Entry(kDeviceTypeRTSP, kSatellite, "satip");
  TDeviceConfig file = Entry(kDeviceTypeFile, kSatellite, "file");
  // satip comes first and file last, so the merged order shows where kept entries and new tuners
  // end up.
  for (const auto& e : {satip, kept, gone, otherType, file}) list.Insert(e);
  fakes[kDeviceTypeBDA]->scanResult = {
      Scanned(kDeviceTypeBDA, kCable, "@new1", "New 1", 1),
      Scanned(kDeviceTypeBDA, kSatellite, "@KEPT", "Kept renamed", 7),
      Scanned(kDeviceTypeBDA, kTerrestrial, "@hybrid", "Hybrid", 3),
  };
  fakes[kDeviceTypePVR]->scanResult = {Scanned(kDeviceTypePVR, kCable, "pvr", "PVR", 2)};
  // Network classes report nothing; their entries must stay all the same.

  ScanDevices(list);

  // New tuners come first, BDA's in scan order and then PVR's, followed by the old entries in
  // their old order. @KEPT matches @kept regardless of case and keeps its place. @gone, no longer
  // found, is removed. @hybrid found with another tuner type counts as new and replaces the old
  // entry. satip and file, whose classes found nothing, stay unchanged.
  EXPECT_EQ((std::vector<std::string>{"@new1", "@hybrid", "pvr", "satip", "@kept", "file"}), Keys(list));
  const TDeviceEntry& k = list.EntryAt(4);
  EXPECT_EQ("Kept renamed", k.Name);
  // Name, InstID and DeviceNr come from the scan, while the Priority and DiSEqCCount set on the
  // entry survive.
  EXPECT_EQ("Kept renamed 6", k.InstID);
  EXPECT_EQ(7, k.DeviceNr);
  EXPECT_EQ(5, k.Priority);
  EXPECT_EQ(4, k.DiSEqCCount);
  EXPECT_EQ(kDeviceTypePVR, list.EntryAt(2).DeviceType);
  EXPECT_EQ(table.ClassOf(kDeviceTypePVR), list.EntryAt(2).DeviceClass);
}

TEST_F(DeviceListFileTest, ScanTakesOverOptionsAndVendorByTheirRules) {
  using O = THardwareOption;
  struct Case {
    const char* name;
    uint8_t deviceType;
    uint8_t tunerType;
    uint32_t existing;
    uint32_t fresh;
    uint32_t expected;
    uint8_t existingVendor = 0;
    uint8_t freshVendor = 0;
    uint8_t expectedVendor = 0;
  };
  const uint32_t kUser = Bits({O::HasCI, O::SharedLNB});  // the user's own choices stay
  // DVBS2 is added by satellite or terrestrial scans only and is never removed. AutoLNBOff follows
  // the scan both ways. UseHardwareFilter can only be cleared and StopStream only set, while
  // NoStandard follows the scan. A nonzero scanned vendor replaces the old one, but only for BDA
  // entries.
  const Case cases[] = {
      {"DVBS2 set by a satellite scan", kDeviceTypeBDA, kSatellite, kUser, Bits({O::DVBS2}), kUser | Bits({O::DVBS2})},
      {"DVBS2 set by a terrestrial scan", kDeviceTypeBDA, kTerrestrial, 0, Bits({O::DVBS2}), Bits({O::DVBS2})},
      {"DVBS2 not set by a cable scan", kDeviceTypeBDA, kCable, 0, Bits({O::DVBS2}), 0},
      {"DVBS2 never cleared", kDeviceTypeBDA, kSatellite, Bits({O::DVBS2}), 0, Bits({O::DVBS2})},
      {"AutoLNBOff copied on", kDeviceTypeBDA, kSatellite, 0, Bits({O::AutoLNBOff}), Bits({O::AutoLNBOff})},
      {"AutoLNBOff copied off", kDeviceTypeBDA, kSatellite, Bits({O::AutoLNBOff}), 0, 0},
      {"UseHardwareFilter cleared", kDeviceTypeBDA, kCable, Bits({O::UseHardwareFilter}), 0, 0},
      {"UseHardwareFilter never set", kDeviceTypeBDA, kCable, 0, Bits({O::UseHardwareFilter}), 0},
      {"NoStandard cleared", kDeviceTypeBDA, kCable, Bits({O::NoStandard}), 0, 0},
      {"NoStandard kept", kDeviceTypeBDA, kCable, Bits({O::NoStandard}), Bits({O::NoStandard}),
       Bits({O::NoStandard})},
      {"StopStream set", kDeviceTypeBDA, kCable, 0, Bits({O::StopStream}), Bits({O::StopStream})},
      {"StopStream never cleared", kDeviceTypeBDA, kCable, Bits({O::StopStream}), 0, Bits({O::StopStream})},
      {"tuner vendor taken", kDeviceTypeBDA, kCable, 0, 0, 0, 3, 9, 9},
      {"unknown vendor ignored", kDeviceTypeBDA, kCable, 0, 0, 0, 3, 0, 3},
      {"vendor of other types kept", kDeviceTypeSkyStar2, kCable, 0, 0, 0, 3, 9, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    list.Clear();
    // Each case starts from one entry keyed "@dev" holding the case's old options and vendor.
    TDeviceConfig existing = Entry(c.deviceType, c.tunerType, "@dev");
    existing.Options = c.existing;
    existing.Vendor = c.existingVendor;
    list.Insert(existing);
    // Every fake's result is cleared so that only the case's class reports the device.
    for (auto& f : fakes)
      if (f) f->scanResult.clear();
    fakes[c.deviceType]->scanResult = {
        Scanned(c.deviceType, c.tunerType, "@dev", "Dev", 2, c.fresh, c.freshVendor)};
    ScanDevices(list);
    ASSERT_EQ(1u, list.Count());
    EXPECT_EQ(c.expected, list.EntryAt(0).Options);
    EXPECT_EQ(c.expectedVendor, list.EntryAt(0).Vendor);
  }
}

TEST_F(DeviceListFileTest, AFailingClassScanIsLoggedAndChangesNothingOfItsClass) {
  TempDir logDir;
  // Installs a real log in a temporary folder. ResetLog removes it even when an ASSERT leaves
  // early, so later tests do not write there.
  core::SetAppLog(std::make_unique<core::TLog>(logDir.path(), core::LogSwitches{}));
  struct ResetLog {
    ~ResetLog() { core::SetAppLog(nullptr); }
  } resetLog;
  TThrowingClass throwing(kDeviceTypeSkyStar2);
  // Replaces the fake in the SkyStar2 slot with the throwing class.
  table.Set(kDeviceTypeSkyStar2, &throwing);
  list.Insert(Entry(kDeviceTypeSkyStar2, kCable, "skystar"));
  fakes[kDeviceTypeBDA]->scanResult = {Scanned(kDeviceTypeBDA, kSatellite, "@bda", "BDA", 1)};

  ScanDevices(list);

  // The BDA scan still merges, the SkyStar2 entry stays, and the "half" entry pushed before the
  // throw is absent.
  EXPECT_EQ((std::vector<std::string>{"@bda", "skystar"}), Keys(list));
  // The log is closed before its file is read back.
  core::AppLog().Close();
  EXPECT_NE(std::string::npos, ReadText(logDir / core::kMainLogFile).find("ScanDevices Error: 0"));
}

TEST_F(DeviceListFileTest, AFailedWriteReturnsFalseAndLeavesWhatWasThere) {
  // The target is a folder with content: the rename over it must fail.
  std::filesystem::create_directories(File());
  WriteText(File() / "inside", "old");
  list.Insert(Entry(kDeviceTypeFile, kSatellite, "file"));

  EXPECT_FALSE(SaveDeviceList(list, File()));

  // The folder and its content are untouched after the failed save.
  EXPECT_EQ("old", ReadText(File() / "inside"));
  std::vector<std::filesystem::path> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename());
  // No other file may remain beside the target after the failed write.
  EXPECT_EQ(std::vector<std::filesystem::path>{"hardware.ini"}, left);
}

}  // namespace
}  // namespace vantoro::hardware
