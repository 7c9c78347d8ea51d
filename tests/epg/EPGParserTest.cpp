// The DVB guide parser: events built from event information sections as
// broadcasters send them, the text rules, section admission, and a real
// capture's guide reaching the store.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/Clock.h"
#include "channels/ChannelList.h"
#include "epg/ATSCEPGParser.h"
#include "epg/DVBEventBuilder.h"
#include "epg/EPGBuffer.h"
#include "epg/EPGParser.h"
#include "epg/EPGTestEvents.h"
#include "epg/PremierePortal.h"
#include "support/TempDir.h"
#include "ts/EventInformationSection.h"
#include "ts/SITestSupport.h"

namespace {

using namespace vantoro;
using namespace vantoro::epg;
using namespace vantoro::ts::test;
using vantoro::test::ReadText;

// A short event descriptor: language, name, text.
Bytes ShortEvent(std::string_view name, std::string_view text, std::string_view language = "deu") {
  // Tag 0x4D: the three-letter language, then the name and the text, each as a length-prefixed
  // field.
  return Descriptor(0x4D, Concat({Str(language), Field(name), Field(text)}));
}

// An extended event descriptor without items.
Bytes ExtendedEvent(uint8_t number, uint8_t last, std::string_view text, std::string_view language = "deu") {
  // Tag 0x4E: descriptor number in the high nibble and last number in the low nibble, the
  // language, an item length of 0, then the text.
  return Descriptor(0x4E, Concat({Bytes{static_cast<uint8_t>(number << 4 | last)}, Str(language), Bytes{0},
                                  Field(text)}));
}

const channels::TChannelKey kKey{28006, 1024, 318, 2};

// Wraps the descriptors in one event of a present/following section (table 0x4E, service 28006),
// parses it back through the section layer and returns what BuildDVBEvent makes of it for kKey;
// nullopt means no event.
std::optional<TEPGClass> Build(const Bytes& descriptors) {
  EITEvent event;
  event.descriptors = descriptors;
  const Bytes section = MakeSection({0x4E, 28006}, EITBody({event}));
  const ts::TEventInformationSection eit(ts::kEITPID, section);
  EXPECT_TRUE(eit.Valid());
  EXPECT_EQ(eit.Events().size(), 1u);
  return BuildDVBEvent(eit.Events().front(), kKey);
}

TEST(DVBEventBuilder, FieldsOfAnEventAsSent) {
  // The 0x54 descriptor's first byte, 0x21, is the expected genre; of the two ratings only DEU's 9
  // lies in 1 to 15.
  const auto e = Build(Concat({ShortEvent("Tagesschau\nSpät", "Nachrichten"), ExtendedEvent(0, 2, "Erster "),
                               ExtendedEvent(1, 2, "Teil, zweiter "), ExtendedEvent(2, 2, "Teil."),
                               Descriptor(0x54, Bytes{0x21, 0x00}),
                               Descriptor(0x55, Concat({Str("DEU"), Bytes{0x09}, Str("FRA"), Bytes{0x20}})),
                               Descriptor(0x69, Bytes{0x00, 0x7F, 0xFF})}));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->key.SID, 28006);
  EXPECT_EQ(e->eventId, 1u);
  EXPECT_EQ(e->charset, kCharsetUtf8);
  // The line break inside the name comes out as " - ".
  EXPECT_EQ(e->titles.Pick("deu"), "Tagesschau - Spät");
  EXPECT_EQ(e->shortTexts.Pick("deu"), "Nachrichten");
  // Three descriptors of one language make one description, in order.
  EXPECT_EQ(e->descriptions.Pick("deu"), "Erster Teil, zweiter Teil.");
  EXPECT_EQ(e->genre, 0x21);
  ASSERT_EQ(e->ratings.size(), 1u) << "a rating outside 1-15 is left out";
  EXPECT_EQ(e->ratings.front().rating, 9);
  EXPECT_EQ(e->PIL, 0u) << "0x7FFF is no programme";
  // 1993-10-13 12:45:00 UTC for 1 h 30 min (the standard's example).
  EXPECT_NEAR(e->start, EncodeDateTime(1993, 10, 13, 12, 45), 1e-9);
  EXPECT_NEAR(e->duration, 90 * kOneMinute, 1e-9);
}

// BuildDVBEvent yields nothing when no short event descriptor is present or its name is empty.
TEST(DVBEventBuilder, AnEventWithoutATitleIsNone) {
  EXPECT_FALSE(Build(ExtendedEvent(0, 0, "Nur Text")));
  EXPECT_FALSE(Build(ShortEvent("", "Text ohne Namen")));
}

