// The DVB and ATSC guide tables and the DVB descriptors, from sections built
// here byte by byte as the standards lay them out, and the damaged forms a
// receiver meets.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "PsiTestSupport.h"
#include "SITestSupport.h"
#include "ts/ATSCEventInformationSection.h"
#include "ts/DVBDescriptors.h"
#include "ts/DvbTime.h"
#include "ts/EventInformationSection.h"
#include "ts/ExtendedTextSection.h"
#include "ts/MasterGuideSection.h"
#include "ts/SIParser.h"
#include "ts/SystemTimeSection.h"
#include "ts/VirtualChannelSection.h"

namespace {

using namespace vantoro::ts;
using namespace vantoro::ts::test;
using namespace std::chrono;

// --- DVB EIT ----------------------------------------------------------------

TEST(EventInformationSectionTest, HeaderFieldsAndEventsAsSent) {
  EITEvent second;
  second.event_id = 0x1234;
  second.running_status = 7;  // reserved
  second.free_CA_mode = true;
  second.descriptors = Descriptor(0x80, {1, 2, 3});
  // The header gives table ID 0x50, service_id 0x2A01, version 9, current_next set and section 3
  // of last 7. EITBody adds the EIT's own four fields, with last_table_id given here as 0x51.
  const Bytes bytes = MakeSection({0x50, 0x2A01, 9, true, 3, 7}, EITBody({EITEvent{}, second}, 0x51));
  const TEventInformationSection eit(kEITPID, bytes);

  ASSERT_TRUE(eit.Valid());
  EXPECT_EQ(eit.PID(), kEITPID);
  EXPECT_EQ(eit.service_id(), 0x2A01);
  EXPECT_EQ(eit.version_number(), 9);
  EXPECT_TRUE(eit.current_next_indicator());
  EXPECT_EQ(eit.section_number(), 3);
  EXPECT_EQ(eit.last_section_number(), 7);
  // The transport stream, original network and segment values are not passed above, so these
  // expectations rest on what EITBody writes when left to itself.
  EXPECT_EQ(eit.transport_stream_id(), 1024);
  EXPECT_EQ(eit.original_network_id(), 318);
  EXPECT_EQ(eit.segment_last_section_number(), 1);
  EXPECT_EQ(eit.last_table_id(), 0x51);
  // CRC_32 is compared with the section's last four bytes read as a big-endian word.
  EXPECT_EQ(eit.CRC_32(), ReadU32BE(&bytes[bytes.size() - 4]));

  const auto& events = eit.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(eit.EventsComplete());
  EXPECT_EQ(events[0].event_id, 1);
  EXPECT_EQ(UtcText(events[0].start_time), "1993-10-13 12:45:00");
  EXPECT_EQ(events[0].duration, seconds(5400));
  EXPECT_EQ(events[0].running_status, 4);
  EXPECT_TRUE(events[0].Free());
  // An event without descriptors is just its fixed header: event_id 2, start_time 5, duration 3
  // and the status, CA and loop length word 2, so 2+5+3+2 = 12 bytes.
  EXPECT_EQ(events[0].TotalSize(), 12u);
  EXPECT_EQ(events[1].event_id, 0x1234);
  EXPECT_EQ(events[1].running_status, 5);
  EXPECT_FALSE(events[1].Free());
  // The descriptor loop is kept as raw bytes and compared with exactly what was sent.
  EXPECT_EQ(Bytes(events[1].descriptors.begin(), events[1].descriptors.end()), second.descriptors);
}

TEST(EventInformationSectionTest, ActualOtherPresentFollowingAndScheduleByTableId) {
  struct Case {
    uint8_t table_id;
    bool actual;
    bool presentFollowing;
  };
  // Table IDs 0x4E and 0x4F are present/following for the actual and other stream, and 0x50 to
  // 0x5F and 0x60 to 0x6F are the schedules. The cases hit both ends of each schedule range.
  for (const Case c : {Case{0x4E, true, true}, Case{0x4F, false, true}, Case{0x50, true, false},
                       Case{0x5F, true, false}, Case{0x60, false, false}, Case{0x6F, false, false}}) {
    SCOPED_TRACE(int{c.table_id});
    // An empty event list is enough, since only the table ID is under test.
    const TEventInformationSection eit(kEITPID, MakeSection({c.table_id, 1}, EITBody({})));
    ASSERT_TRUE(eit.Valid());
    EXPECT_EQ(eit.IsActual(), c.actual);
    EXPECT_EQ(eit.IsPresentFollowing(), c.presentFollowing);
  }
}

TEST(EventInformationSectionTest, StartTimesAndDurationsFromMJDAndBCD) {
  struct Case {
    Bytes start;
    Bytes duration;
    std::string utc;  // "" for no start time
    int64_t seconds;
  };
  // Start times are a 16-bit MJD followed by hour, minute and second in BCD, and durations are
  // three BCD bytes. 0x01 0x45 0x30 is 3600+2700+30 = 6330 seconds. 0x25 hours gives 25×3600 =
  // 90000, and 99:59:59 gives 356400+3540+59 = 359999.
  const std::vector<Case> cases = {
      {{0xC0, 0x79, 0x12, 0x45, 0x00}, {0x01, 0x45, 0x30}, "1993-10-13 12:45:00", 6330},
      {{0xE8, 0xCB, 0x23, 0x59, 0x59}, {0x00, 0x00, 0x00}, "2022-01-16 23:59:59", 0},
      // An event may last longer than a day.
      {{0xE8, 0xCB, 0x00, 0x00, 0x00}, {0x25, 0x00, 0x00}, "2022-01-16 00:00:00", 90000},
      {{0xE8, 0xCB, 0x00, 0x00, 0x00}, {0x99, 0x59, 0x59}, "2022-01-16 00:00:00", 359999},
      // Digits out of range give midnight and a zero duration.
      {{0xE8, 0xCB, 0x24, 0x00, 0x00}, {0x00, 0x60, 0x00}, "2022-01-16 00:00:00", 0},
      {{0xE8, 0xCB, 0x12, 0x3A, 0x00}, {0x0A, 0x00, 0x00}, "2022-01-16 00:00:00", 0},
      {{0xE8, 0xCB, 0x12, 0x30, 0x60}, {0x00, 0x00, 0x60}, "2022-01-16 00:00:00", 0},
      // NVOD reference events have no start time.
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x30, 0x00}, "", 1800},
  };
  // Each case builds its own one-event section, so a bad digit in one case cannot affect the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utc);
    EITEvent e;
    e.start = c.start;
    e.duration = c.duration;
    const TEventInformationSection eit(kEITPID, MakeSection({0x4E, 1}, EITBody({e})));
    ASSERT_EQ(eit.Events().size(), 1u);
    const auto& got = eit.Events()[0];
    // An all-0xFF start sets start_time_undefined instead of a time, and only then is start_time
    // left unchecked.
    EXPECT_EQ(got.start_time_undefined, c.utc.empty());
    if (!c.utc.empty()) {
      EXPECT_EQ(UtcText(got.start_time), c.utc);
    }
    // A BCD digit out of range, such as hour 24, minute 0x3A or second 0x60, drops the time of day
    // from a start and keeps its date. In a duration it gives zero.
    EXPECT_EQ(got.duration.count(), c.seconds);
  }
}

TEST(EventInformationSectionTest, DamagedSectionsAreInvalidOrStopAtTheDamagedEvent) {
  EITEvent withDescriptors;
  withDescriptors.descriptors = Descriptor(0x80, {1, 2});
  // Every damaged form below is cut from this baseline, so the byte offsets count from its first
  // byte.
  const Bytes good = MakeSection({0x4E, 7}, EITBody({EITEvent{}, withDescriptors}));

  auto badCRC = good;
  // Byte 15 is the second byte of the first event's event_id. Flipping one bit there keeps the
  // structure readable but breaks the CRC, which alone makes the section invalid.
  badCRC[15] ^= 0x10;
  auto shortForm = good;
  // The top bit of the second byte is section_syntax_indicator. Clearing it gives a short-form
  // section, which the EIT class rejects even with a matching CRC.
  shortForm[1] &= 0x7F;
  // The same bytes again with a correct CRC.
  auto withCRC = [](Bytes s) {
    s.resize(s.size() - 4);
    AppendCRC(s);
    return s;
  };
  shortForm = withCRC(shortForm);
  // The second event's descriptors_loop_length claims 3 bytes more than
  // the section holds.
  auto loopPastEnd = good;
  // The offset skips 14 header bytes: 8 of the long section header plus 6 EIT fields. It then
  // skips the first event's 12 bytes and lands on byte 11 of the second event, the low byte of its
  // descriptors_loop_length, so 14+12+11 = 37.
  loopPastEnd[14 + 12 + 11] += 3;
  loopPastEnd = withCRC(loopPastEnd);
  // Five bytes of a third event.
  auto partialEvent =
      MakeSection({0x4E, 7}, Concat({EITBody({EITEvent{}, withDescriptors}), Bytes{0, 3, 0xC0, 0x79, 0}}));

  struct Case {
    const char* name;
    Bytes bytes;
    bool valid;
    size_t events;
    bool complete;
  };
  // A section whose CRC and header pass is valid even when its events stop early, and then only
  // EventsComplete is false. Invalid sections expose no events and still report complete.
  const std::vector<Case> cases = {
      {"intact", good, true, 2, true},
      {"bad CRC", badCRC, false, 0, true},
      {"short form", shortForm, false, 0, true},
      {"cut", Bytes(good.begin(), good.end() - 1), false, 0, true},
      {"too short for its header", MakeSectionOfLength({0x4E, 7}, 17), false, 0, true},
      {"another table", MakeSection({0x42, 7}, EITBody({})), false, 0, true},
      {"descriptor loop past the end", loopPastEnd, true, 1, false},
      {"a partial event", partialEvent, true, 2, false},
      {"nothing", {}, false, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case, including the empty byte vector, goes through the same constructor and must
    // yield a section object that answers all three queries.
    const TEventInformationSection eit(kEITPID, c.bytes);
    EXPECT_EQ(eit.Valid(), c.valid);
    EXPECT_EQ(eit.Events().size(), c.events);
    EXPECT_EQ(eit.EventsComplete(), c.complete);
  }
}

// --- DVB descriptors --------------------------------------------------------

TEST(DVBDescriptorTest, ShortAndExtendedEventTexts) {
  // "GER" comes back as "deu". A leading 0x05 in a text field is kept as the note's selector and
  // left out of the text, and 0x8A inside a text becomes a newline.
  const auto shortEvent = TShortEventDescriptor::Parse(
      Concat({Str("GER"), Field("\x05Tagesschau"), Field("Nachrichten\x8a" "aus aller Welt")}));
  ASSERT_TRUE(shortEvent);
  EXPECT_EQ(shortEvent->language, "deu");
  EXPECT_EQ(shortEvent->event_name.text, "Tagesschau");
  EXPECT_EQ(shortEvent->event_name.note.selector, 0x05);
  EXPECT_EQ(shortEvent->text.text, "Nachrichten\naus aller Welt");

  const Bytes items = Concat({Field("Regie"), Field("Fritz Lang"), Field(""), Field("ohne Titel")});
  // 0x13 carries descriptor_number 1 in its high nibble and last_descriptor_number 3 in its low
  // one. The items block is prefixed with its own byte count, which is how the parser tells the
  // items from the trailing text.
  const auto extended = TExtendedEventDescriptor::Parse(
      Concat({Bytes{0x13}, Str("deu"), Bytes{static_cast<uint8_t>(items.size())}, items, Field("Ein Film.")}));
  ASSERT_TRUE(extended);
  EXPECT_EQ(extended->descriptor_number, 1);
  EXPECT_EQ(extended->last_descriptor_number, 3);
  // Four fields make two description/item pairs, and an empty description still forms an item.
  ASSERT_EQ(extended->items.size(), 2u);
  EXPECT_EQ(extended->items[0].item_description.text, "Regie");
  EXPECT_EQ(extended->items[0].item.text, "Fritz Lang");
  EXPECT_EQ(extended->items[1].item_description.text, "");
  EXPECT_EQ(extended->text.text, "Ein Film.");
}

// Packs number into the high nibble and last into the low one, so both must be at most 15 or last
// spills into number.
Bytes Extended(uint8_t number, uint8_t last, std::string_view language, const Bytes& items, std::string_view text) {
  return Descriptor(kExtendedEventDescriptorTag,
                    Concat({Bytes{static_cast<uint8_t>(number << 4 | last)}, Str(language),
                            Bytes{static_cast<uint8_t>(items.size())}, items, Field(text)}));
}

TEST(DVBDescriptorTest, ExtendedEventsJoinPerLanguageInTheOrderSent) {
  // The loop holds a short event descriptor, English parts 0, 1 and 2 of 2 interleaved with a lone
  // French descriptor, and a damaged English one that declares 40 item bytes with none present.
  // JoinExtendedEvents groups by language, concatenates each group's texts and items, and skips
  // the damaged entry.
  const Bytes loop = Concat({
      Descriptor(kShortEventDescriptorTag, Concat({Str("eng"), Field("Title"), Field("")})),
      Extended(0, 2, "eng", Concat({Field("Director"), Field("A. Smith")}), "The first part, "),
      Extended(0, 0, "fra", {}, "Le texte."),
      Extended(1, 2, "eng", Concat({Field("Cast"), Field("B. Jones")}), "the second part "),
      Descriptor(kExtendedEventDescriptorTag, {0x20, 'e', 'n', 'g', 40}),  // items past its end
      Extended(2, 2, "eng", {}, "and the end."),
  });
  const auto texts = JoinExtendedEvents(loop);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].language, "eng");
  EXPECT_EQ(texts[0].text, "The first part, the second part and the end.");
  // Items from parts 0 and 1 are concatenated, so the pair from the second part sits at index 1.
  ASSERT_EQ(texts[0].items.size(), 2u);
  EXPECT_EQ(texts[0].items[1].item_description.text, "Cast");
  EXPECT_EQ(texts[0].items[1].item.text, "B. Jones");
  EXPECT_EQ(texts[1].language, "fra");
  EXPECT_EQ(texts[1].text, "Le texte.");
}