// With an empty broadcaster short text, a subtitle is cut from the front of the description:
// "Folge n" before a colon or full stop, the text before "Inhalt:", or a first sentence of 10 to
// 40 characters; otherwise both stay as sent.
TEST(DVBEventBuilder, SubtitlesTakenFromTheDescription) {
  struct Case {
    const char* what;
    const char* shortText;  // of the short event descriptor
    const char* description;
    const char* wantShort;
    const char* wantDescription;
  };
  const Case cases[] = {
      {"a text equal to the name is no short text", "Titel", "Ein langer Text ohne Punkt", "",
       "Ein langer Text ohne Punkt"},
      {"Folge with a colon", "", "Folge 12: Der Fall des Jahres", "Folge 12", "Der Fall des Jahres"},
      {"Folge with a full stop", "", "Folge 7. Rückkehr nach Hause", "Folge 7", "Rückkehr nach Hause"},
      {"Inhalt", "", "Krimi, D 2023  Inhalt: Kommissar ermittelt", "Krimi, D 2023", "Kommissar ermittelt"},
      {"a first sentence of 10 to 40 characters", "", "Ein kurzer erster Satz. Dann der Rest.",
       "Ein kurzer erster Satz", "Dann der Rest."},
      {"a first sentence that is too short stays", "", "Kurz. Dann der Rest des Textes.", "",
       "Kurz. Dann der Rest des Textes."},
      {"a short text of the broadcaster keeps the description whole", "Untertitel", "Ein kurzer erster Satz. Rest.",
       "Untertitel", "Ein kurzer erster Satz. Rest."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string shortText = std::string(c.shortText) == "Titel" ? "Titel" : c.shortText;
    const auto e = Build(Concat({ShortEvent("Titel", shortText), ExtendedEvent(0, 0, c.description)}));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->shortTexts.Pick("deu"), c.wantShort);
    EXPECT_EQ(e->descriptions.Pick("deu"), c.wantDescription);
  }
}

// Runs of CR or LF fold into a single CRLF, and spaces and breaks at both ends are trimmed.
TEST(DVBEventBuilder, LineBreaksOfADescriptionAreFoldedAndWrittenAsCRLF) {
  EXPECT_EQ(FinishDescription("a\r\rb\n\n\nc\n"), "a\r\nb\r\nc");
  EXPECT_EQ(FinishDescription(" \r\r\r\rx "), "x");
}

// Feeds packets of sections on PID 0x12 and counts what reaches the store.
struct ParserRig {
  // Midnight UTC on the day of the sections' default start, so the test events at 10:00 and later
  // lie ahead of the clock.
  core::ManualClock clock{vantoro::test::UtcInstant(1993, 10, 13, 0)};
  TEPGBuffer store{TEPGBufferPorts{&clock.wall(), nullptr, {}}};
  TEPGParser parser{store};
  Packetizer packets{ts::kEITPID};

  ParserRig() {
    channels::TTuningRecord r;
    r.TunerType = channels::kSatellite;
    parser.SetTuning(r);
  }
  // Packs the sections into transport packets on the EIT PID and feeds each packet to the parser.
  void Send(const std::vector<Bytes>& sections) {
    for (const Packet& p : packets.Pack(sections)) parser.FeedPacket(p);
  }
};

// One event per section on table 0x50 for service 28006, with the given version in the section
// header and an empty short text.
Bytes EventSection(uint8_t version, uint16_t id, std::string_view title) {
  EITEvent event;
  event.event_id = id;
  // Start byte 2 gets 0x10 plus the id's last digit: id 10 gives 0x10, id 11 gives 0x11, so the
  // events lie an hour apart.
  event.start[2] = static_cast<uint8_t>(0x10 + id % 10);  // one event an hour
  event.descriptors = ShortEvent(title, "");
  return MakeSection({0x50, 28006, version}, EITBody({event}, 0x50));
}

// Revision stays put when a section with a version already seen arrives again; a section with a
// new version adds its event.
TEST(EPGParser, ASectionSeenBeforeIsSkippedAndANewVersionIsReadAgain) {
  ParserRig rig;
  rig.Send({EventSection(1, 10, "Erst")});
  ASSERT_EQ(rig.store.EventCount(), 1u);
  const uint64_t revision = rig.store.Revision();
  rig.Send({EventSection(1, 10, "Erst")});
  EXPECT_EQ(rig.store.Revision(), revision) << "the same version again is not parsed";
  rig.Send({EventSection(2, 11, "Neu")});
  EXPECT_EQ(rig.store.EventCount(), 2u);
}