TEST(DVBDescriptorTest, ListsLinkageAndIdentifiers) {
  // Entries are two bytes each. The first byte splits into the level 1 and level 2 nibbles and the
  // second into the two user nibbles, so 0x5A gives 0x5 and 0xA. The fifth byte cannot form an
  // entry and is dropped.
  const auto content = TContentDescriptor::Parse(Bytes{0x14, 0x00, 0xF1, 0x5A, 0x30});
  ASSERT_TRUE(content);
  ASSERT_EQ(content->items.size(), 2u);  // the odd byte is no entry
  EXPECT_EQ(content->items[0].content, 0x14);
  EXPECT_EQ(content->items[1].content, 0xBF);
  EXPECT_EQ(content->items[1].content_nibble_level_1, 0xF);
  EXPECT_EQ(content->items[1].content_nibble_level_2, 0x1);
  EXPECT_EQ(content->items[1].user_nibble_1, 0x5);
  EXPECT_EQ(content->items[1].user_nibble_2, 0xA);

  // Each entry is a three-letter country code and one rating byte, four bytes in all. The ninth
  // byte is a leftover, and codes come back in lower case.
  const auto rating =
      TParentalRatingDescriptor::Parse(Concat({Str("FRA"), Bytes{9}, Str("deu"), Bytes{0x12}, Bytes{1}}));
  ASSERT_TRUE(rating);
  ASSERT_EQ(rating->items.size(), 2u);
  EXPECT_EQ(rating->items[0].country_code, "fra");
  EXPECT_EQ(rating->items[0].rating, 9);
  EXPECT_EQ(rating->items[1].rating, 0x12);

  // The low nibble of the first byte is stream_content, so 0xF5 gives 5. Then come component_type,
  // component_tag and the language, and every remaining byte is text.
  const auto component = TComponentDescriptor::Parse(Concat({Bytes{0xF5, 0x0B, 0x01}, Str("eng"), Str("HD")}));
  ASSERT_TRUE(component);
  EXPECT_EQ(component->stream_content, 5);
  EXPECT_EQ(component->component_type, 0x0B);
  EXPECT_EQ(component->component_tag, 1);
  EXPECT_EQ(component->language, "eng");
  EXPECT_EQ(component->text.text, "HD");

  // Mobile hand-over to a local variant (hand_over_type 1) from an NIT
  // (origin_type 0): both optional fields, then 3 private bytes, so the
  // private part is descriptor_length − 12.
  const Bytes handOver = {0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x08, 0x10, 0x30, 0x39, 0x00, 0x2A, 'a', 'b', 'c'};
  // After the seven fixed bytes and linkage_type 0x08, byte 0x10 gives hand_over_type 1 in its
  // high nibble and origin_type 0 in its low bit. 0x3039 is network_id 12345, and 0x002A is
  // initial_service_id 42.
  const auto linkage = TLinkageDescriptor::Parse(handOver);
  ASSERT_TRUE(linkage);
  EXPECT_EQ(linkage->transport_stream_id, 1);
  EXPECT_EQ(linkage->original_network_id, 2);
  EXPECT_EQ(linkage->service_id, 3);
  EXPECT_EQ(linkage->linkage_type, 0x08);
  EXPECT_EQ(linkage->hand_over_type, 1);
  EXPECT_EQ(linkage->origin_type, 0);
  EXPECT_EQ(linkage->network_id, 12345);
  EXPECT_EQ(linkage->initial_service_id, 42);
  EXPECT_EQ(linkage->private_data.size(), handOver.size() - 12);
  // With linkage type 0xB0 no type-specific fields are read, so every byte after the seven fixed
  // ones is private data.
  const auto portal = TLinkageDescriptor::Parse(Bytes{0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0xB0, 'S', 'p', 'o'});
  ASSERT_TRUE(portal);
  EXPECT_EQ(portal->private_data, Str("Spo"));

  // The specifier is one four-byte big-endian number.
  EXPECT_EQ(TPrivateDataSpecifierDescriptor::Parse(Bytes{0x00, 0x00, 0x00, 0x28})->private_data_specifier, 0x28u);
  // Only the low 20 bits form the label: 0xF7FFFF masked with 0xFFFFF is 0x7FFFF.
  EXPECT_EQ(TPDCDescriptor::Parse(Bytes{0xF7, 0xFF, 0xFF})->programme_identification_label, 0x7FFFFu);
}

TEST(DVBDescriptorTest, DescriptorsShorterThanTheirFieldsAreRejected) {
  struct Case {
    const char* name;
    uint8_t tag;
    Bytes data;
  };
  // Each case is short of what its parser needs. A name length of 9 has 3 bytes behind it, and an
  // items block claims 3 bytes while its first field takes 5. Hand-over type 1 in 0x11 needs a
  // two-byte network_id, but one byte follows.
  const std::vector<Case> cases = {
      {"short event without language", kShortEventDescriptorTag, Str("en")},
      {"short event name past the end", kShortEventDescriptorTag, Concat({Str("eng"), Bytes{9}, Str("abc")})},
      {"short event without text length", kShortEventDescriptorTag, Concat({Str("eng"), Field("abc")})},
      {"extended event items past the end", kExtendedEventDescriptorTag, {0x00, 'e', 'n', 'g', 9, 1, 'a'}},
      {"extended event item past its loop", kExtendedEventDescriptorTag,
       Concat({Bytes{0x00}, Str("eng"), Bytes{3}, Field("abcd"), Field("")})},
      {"extended event text past the end", kExtendedEventDescriptorTag, {0x00, 'e', 'n', 'g', 0, 5, 'a'}},
      {"component of 5 bytes", kComponentDescriptorTag, {0x01, 0x03, 0x00, 'e', 'n'}},
      {"linkage of 6 bytes", kLinkageDescriptorTag, {0, 1, 0, 2, 0, 3}},
      {"hand-over without its network_id", kLinkageDescriptorTag, {0, 1, 0, 2, 0, 3, 0x08, 0x11, 0x30}},
      {"private data specifier of 3 bytes", kPrivateDataSpecifierDescriptorTag, {0, 0, 0}},
      {"PDC of 2 bytes", kPDCDescriptorTag, {0xF7, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A descriptor that fails its parser is not dropped. ParseDVBDescriptor returns a
    // TBaseDescriptor with the same tag, whose TotalSize adds the tag and length bytes to the
    // data.
    const auto parsed = ParseDVBDescriptor({c.tag, c.data});
    ASSERT_TRUE(std::holds_alternative<TBaseDescriptor>(parsed));
    EXPECT_EQ(std::get<TBaseDescriptor>(parsed).descriptor_tag, c.tag);
    EXPECT_EQ(std::get<TBaseDescriptor>(parsed).TotalSize(), c.data.size() + 2);
  }
  // An unknown tag, and an ATSC one, are base descriptors too.
  EXPECT_TRUE(std::holds_alternative<TBaseDescriptor>(ParseDVBDescriptor({0x81, Bytes{1, 2}})));
  // A well-formed short event still resolves to its own type, so the fallback above comes from the
  // short data, not from the tag.
  EXPECT_TRUE(std::holds_alternative<TShortEventDescriptor>(
      ParseDVBDescriptor({kShortEventDescriptorTag, Concat({Str("eng"), Field("a"), Field("")})})));
}

TEST(DVBDescriptorTest, ComponentAndRatingTexts) {
  struct Component {
    uint8_t content, type;
    std::string_view text;
  };
  // Combinations outside ComponentText's tables give an empty string, as 2/0x43, 6/0xFF, 7/0x80
  // and stream_content 9 show. The tested 1/0xC0 and 6/0xFE read as user defined.
  for (const auto& c : std::vector<Component>{{5, 0x05, "[4:3] [H.264] [SD]"},
                                              {1, 0x0F, "[16:9] [HD]"},
                                              {3, 0x22, "[DVB subtitles] [16:9]"},
                                              {2, 0x43, ""},
                                              {1, 0xC0, "user defined"},
                                              {6, 0xFE, "user defined"},
                                              {6, 0xFF, ""},
                                              {4, 0x00, "[AC-3]"},
                                              {4, 0x80, "[eAC-3]"},
                                              {7, 0x7F, "[DTS]"},
                                              {7, 0x80, ""},
                                              {9, 0x01, ""}}) {
    EXPECT_EQ(ComponentText(c.content, c.type), c.text) << int{c.content} << "/" << int{c.type};
  }
  // A rating from 1 to 15 is shown as the rating plus 3, so 1 gives "4" and 15 gives "18". 0 and
  // 16 have fixed texts.
  EXPECT_EQ(RatingText(0), "undefined");
  EXPECT_EQ(RatingText(1), "4");
  EXPECT_EQ(RatingText(15), "18");
  EXPECT_EQ(RatingText(16), "defined by broadcaster");
}

// --- ATSC -------------------------------------------------------------------

Bytes U16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
// Both helpers write big-endian, the byte order of every multi-byte field in these tables.
Bytes U32(uint32_t v) { return Concat({U16(static_cast<uint16_t>(v >> 16)), U16(static_cast<uint16_t>(v))}); }

// One string, one uncompressed segment.
Bytes MultipleString(std::string_view language, std::string_view text) {
  // Layout: number_strings 1, the language, number_segments 1, compression_type 0, mode 0, a
  // one-byte count and the text, so the text must stay within 255 bytes.
  return Concat({Bytes{1}, Str(language), Bytes{1, 0, 0, static_cast<uint8_t>(text.size())}, Str(text)});
}

Bytes MGTEntry(uint16_t type, uint16_t pid, uint8_t version, const Bytes& descriptors = {}) {
  // An entry is table_type, a 13-bit PID under three set reserved bits, a 5-bit version under
  // three more, number_bytes fixed at 5000, and a 12-bit descriptor length under four set bits.
  // That makes 2+2+1+4+2 = 11 bytes before the descriptors.
  return Concat({U16(type), U16(0xE000 | pid), Bytes{static_cast<uint8_t>(0xE0 | version)}, U32(5000),
                 U16(static_cast<uint16_t>(0xF000 | descriptors.size())), descriptors});
}

TEST(ATSCTablesTest, MasterGuideTableEntries) {
  // protocol_version 0 and tables_defined 3 lead. After the entries, 0xF002 gives the table-level
  // descriptor loop a length of 2 for the single descriptor 0x81 0x00.
  const Bytes body = Concat({Bytes{0}, U16(3), MGTEntry(0x0000, 0x1FFB, 1), MGTEntry(0x0100, 0x1D00, 4),
                             MGTEntry(0x0200, 0x1E00, 6, Descriptor(0x80, {7})), U16(0xF002), Bytes{0x81, 0}});
  const TMasterGuideSection mgt(kPSIPBasePID, MakeSection({kMGTTableId, 0, 3}, body));
  ASSERT_TRUE(mgt.Valid());
  EXPECT_TRUE(mgt.Complete());
  ASSERT_EQ(mgt.Tables().size(), 3u);
  const auto& eit = mgt.Tables()[1];
  EXPECT_EQ(eit.table_type, 0x0100);
  EXPECT_EQ(eit.table_type_PID, 0x1D00);
  EXPECT_EQ(eit.table_type_version_number, 4);
  EXPECT_EQ(eit.number_bytes, 5000u);
  EXPECT_TRUE(eit.IsEIT());
  EXPECT_FALSE(eit.IsEventETT());
  EXPECT_TRUE(mgt.Tables()[2].IsEventETT());
  // The third entry is 11 fixed bytes plus its 3-byte descriptor.
  EXPECT_EQ(mgt.Tables()[2].TotalSize(), 14u);
  EXPECT_FALSE(mgt.Tables()[0].IsEIT());
  // The size is 2, the byte length of the one two-byte descriptor, so descriptors() is compared as
  // bytes, not as a count of descriptors.
  EXPECT_EQ(mgt.descriptors().size(), 2u);
}

Bytes Channel(std::u16string_view name, uint16_t major, uint16_t minor, uint16_t flags, uint16_t sourceId) {
  Bytes b;
  // The name is seven UTF-16 code units, padded with zeros; any further units are not written.
  for (size_t i = 0; i < 7; ++i) b = Concat({b, U16(i < name.size() ? name[i] : 0)});
  // Both numbers are 10-bit fields under four set reserved bits. For 7 and 1 this gives 0xF00000 |
  // 0x1C00 | 1 = 0xF01C01, and 1000 and 1023 test the top of both ranges.
  const uint32_t numbers = 0xF00000u | uint32_t{major} << 10 | minor;
  // Then come modulation_mode 4, carrier_frequency 0, channel_TSID, program_number 3, the flag
  // word, source_id and an empty descriptor loop. That is 14+3+1+4+2+2+2+2+2 = 32 bytes.
  return Concat({b, Bytes{static_cast<uint8_t>(numbers >> 16), static_cast<uint8_t>(numbers >> 8),
                          static_cast<uint8_t>(numbers), 0x04},
                 U32(0), U16(0x0A11), U16(3), U16(flags), U16(sourceId), U16(0xFC00)});
}

TEST(ATSCTablesTest, VirtualChannelsOfBothTables) {
  // ETM_location 2, hidden, path_select and out_of_band set, service_type 2.
  const uint16_t flags = 0x8000 | 0x1000 | 0x0C00 | 0x01C0 | 0x02;
  // protocol_version 0 and a channel count of 2 lead the body, and the closing 0xFC00 is an empty
  // additional descriptor loop. The same body feeds both classes.
  const Bytes body = Concat({Bytes{0, 2}, Channel(u"KVTR-HD", 7, 1, flags, 1),
                             Channel(u"\u00c9t\u00e9", 1000, 1023, 0x0002, 2), U16(0xFC00)});
  const TTerrestrialVirtualChannelSection tvct(kPSIPBasePID, MakeSection({kTVCTTableId, 0x0A11, 2}, body));
  const TCableVirtualChannelSection cvct(kPSIPBasePID, MakeSection({kCVCTTableId, 0x0A11, 2}, body));
  ASSERT_TRUE(tvct.Valid());
  ASSERT_TRUE(cvct.Valid());
  // Each class accepts only its own table ID, so the cable class rejects a terrestrial section.
  EXPECT_FALSE(TCableVirtualChannelSection(kPSIPBasePID, MakeSection({kTVCTTableId, 0x0A11}, body)).Valid());
  EXPECT_EQ(tvct.transport_stream_id(), 0x0A11);
  ASSERT_EQ(tvct.Channels().size(), 2u);
  const auto& c = tvct.Channels()[0];
  EXPECT_EQ(c.short_name, "KVTR-HD");
  EXPECT_EQ(c.major_channel_number, 7);
  EXPECT_EQ(c.minor_channel_number, 1);
  EXPECT_EQ(c.modulation_mode, 4);
  EXPECT_EQ(c.channel_TSID, 0x0A11);
  EXPECT_EQ(c.program_number, 3);
  EXPECT_EQ(c.ETM_location, 2);
  EXPECT_TRUE(c.hidden);
  EXPECT_FALSE(c.access_controlled);
  EXPECT_FALSE(c.hide_guide);
  EXPECT_EQ(c.service_type, 2);
  EXPECT_EQ(c.source_id, 1);
  EXPECT_EQ(c.TotalSize(), 32u);
  EXPECT_FALSE(c.path_select);  // reserved bits of the terrestrial table
  // The cable class reads bits 11 and 10 as path_select and out_of_band.
  EXPECT_TRUE(cvct.Channels()[0].path_select);
  EXPECT_TRUE(cvct.Channels()[0].out_of_band);
  // The second name's UTF-16 units are converted into the same narrow string the literal gives.
  EXPECT_EQ(tvct.Channels()[1].short_name, "\u00c9t\u00e9");
  EXPECT_EQ(tvct.Channels()[1].major_channel_number, 1000);
  EXPECT_EQ(tvct.Channels()[1].minor_channel_number, 1023);
}

TEST(ATSCTablesTest, EventsTextsAndTheSystemTime) {
  // 2024-03-10 18:00:00 UTC is 1394128800 GPS seconds plus the 18 leap
  // seconds since 1980.
  constexpr uint32_t kStart = 1394128818;
  const Bytes title = MultipleString("eng", "News");
  // Two set bits over a 14-bit event_id come first, then the GPS start. The next three bytes hold
  // two set bits, ETM_location 2 (0x20) and a 20-bit length, where 0x00708 is 1800 seconds. Then
  // come the title length, the title, and 0xF003 for a 3-byte descriptor loop.
  const Bytes event = Concat({U16(0xC000 | 0x101), U32(kStart), Bytes{0xE0 | 0x20, 0x07, 0x08},
                              Bytes{static_cast<uint8_t>(title.size())}, title, U16(0xF003), Bytes{0x87, 1, 9}});
  // The body opens with protocol_version 0 and one event, and source_id 42 travels in the header's
  // id field.
  const TATSCEventInformationSection eit(0x1D00, MakeSection({kATSCEITTableId, 42, 4}, Concat({Bytes{0, 1}, event})));
  ASSERT_TRUE(eit.Valid());
  EXPECT_EQ(eit.source_id(), 42);
  ASSERT_EQ(eit.Events().size(), 1u);
  const auto& e = eit.Events()[0];
  EXPECT_EQ(e.event_id, 0x101);
  EXPECT_EQ(e.start_time, kStart);
  EXPECT_EQ(e.ETM_location, 2);
  EXPECT_EQ(e.length_in_seconds, 0x00708u);
  EXPECT_EQ(e.title.Item(0), (std::pair<std::string, std::string>{"eng", "News"}));
  EXPECT_EQ(e.descriptors.size(), 3u);
  // TotalSize must equal every byte of the event as built, descriptors included, or the next event
  // would be read from the wrong offset.
  EXPECT_EQ(e.TotalSize(), event.size());

  const TSystemTimeSection stt(kPSIPBasePID,
                               MakeSection({kSTTTableId, 0}, Concat({Bytes{0}, U32(kStart), Bytes{18}, U16(0x8000)})));
  ASSERT_TRUE(stt.Valid());
  EXPECT_EQ(stt.GPS_UTC_offset(), 18);
  EXPECT_EQ(UtcText(stt.UTC()), "2024-03-10 18:00:00");
  // UTC() and StartUTC both remove the offset from the same GPS count, so they must agree, and
  // GPSToUTC(0, 0) pins the epoch.
  EXPECT_EQ(UtcText(e.StartUTC(stt.GPS_UTC_offset())), "2024-03-10 18:00:00");
  EXPECT_EQ(UtcText(GPSToUTC(0, 0)), "1980-01-06 00:00:00");

  struct Text {
    uint32_t ETM_id;
    bool eventText;
    uint16_t source_id, event_id;
  };
  // ETM_id holds source_id in its top 16 bits and event_id shifted left by 2. The event case puts
  // 2 in the low two bits, and the channel case leaves event_id and those bits zero.
  for (const Text t : {Text{42u << 16 | 0x101 << 2 | 2, true, 42, 0x101}, Text{42u << 16, false, 42, 0}}) {
    // The body is protocol_version 0, the ETM_id and one multiple-string.
    const TExtendedTextSection ett(0x1E00, MakeSection({kETTTableId, 0, 6}, Concat({Bytes{0}, U32(t.ETM_id),
                                                                                   MultipleString("spa", "Hola")})));
    ASSERT_TRUE(ett.Valid());
    EXPECT_EQ(ett.IsEventText(), t.eventText);
    EXPECT_EQ(ett.source_id(), t.source_id);
    EXPECT_EQ(ett.event_id(), t.event_id);
    EXPECT_EQ(ett.ExtendedText().Item(0), (std::pair<std::string, std::string>{"spa", "Hola"}));
  }
}

TEST(ATSCTablesTest, DamagedTablesKeepWhatWasWhole) {
  // Each section's count or length claims more than it holds; the CRC is
  // right, so the section is valid and its entries stop where the damage is.
  const Bytes title = MultipleString("eng", "News");
  // Its first nine bytes are event_id, start_time and the ETM/length bytes, which the title case
  // reuses before a title length of 200.
  const Bytes event = Concat({U16(0xC001), U32(1), Bytes{0xE0, 0, 60}, Bytes{static_cast<uint8_t>(title.size())},
                              title, U16(0xF000)});
  struct Case {
    const char* name;
    Bytes section;
    size_t entries;
  };
  // In the second case 0xF0FF declares 255 descriptor bytes but two follow, so even the first
  // entry is lost.
  const std::vector<Case> cases = {
      {"MGT announcing 3 tables, holding 1",
       MakeSection({kMGTTableId, 0}, Concat({Bytes{0}, U16(3), MGTEntry(0x100, 0x1D00, 1)})), 1},
      {"MGT table descriptors past the end",
       MakeSection({kMGTTableId, 0}, Concat({Bytes{0}, U16(1), U16(0x100), U16(0xFD00), Bytes{0xE1}, U32(1),
                                              U16(0xF0FF), Bytes{0x80, 0}})),
       0},
      {"VCT announcing 2 channels, holding 1",
       MakeSection({kTVCTTableId, 1}, Concat({Bytes{0, 2}, Channel(u"A", 1, 1, 2, 1)})), 1},
      {"EIT announcing 2 events, holding 1", MakeSection({kATSCEITTableId, 1}, Concat({Bytes{0, 2}, event})), 1},
      {"EIT title past the end",
       MakeSection({kATSCEITTableId, 1},
                   Concat({Bytes{0, 1}, Bytes(event.begin(), event.begin() + 9), Bytes{200}})),
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // CreateSISection picks the class from the table ID, and each branch casts to learn which one
    // before checking the count and incompleteness.
    const auto section = CreateSISection(0x1D00, c.section);
    ASSERT_TRUE(section);
    EXPECT_TRUE(section->Valid());
    if (const auto* mgt = dynamic_cast<const TMasterGuideSection*>(section.get())) {
      EXPECT_EQ(mgt->Tables().size(), c.entries);
      EXPECT_FALSE(mgt->Complete());
    } else if (const auto* vct = dynamic_cast<const TVirtualChannelSection*>(section.get())) {
      EXPECT_EQ(vct->Channels().size(), c.entries);
      EXPECT_FALSE(vct->Complete());
    } else if (const auto* eit = dynamic_cast<const TATSCEventInformationSection*>(section.get())) {
      EXPECT_EQ(eit->Events().size(), c.entries);
      EXPECT_FALSE(eit->EventsComplete());
    } else {
      ADD_FAILURE() << "no class";
    }
  }
  // Too short for their fixed fields: invalid.
  for (uint8_t tableId : {kMGTTableId, kTVCTTableId, kCVCTTableId, kATSCEITTableId, kETTTableId, kSTTTableId}) {
    SCOPED_TRACE(int{tableId});
    // The section object is still created, and only its validity reports the damage.
    const auto section = CreateSISection(0x1D00, MakeSectionOfLength({tableId, 0}, 12));
    ASSERT_TRUE(section);
    EXPECT_FALSE(section->Valid());
  }
  EXPECT_EQ(CreateSISection(0x1D00, MakeSectionOfLength({0xCA, 0}, 40)), nullptr);  // the RRT has no class
}

}  // namespace