TEST(EPGParser, ABadSectionIsAskedForAgainAndNothingIsDeliveredWhilePaused) {
  ParserRig rig;
  Bytes bad = EventSection(1, 10, "Erst");
  // Inverting the last byte breaks the section's CRC, so the section is rejected and its version
  // is not marked as seen.
  bad[bad.size() - 1] ^= 0xFF;  // CRC
  rig.Send({bad});
  EXPECT_EQ(rig.store.EventCount(), 0u);
  rig.Send({EventSection(1, 10, "Erst")});
  EXPECT_EQ(rig.store.EventCount(), 1u) << "the same version after a bad CRC is read";

  // While paused, FeedPacket refuses the packet and returns false, and the store keeps its one
  // event.
  rig.parser.Pause();
  const Packet p = rig.packets.Pack({EventSection(3, 12, "Später")}).front();
  EXPECT_FALSE(rig.parser.FeedPacket(p));
  EXPECT_EQ(rig.store.EventCount(), 1u);
}

// A real satellite capture: every event with a title that its sections
// carry reaches the store once.
TEST(EPGParser, TheGuideOfARealCaptureReachesTheStore) {
  // The capture is read as whole 188-byte packets; a trailing partial packet is ignored.
  const std::string capture = ReadText(std::filesystem::path(VANTORO_TEST_DATA_DIR) / "broadcast/test-030-eit.ts");
  ASSERT_GT(capture.size(), 188u * 100);
  // What to expect, read with the section layer alone.
  std::set<std::tuple<uint16_t, uint16_t, uint16_t, uint16_t>> expected;
  // Builds the expectation independently: each event with a defined start, a positive duration, a
  // short event descriptor and a title BuildDVBEvent accepts, keyed by service, transport stream,
  // network and event id so repeats across sections count once.
  ts::TSIParser reader([&](const ts::TSITable& t) {
    const auto* eit = t.SectionAs<ts::TEventInformationSection>();
    if (!eit) return;
    for (const ts::TEvent& e : eit->Events())
      if (!e.start_time_undefined && e.duration.count() > 0 &&
          ts::TDescriptorLoop::Find(e.descriptors, 0x4D) && BuildDVBEvent(e, {}))
        expected.insert({eit->service_id(), eit->transport_stream_id(), eit->original_network_id(), e.event_id});
  });
  // Table ids 0x4E to 0x6F cover every event information table.
  for (unsigned id = 0x4E; id <= 0x6F; ++id) reader.AddTable(ts::kEITPID, static_cast<uint8_t>(id));

  core::ManualClock clock{vantoro::test::UtcInstant(2000, 1, 1, 0)};
  TEPGBuffer store{TEPGBufferPorts{&clock.wall(), nullptr, {}}};
  TEPGParser parser(store);
  channels::TTuningRecord r;
  r.TunerType = channels::kSatellite;
  parser.SetTuning(r);
  const auto* bytes = reinterpret_cast<const uint8_t*>(capture.data());
  for (size_t at = 0; at + 188 <= capture.size(); at += 188) {
    const std::span<const uint8_t> packet(bytes + at, 188);
    // Only packets whose 13-bit PID, taken from bytes 1 and 2, is the EIT PID go to both parsers.
    if ((ts::ReadU16BE(&packet[1]) & 0x1FFF) != ts::kEITPID) continue;
    reader.PushPacket(packet);
    EXPECT_TRUE(parser.FeedPacket(packet));
  }
  ASSERT_GT(expected.size(), 50u);
  // The store holds one event per distinct key, however often the capture repeats a section.
  EXPECT_EQ(store.EventCount(), expected.size());
}

}  // namespace

namespace {

// An ATSC multiplex built after A/65 (see make_atsc_psip.py): the master
// guide table names the event and text PIDs, events belong to the channels
// whose network id holds their source_id, texts find their events whichever
// comes first.
TEST(ATSCEPGParser, FollowsTheMasterGuideTableAndJoinsTextsToTheirEvents) {
  // Two channels on one ATSC stream whose SID and NetworkID both equal the source id, 1 or 2.
  channels::TChannelList list;
  for (uint16_t source : {1, 2}) {
    channels::TTuningRecord r;
    r.TunerType = channels::kATSC;
    r.Frequency = 177000;
    r.StreamID = 0x0A11;
    r.SID = source;
    r.NetworkID = source;
    r.APID = static_cast<uint16_t>(0x31 + source);
    list.AddChannel(std::make_unique<channels::TBaseChannel>(r, "ATSC", "KVTR-" + std::to_string(source), "TV"));
  }
  core::ManualClock clock{vantoro::test::UtcInstant(2024, 3, 10, 0)};
  TEPGBuffer store{TEPGBufferPorts{&clock.wall(), nullptr, {}}};
  std::set<uint16_t> pids;
  // The parser asks for PIDs through this callback; the set records which ones are currently
  // wanted.
  TATSCEPGParser parser(store, list, [&](uint16_t pid, bool add) {
    if (add)
      pids.insert(pid);
    else
      pids.erase(pid);
  });
  channels::TTuningRecord tuning;
  tuning.TunerType = channels::kATSC;
  tuning.StreamID = 0x0A11;
  parser.SetTuning(tuning);

  const std::string stream = ReadText(std::filesystem::path(VANTORO_TEST_DATA_DIR) / "broadcast/atsc-psip.ts");
  const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
  // Only the base PID and the PIDs the parser requested are fed, as a device filter would deliver
  // them.
  for (size_t at = 0; at + 188 <= stream.size(); at += 188) {
    const std::span<const uint8_t> packet(bytes + at, 188);
    const uint16_t pid = ts::ReadU16BE(&packet[1]) & 0x1FFF;
    // What the device would deliver: the base PID and what was asked for.
    if (pid == ts::kPSIPBasePID || pids.contains(pid)) parser.FeedPacket(packet);
  }
  EXPECT_EQ(pids, (std::set<uint16_t>{0x1D00, 0x1D01, 0x1E00}));

  // The key's kind is the tuner type plus one, as in the portal test.
  const channels::TChannelKey first{1, 0x0A11, 1, channels::kATSC + 1};
  const channels::TChannelKey second{2, 0x0A11, 2, channels::kATSC + 1};
  // Source 1: three events on 0x1D00 (the next version's is not current)
  // and one on 0x1D01; the stray PID the table does not name is not read.
  for (uint32_t id : {0x101u, 0x102u, 0x103u, 0x105u}) EXPECT_TRUE(store.EventByID(first, id)) << std::hex << id;
  // 0x104 comes from a version that is not yet current and 0x1FF from the PID the table does not
  // name; neither is stored.
  EXPECT_FALSE(store.EventByID(first, 0x104));
  EXPECT_FALSE(store.EventByID(first, 0x1FF));
  EXPECT_TRUE(store.EventByID(second, 0x202));
  // The text sent before its event, and one in two languages.
  const auto news = store.EventByID(first, 0x101);
  ASSERT_TRUE(news);
  EXPECT_EQ(news->titles.Pick("eng"), "Evening News");
  EXPECT_EQ(news->descriptions.Pick("eng"), "Tonight: the council votes on the new bridge.");
  // Event 0x201's Spanish text is kept beside its other language, and ATSC events get kGenreATSC.
  const auto cartoons = store.EventByID(second, 0x201);
  ASSERT_TRUE(cartoons);
  EXPECT_EQ(cartoons->descriptions.Pick("spa"), "Dibujos para la mañana.");
  EXPECT_EQ(cartoons->genre, kGenreATSC);
  // 18:00 UTC on 10 March 2024, whatever the 18 s between GPS and UTC.
  EXPECT_NEAR(cartoons->start, EncodeDateTime(2024, 3, 10, 18), kOneMinute / 2);
}

}  // namespace

// Portal links: a running event of a portal channel names the sub-channels
// that show it now.
namespace portal {

// Linkage descriptor: transport stream 0x0400 = 1024, network 0x013E = 318, then the sub-channel's
// service id and link type, then the name.
Bytes Linkage(uint16_t sid, uint8_t type, std::string_view name) {
  return Descriptor(0x4A, Concat({Bytes{0x04, 0x00, 0x01, 0x3E, static_cast<uint8_t>(sid >> 8),
                                        static_cast<uint8_t>(sid), type},
                                  Str(name)}));
}

// One event named "Film" for service 100 on the given table, carrying the extra descriptors; it
// keeps the default start of 12:45 UTC for 90 minutes.
Bytes PortalSection(uint8_t tableId, uint8_t version, const Bytes& descriptors) {
  EITEvent event;  // 1993-10-13 12:45 UTC for 90 minutes
  event.descriptors = Concat({ShortEvent("Film", ""), descriptors});
  return MakeSection({tableId, 100, version}, EITBody({event}, tableId));
}

struct PortalRig {
  // 13:00 UTC, inside the event's run from 12:45 to 14:15.
  core::ManualClock clock{vantoro::test::UtcInstant(1993, 10, 13, 13)};
  TEPGBuffer store{TEPGBufferPorts{&clock.wall(), nullptr, {}}};
  TPremierePortal portal{clock.wall()};
  // The parser hands the linkages of the sections it reads to the portal.
  TEPGParser parser{store, &portal};
  Packetizer packets{ts::kEITPID};
  int notified = 0;

  PortalRig() {
    // notified counts how often the portal announces a change.
    portal.SetNotify([this] { ++notified; });
    parser.SetTuning(Tuning(100));
  }
  static channels::TTuningRecord Tuning(uint16_t sid) {
    channels::TTuningRecord r;
    r.TunerType = channels::kSatellite;
    r.SID = sid;
    r.StreamID = 1024;
    r.NetworkID = 318;
    return r;
  }
  void Send(const Bytes& section) {
    for (const Packet& p : packets.Pack({section})) parser.FeedPacket(p);
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& l : portal.Links()) names.push_back(l.name);
    return names;
  }
};

// Of the present section only the links of type 0xB0 are listed; the 0x01 link and the link from
// table 0x60 are not.
TEST(PremierePortal, RunningPortalLinksAreListed) {
  PortalRig rig;
  rig.portal.OnTuned(PortalRig::Tuning(100));
  rig.Send(PortalSection(0x4E, 1, Concat({Linkage(201, 0xB0, "Kanal 1"), Linkage(202, 0x01, "Info"),
                                          Linkage(203, 0xB0, "Kan\xE4l 3")})));
  rig.Send(PortalSection(0x60, 1, Linkage(204, 0xB0, "Schedule of another multiplex")));
  EXPECT_EQ(rig.Names(), (std::vector<std::string>{"Kanal 1", "Kanäl 3"}));
  const auto links = rig.portal.Links();
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].target.SID, 201);
  EXPECT_EQ(links[0].target.TID, 1024);
  EXPECT_EQ(links[0].target.NID, 318);
  // The target takes transport stream and network from the descriptor and its kind from the
  // satellite tuning plus one.
  EXPECT_EQ(links[0].target.Kind, channels::kSatellite + 1);
  EXPECT_EQ(links[0].source.SID, 100);
  // Two links were added, yet the notice fired a single time.
  EXPECT_EQ(rig.notified, 1) << "the first link after a tuning is announced, once";

  // A newer version naming the same sub-channel replaces its entry.
  rig.Send(PortalSection(0x4E, 2, Linkage(201, 0xB0, "Kanal 1 neu")));
  // Version 2 names only 201, yet 203 stays: entries are replaced per sub-channel, not cleared per
  // section.
  EXPECT_EQ(rig.Names(), (std::vector<std::string>{"Kanal 1 neu", "Kanäl 3"}));

  // Tuning to a listed sub-channel keeps the list; another channel clears it.
  rig.portal.OnTuned(PortalRig::Tuning(203));
  // 203 is one of the listed targets, so the list survives; 300 is neither a target nor the
  // portal, so the list is cleared.
  EXPECT_EQ(rig.portal.Count(), 2u);
  rig.portal.OnTuned(PortalRig::Tuning(300));
  EXPECT_EQ(rig.portal.Count(), 0u);
}

TEST(PremierePortal, LinksOfEventsNotRunningAreLeftOutAndGoWhenTheEventEnds) {
  PortalRig rig;
  // Two hours back: 11:00, before the 12:45 start, so the link is not listed.
  rig.clock.advance(std::chrono::hours(-2));  // 11:00, before the event
  rig.Send(PortalSection(0x4E, 1, Linkage(201, 0xB0, "Kanal 1")));
  EXPECT_EQ(rig.portal.Count(), 0u);
  rig.clock.advance(std::chrono::hours(2));  // 13:00, running
  // A new version is needed here, since the same version again would be skipped as already seen.
  rig.Send(PortalSection(0x4E, 2, Linkage(201, 0xB0, "Kanal 1")));
  EXPECT_EQ(rig.portal.Count(), 1u);
  // 12:45 + 90 minutes = 14:15: the link goes once the clock reaches the end, with no new section.
  rig.clock.advance(std::chrono::minutes(75));  // 14:15, the end
  EXPECT_EQ(rig.portal.Count(), 0u);
}

}  // namespace portal
